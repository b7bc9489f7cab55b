#pragma once

#include <compare>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/schedule.h"

namespace hinoteku {

// Which of two writings of one iCalendar event is the later: the higher
// SEQUENCE, then the later LAST-MODIFIED (UTC, "20270111T090000Z"; none is
// the earliest).
struct EventVersion {
  std::int64_t sequence = 0;
  std::string lastModified;
  std::strong_ordering operator<=>(const EventVersion&) const = default;
  bool operator==(const EventVersion&) const = default;
};

// What one iCalendar event is to this book: the identity it keeps across
// exports and syncs. Stored in hinoteku_events; each of the event's rows is
// linked to it in hinoteku_event_rows (row ID -> event).
struct EventIdentity {
  std::string uid;
  std::int64_t sequence = 0;
  std::string lastModified;  // as the event wrote it ("20270111T090000Z"), or empty
  // A repeating event's components as they came in: the series, its
  // RECURRENCE-ID changes and the VTIMEZONEs they name, each line ending in
  // CR LF. Empty for an event that does not repeat.
  std::string component;
  EventVersion version() const { return {sequence, lastModified}; }
  bool operator==(const EventIdentity&) const = default;
};

// One event of an import, or one occurrence of a repeating one: its rows
// over the days, what they carry, and the event's identity when it has one.
struct ImportItem {
  std::vector<DayRow> rows;
  EntryContent content;
  // The UID and the version of the component these rows come from (the
  // series, or the RECURRENCE-ID change for an override). The component
  // text needs to be on one item of the event only; the first given is kept.
  std::optional<EventIdentity> event;
  // Which occurrence of a repeating event: its original start in UTC
  // ("20260310T090000Z"), or its date ("20260310") for a whole-day series.
  // Empty for an event that does not repeat.
  std::string occurrence{};
  // The rows come from a RECURRENCE-ID component that replaces that
  // occurrence of the series.
  bool override = false;
};

// One link of a repeating event to a row, as the book keeps it: which
// occurrence the row is of (ImportItem::occurrence), whether it came from a
// RECURRENCE-ID change, the row as it was written from the event's
// components (shapeOf(); none for a row the window added to it), and the
// row now (none once it was deleted).
struct SeriesRow {
  std::string occurrence;
  bool override = false;
  std::optional<std::int64_t> shape;
  std::optional<StoredEntry> row;
};

// Rows that are not stored yet are added; a row with the same date, times,
// text and notes as one stored before the batch is counted as already there.
// Equal rows within the batch are each added: a file may hold two. An event
// whose UID the book knows is decided by planImport().
// The items come first, then whatever more hands over, a batch at a time, so
// that a large import is never held whole: more fills the vector (cleared
// first) and says false once nothing is left. All are written in the one
// transaction; an exception from more leaves the book as it was.
struct ImportBatch {
  std::vector<ImportItem> items;
  std::function<bool(std::vector<ImportItem>&)> more{};
  // How many UIDs unknown to the book the import keeps in memory between
  // parts before it forgets them and asks the book again (ImportDecisions).
  std::size_t uidsKept = 131072;
};

// What the book holds of one event, as its rows that still exist show it.
struct StoredEvent {
  std::int64_t id = 0;
  // The version of the rows that came from the series itself, when any
  // such row is left.
  std::optional<EventVersion> series;
  struct Occurrence {
    EventVersion version;
    bool override = false;
  };
  // Each occurrence that still has rows.
  std::map<std::string, Occurrence> occurrences;
};

// What an import does with the events the book knows already.
struct ImportPlan {
  enum class Action {
    // Added (for an event the book does not know, as any row is: once).
    Add,
    // The book's version is the same or later: counted as already there.
    Keep,
  };
  // One per item of the batch.
  std::vector<Action> items;
  // Events (by UID) whose stored rows all go, for the file's later version.
  std::set<std::string> replaced;
  // Occurrences (UID, occurrence) whose stored rows go, for the file's
  // later RECURRENCE-ID change.
  std::set<std::pair<std::string, std::string>> replacedOccurrences;
};

// What an import has decided of each UID it met, kept from one part of its
// items to the next: an event is compared with the book as it was before the
// import, once. Each UID is kept in a few dozen bytes: its text once, in
// blocks, and an entry in a chained table of flat arrays (an entry never
// moves, so that a Met found stays valid while others are added).
//
// An import meets as many UIDs as its file has events. So that its memory
// does not grow with the file, the UIDs the book did not know (New) may be
// forgotten between parts (forgetNew()): what was decided of them follows
// from what the import wrote, which recall() reads back from the book when
// such a UID comes again. A UID the book knew keeps its decision in memory:
// the import may have changed what it was decided from.
class ImportDecisions {
 public:
  enum class Series : std::uint8_t {
    New,      // unknown to the book: added as any event
    Later,    // the file's series is later: its rows replace the book's
    Same,     // the same: only later changes of single occurrences are taken
    Earlier,  // the book's is later: nothing is taken
  };
  struct Met {
    // The event's ID in hinoteku_events once the import wrote a row of it
    // (hasEvent); whether the series' version and the components are in it yet.
    std::int64_t event = 0;
    Series series = Series::New;
    bool hasEvent = false;
    bool seriesWritten = false;
    bool componentWritten = false;
  };

  ImportDecisions() = default;
  ImportDecisions(const ImportDecisions&) = delete;
  ImportDecisions& operator=(const ImportDecisions&) = delete;

  // What the import wrote of a New UID it forgot: its event (made by the
  // import) and whether a row of its series (no RECURRENCE-ID) is linked to
  // it. Nothing when the import wrote no row of the UID.
  struct Written {
    std::int64_t event = 0;
    bool seriesRow = false;
  };
  using Recall = std::function<std::optional<Written>(std::string_view uid)>;
  void setRecall(Recall recall) { recall_ = std::move(recall); }

  // The UID's entry, or nothing when it was not met yet.
  Met* find(std::string_view uid);
  // The UID's entry, made (New) when it was not met yet; true when made.
  std::pair<Met*, bool> meet(std::string_view uid);

  // Whether stored must hold the UID for the next part: met for the first
  // time, or the same series, whose occurrences are compared one by one.
  bool needsStored(std::string_view uid) {
    const Met* met = find(uid);
    return met == nullptr || met->series == Series::Same;
  }

  // Between parts, once `kept` more UIDs were met than it held after it
  // last forgot: forgets every New UID whose event, if any, the import made
  // (firstEvent on). Needs a recall. Every Met found before is then gone.
  void forgetNew(std::size_t kept, std::int64_t firstEvent);

  std::size_t size() const { return entries_.size(); }

 private:
  static constexpr std::uint32_t kEnd = 0xffffffffu;
  struct Entry {
    Met met;
    const char* text;
    std::uint32_t size;
    std::uint32_t next;  // the next entry of the same bucket, or kEnd
  };

  std::uint32_t entryOf(std::string_view uid, std::size_t hash) const;
  // Adds an entry for a UID that entryOf() did not find.
  Met* add(std::string_view uid, std::size_t hash);
  // Makes again the entry of a forgotten UID from what the import wrote.
  Met* recalled(std::string_view uid, std::size_t hash);
  std::string_view keep(std::string_view uid);
  void grow();

  Recall recall_;
  bool forgot_ = false;
  // The entries kept when the UIDs were last forgotten.
  std::size_t held_ = 0;

  std::deque<Entry> entries_;
  // The first entry of each bucket, or kEnd; as many buckets as a power of two.
  std::vector<std::uint32_t> buckets_;
  // The UIDs' text: blocks that never move, so that the entries' text stays valid.
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t blockLeft_ = 0;
};

// Decides, for each item of one part of an import, whether its rows are
// added. stored holds the events of the part's UIDs that the book knows and
// needsStored() asks for (an event that has no row left is as good as
// unknown); decided carries what earlier parts decided. For a known UID: the
// file's later series replaces all the event's rows; the same series adds
// nothing but a later RECURRENCE-ID change, which replaces that
// occurrence's rows; an earlier series adds nothing. An event that the file
// does not hold is left alone.
ImportPlan planImport(const std::vector<ImportItem>& items,
                      const std::map<std::string, StoredEvent>& stored, ImportDecisions& decided);

// The row as it was written by an import, to tell later whether it is still
// the same: a 64-bit hash (FNV-1a) of its columns.
std::int64_t shapeOf(const DayRow& row, const EntryContent& content);

// Whether the rows (in order of date and start) are one span split over
// days as the editor splits one entry, each with the same text, notes and
// flag: the first row may start at any time, the last end at any time, and
// every row between runs the whole day, with no day left out.
bool isOneSpan(const std::vector<StoredEntry>& rows);

}  // namespace hinoteku

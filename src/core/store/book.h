#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "store/bookchange.h"
#include "store/dberror.h"
#include "store/eventidentity.h"
#include "store/schedule.h"
#include "store/settings.h"
#include "store/syncstate.h"

class QTimer;

namespace hinoteku {

class Database;

// ---- Commands: every write to the entries and colours is one of these. ----

// One entry's rows. With updateId, the first row rewrites that stored row and
// the others are inserted; without, every row is inserted. An entry of
// several rows is recorded as one event (a UID of its own, made here), so
// that it goes out as one; a row of such an event saved alone stays in it
// while the event's rows are still one span (isOneSpan()), else it leaves
// it and is an event of its own.
struct SaveEntry {
  std::optional<std::int64_t> updateId;
  std::vector<DayRow> rows;
  EntryContent content;
};

// Deletes one stored row.
struct DeleteEntry {
  std::int64_t id = 0;
};

// Replaces colour keys chcl1 to chcl7: n (1 to 7) and its stored text.
struct ChangeColours {
  std::vector<std::pair<int, std::string>> values;
};

using Command = std::variant<SaveEntry, DeleteEntry, ChangeColours, ImportBatch>;

// A change in the log, hinoteku_changes.id; 0 is no change.
using ChangeId = std::int64_t;

struct ApplyResult {
  enum class Status {
    Applied,
    // The row to update or delete no longer exists; nothing was written.
    Gone,
    // Nothing to write (an import whose every row is already there, an empty save).
    Unchanged,
    // A sync's write whose event was changed since the sync read it
    // (SyncWrite::expected); nothing was written.
    ChangedSince,
  };
  Status status = Status::Unchanged;
  ChangeId change = 0;
  // The stored rows that the command wrote, in its order (a save, a sync's
  // write; an import gives only how many).
  std::vector<std::int64_t> ids;
  // For an import: rows added and rows already there, and the events (by
  // UID) whose stored rows a later version from the file replaced.
  std::int64_t added = 0;
  std::int64_t alreadyThere = 0;
  std::int64_t updatedEvents = 0;
  BookChange touched;
};

// What an undo or redo did.
struct RevertResult {
  enum class Status {
    Done,
    // A row the change wrote was changed since (by another copy of the
    // program, or by a sync); nothing was changed.
    ChangedSince,
    // No such change, or it is already undone (for revert) or in place (for reapply).
    NotApplicable,
  };
  Status status = Status::NotApplicable;
  BookChange touched;
  // Why it was refused, for a message box (Japanese); empty when done.
  std::string message() const;
};

// One entry that a search found: its ID, date and start time, which are
// what the hits are sorted by; the rest is read with entry(id) when shown.
struct SearchHit {
  std::int64_t id = 0;
  std::string date;   // 日付
  std::string start;  // 開始時間
  bool operator==(const SearchHit&) const = default;
};

// The one place that reads and writes the data file. The windows, the
// command line and the iCalendar code ask the book; none of them holds SQL.
//
// Every write that a person can undo is a Command, applied in one
// transaction and recorded in the change log (hinoteku_changes with its rows
// in hinoteku_change_entries and hinoteku_change_settings: each row's value
// before and after). Each applied command, undo and redo emits changed()
// with the dates it touched. Changes that another process made (the command
// line importing while the window is open) come out of changed() too, once
// watchOtherWriters() runs: the window only connects the signal.
class Book : public QObject {
  Q_OBJECT

 public:
  // Takes over an open data file (see Database: the schema is already
  // brought up to this program's version, or the file is read-only).
  explicit Book(std::unique_ptr<Database> db, QObject* parent = nullptr);
  // Works on a connection that someone else owns and keeps open for longer
  // (tools and tests that hold the connection themselves).
  explicit Book(Database& db, QObject* parent = nullptr);
  // Opens path with the password, creating the file where there is none.
  Book(const std::string& path, const std::string& password, QObject* parent = nullptr);
  ~Book() override;

  // A file written by a newer version of the program is opened read-only:
  // every write then throws DbError, and openNotice() says why (Japanese).
  bool readOnly() const;
  std::optional<std::string> openNotice() const;
  const std::string& path() const;

  // ---- Reading ----
  // The stored dates that begin with prefix (a year and month, "200404"),
  // each once, ascending.
  std::vector<std::string> datesWithPrefix(const std::string& prefix);
  // The rows of one date key, in order of start time.
  std::vector<StoredEntry> entriesOn(const std::string& date);
  // How many rows the date key has, and count of them from the first-th on
  // (0 is the first), in the same order; dayCount is the count given
  // before, from which a part near the day's end is read from the end.
  int entryCountOn(const std::string& date);
  std::vector<StoredEntry> entriesOn(const std::string& date, int first, int count, int dayCount);
  std::optional<StoredEntry> entry(std::int64_t id);

  // The rows from..to (date keys, both included; nothing is no bound), by
  // ID, in batches so that memory stays flat however many rows there are.
  class Range {
   public:
    virtual ~Range() = default;
    // How many rows the range holds.
    virtual std::int64_t total() = 0;
    // Up to max rows into batch (cleared first); false once none are left.
    virtual bool next(std::vector<StoredEntry>& batch, std::size_t max) = 0;
  };
  std::unique_ptr<Range> range(std::optional<std::string> from, std::optional<std::string> to);

  // Every entry whose text or notes hold each of the words (split at
  // spaces, full-width ones too), compared as searchFolded() folds them:
  // newest first (date, then start time, descending), at most limit.
  std::vector<SearchHit> search(const std::string& words, std::size_t limit = 10000);

  // The Olson name of the zone whose clock the stored times are on, recorded
  // when the book was made (or first opened by a version that records it):
  // iCalendar times are converted to it and from it whatever TZ says now.
  // The system's zone for a book that records none (a newer book read-only).
  std::string zone();

  // The value of a key in パラム, or nothing when it was never written.
  std::optional<std::string> setting(const std::string& key);
  // Stored colour n (1 to 7); nothing when missing or unreadable.
  std::optional<Colour> colour(int n);
  TextColours textColours();

  // Writes keys that nobody undoes (the window's place, the export's UID
  // token): each is updated or inserted, all in one transaction, not logged.
  void storeSettings(const std::vector<std::pair<std::string, std::string>>& values);

  // ---- Events: who the rows are to iCalendar and to a server ----
  // An event is a row of hinoteku_events (its UID, its version and, for a
  // repeating event, its components as they came in); its rows are linked to
  // it in hinoteku_event_rows. An import records the events of the file; a
  // multi-day save records one event of its rows. A row without an event
  // goes out under a UID made of its ID and uidToken() (the exporter's).
  // A link stays when its row is deleted, so that undo finds it again; a row
  // that a later version of its event replaced keeps a link marked as
  // superseded, which no longer counts as the event's.

  // The identity of the event a row belongs to now, if any (none once the
  // row left its event or a later version replaced it).
  std::optional<EventIdentity> eventOfRow(std::int64_t rowId);
  // The event of that UID, if the book knows it.
  std::optional<EventIdentity> eventByUid(const std::string& uid);
  // The rows of the event of that UID that still exist and are its own now
  // (not superseded), ordered by date and start time.
  std::vector<StoredEntry> rowsOfEvent(const std::string& uid);

  // One event as it goes out: its rows now, and whether every row is still
  // as its import wrote it (none changed, deleted or left behind by a later
  // version), so that its components can go out as they came in.
  struct EventRows {
    std::int64_t id = 0;
    std::string uid;
    std::string component;
    bool asImported = false;
    std::vector<StoredEntry> rows;  // ordered by date and start time
    // For an event with components: each of its own links (not superseded),
    // with its row where the row exists.
    std::vector<SeriesRow> links;
  };
  // Each event that has more than one row of its own, or components, in
  // order of its ID. The events of one row are in range() by their rows.
  void forEachGroupedEvent(const std::function<void(const EventRows&)>& each);
  // The event of that UID as forEachGroupedEvent() tells it, whatever its
  // rows; nothing when the book has no link to it.
  std::optional<EventRows> groupedEvent(const std::string& uid);

  // A row with the event it is linked to: 0 and no UID for none, or for a
  // link superseded.
  struct LinkedEntry {
    StoredEntry entry;
    std::int64_t event = 0;
    std::string uid;
  };
  // The rows from..to with their events, by ID, as range() reads them.
  class LinkedRange {
   public:
    virtual ~LinkedRange() = default;
    virtual std::int64_t total() = 0;
    virtual bool next(std::vector<LinkedEntry>& batch, std::size_t max) = 0;
  };
  std::unique_ptr<LinkedRange> linkedRange(std::optional<std::string> from,
                                           std::optional<std::string> to);

  // ---- Writing ----
  // Applies the command in one transaction and logs it. Throws DbError with
  // nothing written when the file fails or is read-only.
  ApplyResult apply(const Command& command);

  // Undoes a logged change: puts back every row as it was before it, in
  // one transaction. Refuses, changing nothing, when a row it wrote has
  // been changed since.
  RevertResult revert(ChangeId change);
  // Makes an undone change again, with the same check.
  RevertResult reapply(ChangeId change);

  // Polls the file every intervalMs for changes another process committed
  // (PRAGMA data_version) and reports them through changed(). Also done at
  // once by checkOtherWriters(), for instance when a window is activated.
  void watchOtherWriters(int intervalMs = 1000);
  void checkOtherWriters();

  // Takes a change that this process committed to the same file through
  // another connection (an import on a worker thread) as this book's own:
  // changed() tells it with its change for the undo stack, and the watch on
  // other writers does not tell it again.
  void adoptChange(const BookChange& change);

  // ---- Sync with a CalDAV calendar ----
  // The calendar the book syncs with, if one is set up.
  std::optional<SyncAccount> syncAccount();
  // Stores the account in place of any before. A calendar other than the
  // stored one starts over: its links, token and what was learnt of it go
  // (the entries stay). The same calendar keeps its learnt rule, and the
  // token's last-modified when the token is the stored one.
  void storeSyncAccount(const SyncAccount& account);
  // The token with the calendar's last-modified that may be compared
  // later (empty for none).
  void storeSyncToken(const std::string& token, const std::string& lastModified = {});
  void storeLastModifiedRule(LastModifiedRule rule);
  void storeSyncResult(const std::string& when, const std::string& result);
  // Forgets the server, its links and token; every entry stays.
  void forgetSync();
  std::vector<SyncLink> syncLinks();
  // A count that grows with every change logged in the book, through this
  // connection or another, and never goes back: equal counts mean nothing
  // was written between them.
  std::int64_t changeCount();
  // Every event of the book with its rows (see SyncEventRows); token is the
  // export's UID token, for rows of no event.
  std::vector<SyncEventRows> syncEvents(const std::string& token);
  // Writes what a sync changes for one resource in one transaction; the
  // rows written are logged and told through changed() as any change. When
  // the event's rows are no longer write.expected, writes nothing and says
  // ChangedSince.
  ApplyResult applySync(const SyncWrite& write);

  // ---- Repeating events over the years ----
  // Occurrences are stored up to the end of a year (today's + 10 when they
  // came in); as the years pass the stored series are carried further.
  // The last year the book's repeating events are stored to; nothing for a
  // book that has not recorded one.
  std::optional<int> seriesHorizon();
  // Records the horizon, writing nothing else.
  void storeSeriesHorizon(int year);
  // The date of the last row of the events that keep their components,
  // their changed occurrences left out (YYYYMMDD); nothing for none.
  std::optional<std::string> lastSeriesDate();
  // The events that keep their components (imported and synced series), as
  // UID and components.
  std::vector<std::pair<std::string, std::string>> seriesComponents();
  // The occurrences of one event after the stored horizon, read from its
  // components as they are stored.
  struct SeriesOccurrences {
    std::string uid;
    std::string component;  // as read: the event is passed over if it changed since
    std::vector<ImportItem> items;
  };
  // In one transaction, if the stored horizon is still from: adds the
  // occurrences to their events and records to. An event whose components
  // changed since gets none; an occurrence the event holds already (stored
  // further by a later import or sync: a row of its occurrence, or on its
  // day at its start, there now or deleted since) is not added again.
  // A sync's link of an event that was as synced stays so, the rows added
  // included. The rows are logged and told through changed(); nobody
  // undoes them.
  ApplyResult extendSeries(int from, int to, const std::vector<SeriesOccurrences>& events);

  // For the store's own tests and tools: the connection under the book.
  Database& database() { return *db_; }

 signals:
  // Which dates a write touched (this process's or another's).
  void changed(const hinoteku::BookChange& change);

 private:
  ApplyResult applySave(const SaveEntry& c);
  void groupSaved(const SaveEntry& c, const std::vector<std::int64_t>& ids);
  ApplyResult applyDelete(const DeleteEntry& c);
  ApplyResult applyColours(const ChangeColours& c);
  ApplyResult applyImport(const ImportBatch& c);
  RevertResult swing(ChangeId change, bool forward);
  std::int64_t pragmaDataVersion();
  ChangeId lastChange();

  std::unique_ptr<Database> owned_;
  Database* db_;
  QTimer* poll_ = nullptr;
  std::int64_t dataVersion_ = 0;
  // The last change checkOtherWriters() looked at, and this process's own
  // changes after it, which are no news to its windows.
  ChangeId lastSeen_ = 0;
  std::set<ChangeId> ownChanges_;
};

}  // namespace hinoteku

#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "store/schedule.h"

namespace hinoteku {

// What the book has learnt of how the calendar's DAV:getlastmodified
// moves: not yet known; seen to move when its members changed; seen to stay
// through a change of its members; not given at all. The last two are for
// good: such a calendar is always asked for its changes.
enum class LastModifiedRule { Unknown, Follows, NotFollowing, None };

// The CalDAV calendar this book syncs with. The password stays inside the
// encrypted book; nothing prints or logs it.
struct SyncAccount {
  std::string serverUrl;    // the address given at set-up
  std::string calendarUrl;  // the calendar collection, absolute
  std::string calendarName;
  std::string user;
  std::string password;
  // The SHA-256 (hex, lower case) of a certificate the person accepted
  // though no authority vouches for it; empty for none.
  std::string certificatePin;
  // The server's sync-token after the last complete pull; empty for none.
  std::string syncToken;
  // The calendar's getlastmodified seen before the query that gave the
  // token, when it was safe to keep (see sync/lastchange.h); empty for none.
  std::string tokenLastModified;
  LastModifiedRule lastModifiedRule = LastModifiedRule::Unknown;
  // When the last sync ended (UTC, ISO 8601) and what it said (Japanese).
  std::string lastSync;
  std::string lastResult;
  bool operator==(const SyncAccount&) const = default;
};

// What the book remembers of one resource since the last sync: where it
// is, which event it is, its ETag then and what the event's rows were then.
struct SyncLink {
  std::string href;
  std::string uid;
  std::string etag;
  std::string contentHash;
  // The hash of the rows of an upload under way: set before it goes, cleared
  // once its answer is stored, so that a sync cut off in between knows the
  // server's copy for the book's own.
  std::string pendingHash;
  bool operator==(const SyncLink&) const = default;
};

// One event of the book with its stored rows. Rows that belong to no event
// are each an event of their own, under the UID the export gives them.
// known: the book has recorded the event (its UID is stored).
struct SyncEventRows {
  std::string uid;
  std::vector<StoredEntry> rows;
  bool known = false;
};

// One row a sync writes.
struct SyncRow {
  DayRow day;
  std::string text;
  std::string notes;
  std::string flag;
  // Which occurrence of a repeating event the row is of, and whether it
  // comes from a RECURRENCE-ID change (ImportItem's): empty for an event
  // that does not repeat.
  std::string occurrence{};
  bool override = false;
};

// Everything a sync changes for one resource, written in one transaction.
struct SyncWrite {
  // The event written.
  std::string uid;
  // When set, every row of uid goes and these come in its place.
  std::optional<std::vector<SyncRow>> rows;
  std::string component;
  // Existing rows that become uid's (an event's first upload; an event of
  // the book found equal to the server's under another UID).
  std::vector<std::int64_t> bindRows;
  // Events of the book recorded under another UID that are uid from now
  // on: their identity goes (their rows are bound above).
  std::vector<std::string> dropEvents;
  // New rows that belong to no event yet (the book's side of a conflict).
  std::vector<SyncRow> copies;
  std::optional<SyncLink> link;
  std::optional<std::string> unlink;  // the href whose link goes
  // The event's identity goes too (deleted on both sides).
  bool forgetEvent = false;
  // The event went up as its components (seriesOut()): each of its rows is
  // from now on as they say, and these occurrences are RECURRENCE-ID
  // changes.
  std::optional<std::set<std::string>> sentAsSeries;
  // The rows of the book's event as the sync saw them when it decided what
  // to write (for rows of no event, those rows by their IDs). When the book
  // holds other rows for it now (changed meanwhile by another connection,
  // the window's), nothing is written: the write is decided again.
  std::optional<SyncEventRows> expected;
};

}  // namespace hinoteku

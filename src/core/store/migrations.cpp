#include "store/migrations.h"

#include "platform/paths.h"
#include "store/database.h"
#include "store/searchindex.h"

#include <set>
#include <string>
#include <utility>

namespace hinoteku {

namespace {

// Version 1: the date index (books of version 0 may lack it), the change
// log behind undo and the redraw after another process's write, and the
// identity of iCalendar events.
//
// hinoteku_changes: one row per applied command, undo or redo. kind is
// "save", "delete", "colours", "import", "undo" or "redo"; made is when (UTC,
// ISO 8601); target is the change an undo or redo acted on; undone is 1
// while the change is undone.
// hinoteku_change_entries: each row of スケジュール that a change wrote,
// before (b_*) and after (a_*); b_exists / a_exists are 0 where the row did
// not exist on that side.
// hinoteku_change_settings: each key of パラム a change wrote; a NULL
// before or after is a key without a row.
// hinoteku_events: one row per iCalendar event known to the book: its UID,
// SEQUENCE, LAST-MODIFIED and the component's text as it came in.
// hinoteku_event_rows: which event each row of スケジュール came from or
// goes out as (the row's ID to hinoteku_events.id). A row's link stays when
// the row is deleted, so that undoing the delete finds it again; IDs are
// never reused, so a stale link names no other row.
void toVersion1(Database& db) {
  db.exec("CREATE INDEX IF NOT EXISTS スケジュール_日付 ON スケジュール (日付);");
  db.exec(
      "CREATE TABLE hinoteku_changes (id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL, "
      "made TEXT NOT NULL, target INTEGER, undone INTEGER NOT NULL DEFAULT 0);");
  db.exec(
      "CREATE TABLE hinoteku_change_entries (change INTEGER NOT NULL, row_id INTEGER NOT NULL, "
      "b_exists INTEGER NOT NULL, b_date TEXT, b_start TEXT, b_end TEXT, b_text TEXT, b_notes TEXT, "
      "b_flag TEXT, a_exists INTEGER NOT NULL, a_date TEXT, a_start TEXT, a_end TEXT, a_text TEXT, "
      "a_notes TEXT, a_flag TEXT);");
  db.exec("CREATE INDEX hinoteku_change_entries_change ON hinoteku_change_entries (change);");
  db.exec(
      "CREATE TABLE hinoteku_change_settings (change INTEGER NOT NULL, key TEXT NOT NULL, "
      "before TEXT, after TEXT);");
  db.exec("CREATE INDEX hinoteku_change_settings_change ON hinoteku_change_settings (change);");
  db.exec(
      "CREATE TABLE hinoteku_events (id INTEGER PRIMARY KEY AUTOINCREMENT, uid TEXT NOT NULL UNIQUE, "
      "sequence INTEGER NOT NULL DEFAULT 0, last_modified TEXT NOT NULL DEFAULT '', "
      "component TEXT NOT NULL DEFAULT '');");
  db.exec(
      "CREATE TABLE hinoteku_event_rows (row_id INTEGER PRIMARY KEY, event INTEGER NOT NULL);");
  db.exec("CREATE INDEX hinoteku_event_rows_event ON hinoteku_event_rows (event);");
}

// Version 2: the date index carries the columns of a day's list, in the
// list's order (start time, then ID). The rows were entered in no order of
// date, so each of a day's rows lies on a table page of its own; read from
// the index, a day is a few adjacent pages, and it needs no sort. It takes
// the place of the index on the date alone, which it serves as well for the
// month's dates, so a save still writes one index.
void toVersion2(Database& db) {
  db.exec("DROP INDEX IF EXISTS スケジュール_日付;");
  db.exec(
      "CREATE INDEX スケジュール_日付_一覧 ON スケジュール "
      "(日付, 開始時間, ID, 終了時間, スケジュール, 備考, フラグ);");
}

// Version 3: the book's time zone, the zone whose clock its stored times
// are on, as an Olson name in hinoteku_zone's one row: the system's when the
// book is made or first opened by this version, so that the times keep their
// meaning on a machine whose TZ says otherwise later.
void toVersion3(Database& db) {
  db.exec("CREATE TABLE IF NOT EXISTS hinoteku_zone (zone TEXT NOT NULL);");
  Statement insert(db,
                   "INSERT INTO hinoteku_zone (zone) SELECT ?1 "
                   "WHERE NOT EXISTS (SELECT 1 FROM hinoteku_zone);");
  insert.bind(1, localZoneName());
  insert.run();
}

// Version 4: the full-text index of the search (searchindex.h), with the
// triggers that queue every change to スケジュール for it. Made empty here
// and filled by the first search, so that opening a large book stays quick.
void toVersion4(Database& db) { createSearchIndex(db); }

// Version 5: the CalDAV calendar the book syncs with.
// hinoteku_sync_account: at most one row: the server and calendar, the
// login (the password lives only in this encrypted file), a pinned
// certificate, the sync-token and how the last sync ended.
// hinoteku_sync_links: each resource of the calendar that is an event of
// the book: its href, the event's UID, its ETag and a hash of the event's
// rows at the last sync, from which a change on either side is seen. A
// link whose event has no rows left is a delete the server has yet to get.
void toVersion5(Database& db) {
  db.exec(
      "CREATE TABLE IF NOT EXISTS hinoteku_sync_account (server_url TEXT NOT NULL, calendar_url TEXT NOT NULL, "
      "calendar_name TEXT NOT NULL DEFAULT '', user TEXT NOT NULL, password TEXT NOT NULL, "
      "certificate_pin TEXT NOT NULL DEFAULT '', sync_token TEXT NOT NULL DEFAULT '', "
      "last_sync TEXT NOT NULL DEFAULT '', last_result TEXT NOT NULL DEFAULT '');");
  db.exec(
      "CREATE TABLE IF NOT EXISTS hinoteku_sync_links (href TEXT PRIMARY KEY, uid TEXT NOT NULL, "
      "etag TEXT NOT NULL, content_hash TEXT NOT NULL);");
  db.exec("CREATE INDEX IF NOT EXISTS hinoteku_sync_links_uid ON hinoteku_sync_links (uid);");
}

// Version 6: what each link of a row to its event says of the row.
// occurrence: which occurrence of a repeating event the row is of (its
// original start in UTC, or its date), empty for an event that does not
// repeat; override: 1 when the row comes from a RECURRENCE-ID change;
// sequence, last_modified: the version of the component the row came from;
// shape: a hash of the row as the import wrote it (shapeOf()), NULL
// for a row of an entry saved in the window; superseded: 1 once a later
// version of the event replaced the row, or the row left its event.
// A column already there (a book that says an older version than its
// tables have) is left as it is.
void toVersion6(Database& db) {
  std::set<std::string> present;
  {
    Statement columns(db, "PRAGMA table_info(hinoteku_event_rows);");
    while (columns.step()) present.insert(columns.text(1));
  }
  const std::pair<const char*, const char*> kColumns[] = {
      {"occurrence", "TEXT NOT NULL DEFAULT ''"},   {"override", "INTEGER NOT NULL DEFAULT 0"},
      {"sequence", "INTEGER NOT NULL DEFAULT 0"},   {"last_modified", "TEXT NOT NULL DEFAULT ''"},
      {"shape", "INTEGER"},                         {"superseded", "INTEGER NOT NULL DEFAULT 0"}};
  for (const auto& [name, type] : kColumns) {
    if (present.contains(name)) continue;
    db.exec(std::string("ALTER TABLE hinoteku_event_rows ADD COLUMN ") + name + " " + type + ";");
  }
}

// Version 7: an upload under way is recorded in its link before it goes
// (hinoteku_sync_links.pending_hash, the hash of the rows sent), so that
// a sync cut off before the answer was stored takes the server's copy for
// the book's own instead of for a change made there.
void toVersion7(Database& db) {
  {
    Statement columns(db, "PRAGMA table_info(hinoteku_sync_links);");
    while (columns.step()) {
      if (columns.text(1) == "pending_hash") return;
    }
  }
  db.exec("ALTER TABLE hinoteku_sync_links ADD COLUMN pending_hash TEXT NOT NULL DEFAULT '';");
}

// Version 8: what a change did to the events it updated (an import of a
// later version of an event), so that an undo or redo puts their identity
// back with their rows. hinoteku_change_events: per change and event its
// SEQUENCE, LAST-MODIFIED and components before (b_*) and after (a_*).
void toVersion8(Database& db) {
  db.exec(
      "CREATE TABLE IF NOT EXISTS hinoteku_change_events (change INTEGER NOT NULL, "
      "event INTEGER NOT NULL, b_sequence INTEGER NOT NULL, b_last_modified TEXT NOT NULL, "
      "b_component TEXT NOT NULL, a_sequence INTEGER NOT NULL, a_last_modified TEXT NOT NULL, "
      "a_component TEXT NOT NULL);");
  db.exec(
      "CREATE INDEX IF NOT EXISTS hinoteku_change_events_change ON hinoteku_change_events (change);");
}

// Version 9: what the book learnt of the calendar's DAV:getlastmodified,
// from which a sync with nothing changed can tell so cheaply.
// token_last_modified: the value seen before the query that gave the
// stored sync-token, empty when it was not safe to keep; last_modified_rule:
// whether the value follows the calendar's members ('' not yet known,
// 'follows', 'not-following', 'none' when the server gives none).
void toVersion9(Database& db) {
  std::set<std::string> present;
  {
    Statement columns(db, "PRAGMA table_info(hinoteku_sync_account);");
    while (columns.step()) present.insert(columns.text(1));
  }
  for (const char* name : {"token_last_modified", "last_modified_rule"}) {
    if (present.contains(name)) continue;
    db.exec(std::string("ALTER TABLE hinoteku_sync_account ADD COLUMN ") + name + " TEXT NOT NULL DEFAULT '';");
  }
}

// Version 10: the number of rows on each date, so that a day's list knows
// how long it is from one row instead of counting the day's index entries
// (a day of 2,000 rows lies on some 230 pages of the date index, each
// decrypted on a first visit). hinoteku_day_counts: per date (as stored in
// 日付) the rows of スケジュール with that date; n is NULL where the count
// is not known, and the day is then counted in スケジュール.
//
// Plain SQL triggers keep it, so that every program that writes スケジュール
// keeps it. A row that an insert or a change of ID replaces is taken away
// without a delete trigger (unless recursive triggers are on, when it fires
// one as well): its date's count is marked unknown before, and a count
// once unknown stays so through later writes (NULL plus one is NULL) until
// it is counted again (recountUnknownDays()). The triggers' statements can
// meet no conflict: the writing statement's conflict clause (OR REPLACE, OR
// FAIL) would stand for theirs.
void toVersion10(Database& db) {
  db.exec(
      "CREATE TABLE IF NOT EXISTS hinoteku_day_counts (date TEXT PRIMARY KEY, n INTEGER) "
      "WITHOUT ROWID;");
  db.exec(
      "CREATE INDEX IF NOT EXISTS hinoteku_day_counts_unknown ON hinoteku_day_counts (date) "
      "WHERE n IS NULL;");
  db.exec(
      "CREATE TRIGGER IF NOT EXISTS hinoteku_day_counts_insert AFTER INSERT ON スケジュール "
      "WHEN NEW.日付 IS NOT NULL BEGIN "
      "INSERT INTO hinoteku_day_counts (date, n) SELECT NEW.日付, 0 "
      "WHERE NOT EXISTS (SELECT 1 FROM hinoteku_day_counts WHERE date = NEW.日付); "
      "UPDATE hinoteku_day_counts SET n = n + 1 WHERE date = NEW.日付; END;");
  db.exec(
      "CREATE TRIGGER IF NOT EXISTS hinoteku_day_counts_delete AFTER DELETE ON スケジュール "
      "WHEN OLD.日付 IS NOT NULL BEGIN "
      "UPDATE hinoteku_day_counts SET n = n - 1 WHERE date = OLD.日付; END;");
  db.exec(
      "CREATE TRIGGER IF NOT EXISTS hinoteku_day_counts_update AFTER UPDATE OF 日付 ON スケジュール "
      "WHEN OLD.日付 IS NOT NEW.日付 BEGIN "
      "UPDATE hinoteku_day_counts SET n = n - 1 WHERE date = OLD.日付; "
      "INSERT INTO hinoteku_day_counts (date, n) SELECT NEW.日付, 0 WHERE NEW.日付 IS NOT NULL "
      "AND NOT EXISTS (SELECT 1 FROM hinoteku_day_counts WHERE date = NEW.日付); "
      "UPDATE hinoteku_day_counts SET n = n + 1 WHERE date = NEW.日付; END;");
  db.exec(
      "CREATE TRIGGER IF NOT EXISTS hinoteku_day_counts_replace BEFORE INSERT ON スケジュール "
      "BEGIN UPDATE hinoteku_day_counts SET n = NULL "
      "WHERE date = (SELECT 日付 FROM スケジュール WHERE ID = NEW.ID); END;");
  db.exec(
      "CREATE TRIGGER IF NOT EXISTS hinoteku_day_counts_replace_id BEFORE UPDATE OF ID ON スケジュール "
      "WHEN NEW.ID IS NOT OLD.ID BEGIN UPDATE hinoteku_day_counts SET n = NULL "
      "WHERE date = (SELECT 日付 FROM スケジュール WHERE ID = NEW.ID); END;");
  db.exec("DELETE FROM hinoteku_day_counts;");
  db.exec(
      "INSERT INTO hinoteku_day_counts (date, n) SELECT 日付, count(*) FROM スケジュール "
      "WHERE 日付 IS NOT NULL GROUP BY 日付;");
}

struct Migration {
  int version;
  void (*apply)(Database&);
};

// In order; each takes the book from version - 1 to version.
constexpr Migration kMigrations[] = {
    {1, toVersion1},
    {2, toVersion2},
    {3, toVersion3},
    {4, toVersion4},
    {5, toVersion5},
    {6, toVersion6},
    {7, toVersion7},
    {8, toVersion8},
    {9, toVersion9},
    {10, toVersion10},
};

}  // namespace

int schemaVersion(Database& db) {
  Statement stmt(db, "PRAGMA user_version;");
  return stmt.step() ? int(stmt.integer(0)) : 0;
}

int currentSchemaVersion() { return std::end(kMigrations)[-1].version; }

void migrate(Database& db) {
  if (schemaVersion(db) >= currentSchemaVersion()) return;
  Transaction tx(db);
  // Read again under the write lock: another copy may have migrated meanwhile.
  const int from = schemaVersion(db);
  if (from >= currentSchemaVersion()) return;
  for (const Migration& m : kMigrations) {
    if (m.version > from) m.apply(db);
  }
  db.exec("PRAGMA user_version = " + std::to_string(currentSchemaVersion()) + ";");
  tx.commit();
}

void recountUnknownDays(Database& db) {
  try {
    {
      Statement unknown(db, "SELECT 1 FROM hinoteku_day_counts WHERE n IS NULL LIMIT 1;");
      if (!unknown.step()) return;
    }
    Transaction tx(db);
    db.exec(
        "UPDATE hinoteku_day_counts SET n = (SELECT count(*) FROM スケジュール "
        "WHERE 日付 = hinoteku_day_counts.date) WHERE n IS NULL;");
    tx.commit();
  } catch (const DbError&) {
  }
}

}  // namespace hinoteku

/*
 * Keeps what the book knows of its CalDAV sync: the account, the links to the server's resources,
 * and the book's events with their rows as a sync compares them. storeSyncAccount replaces the
 * account row; the smaller store methods update columns of that row in place, so they change
 * nothing until an account is stored. syncEvents lists recorded events first and then the rows
 * that belong to none.
 */
#include "store/book.h"

#include "store/database.h"

namespace hinoteku {

namespace {

// Must stay the inverse of ruleOf: Unknown goes out as empty text, and ruleOf reads empty or
// unfamiliar text as Unknown again.
const char* ruleText(LastModifiedRule rule) {
  switch (rule) {
    case LastModifiedRule::Follows: return "follows";
    case LastModifiedRule::NotFollowing: return "not-following";
    case LastModifiedRule::None: return "none";
    case LastModifiedRule::Unknown: break;
  }
  return "";
}

LastModifiedRule ruleOf(const std::string& text) {
  if (text == "follows") return LastModifiedRule::Follows;
  if (text == "not-following") return LastModifiedRule::NotFollowing;
  if (text == "none") return LastModifiedRule::None;
  return LastModifiedRule::Unknown;
}

}  // namespace

std::optional<SyncAccount> Book::syncAccount() {
  Statement s(*db_,
              "SELECT server_url, calendar_url, calendar_name, user, password, certificate_pin, "
              "sync_token, last_sync, last_result, token_last_modified, last_modified_rule "
              "FROM hinoteku_sync_account LIMIT 1;");
  if (!s.step()) return std::nullopt;
  SyncAccount a;
  a.serverUrl = s.text(0);
  a.calendarUrl = s.text(1);
  a.calendarName = s.text(2);
  a.user = s.text(3);
  a.password = s.text(4);
  a.certificatePin = s.text(5);
  a.syncToken = s.text(6);
  a.lastSync = s.text(7);
  a.lastResult = s.text(8);
  a.tokenLastModified = s.text(9);
  a.lastModifiedRule = ruleOf(s.text(10));
  return a;
}

// The argument's tokenLastModified and lastModifiedRule are not written: both are carried over
// from the old row or left empty. To change them, call storeSyncToken and storeLastModifiedRule.
void Book::storeSyncAccount(const SyncAccount& a) {
  Transaction tx(*db_);
  {
    // What was learnt of the calendar stays with it, and the value kept with
    // the token with that token.
    Statement old(*db_,
                  "SELECT calendar_url, sync_token, token_last_modified, last_modified_rule "
                  "FROM hinoteku_sync_account;");
    std::string token = a.syncToken;
    std::string tokenLastModified;
    std::string rule;
    bool same = false;
    while (old.step()) {
      same = old.text(0) == a.calendarUrl;
      // The value belongs to one token: with "t1" stored, saving "t2" leaves it empty, while
      // saving "t1" again keeps it.
      if (same && old.text(1) == token) tokenLastModified = old.text(2);
      if (same) rule = old.text(3);
    }
    // Also true when no account was stored before. Links and token describe one calendar only, so
    // another one starts without them, even if the caller passed a token.
    if (!same) {
      db_->exec("DELETE FROM hinoteku_sync_links;");
      token.clear();
    }
    db_->exec("DELETE FROM hinoteku_sync_account;");
    Statement add(*db_,
                  "INSERT INTO hinoteku_sync_account (server_url, calendar_url, calendar_name, user, "
                  "password, certificate_pin, sync_token, last_sync, last_result, token_last_modified, "
                  "last_modified_rule) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11);");
    add.bind(1, a.serverUrl).bind(2, a.calendarUrl).bind(3, a.calendarName).bind(4, a.user);
    add.bind(5, a.password).bind(6, a.certificatePin).bind(7, token).bind(8, a.lastSync);
    add.bind(9, a.lastResult).bind(10, tokenLastModified).bind(11, rule).run();
  }
  tx.commit();
}

// Sets both columns in one statement, so that the value never sits beside a token it was not read
// with. No WHERE is needed, as storeSyncAccount leaves a single row.
void Book::storeSyncToken(const std::string& token, const std::string& lastModified) {
  Statement s(*db_, "UPDATE hinoteku_sync_account SET sync_token = ?1, token_last_modified = ?2;");
  s.bind(1, token).bind(2, lastModified).run();
}

void Book::storeLastModifiedRule(LastModifiedRule rule) {
  Statement s(*db_, "UPDATE hinoteku_sync_account SET last_modified_rule = ?1;");
  s.bind(1, std::string(ruleText(rule))).run();
}

void Book::storeSyncResult(const std::string& when, const std::string& result) {
  Statement s(*db_, "UPDATE hinoteku_sync_account SET last_sync = ?1, last_result = ?2;");
  s.bind(1, when).bind(2, result).run();
}

// Recorded events and their UIDs are not deleted here, only the account and the links.
void Book::forgetSync() {
  Transaction tx(*db_);
  db_->exec("DELETE FROM hinoteku_sync_links;");
  db_->exec("DELETE FROM hinoteku_sync_account;");
  tx.commit();
}

std::vector<SyncLink> Book::syncLinks() {
  std::vector<SyncLink> out;
  Statement s(*db_,
              "SELECT href, uid, etag, content_hash, pending_hash FROM hinoteku_sync_links "
              "ORDER BY href;");
  while (s.step()) out.push_back({s.text(0), s.text(1), s.text(2), s.text(3), s.text(4)});
  return out;
}

std::int64_t Book::changeCount() {
  // AUTOINCREMENT's counter: it counts a change whose log row went again too.
  Statement s(*db_, "SELECT seq FROM sqlite_sequence WHERE name = 'hinoteku_changes';");
  // SQLite adds the sequence row with the first insert, so a missing one means no change yet.
  return s.step() ? s.integer(0) : 0;
}

std::vector<SyncEventRows> Book::syncEvents(const std::string& token) {
  std::vector<SyncEventRows> out;
  {
    // The left joins keep an event whose rows are all gone. The order by event brings its rows
    // together, which the grouping below relies on.
    Statement s(*db_,
                "SELECT e.uid, r.row_id, s.ID IS NOT NULL, s.日付, s.開始時間, s.終了時間, "
                "s.スケジュール, s.備考, s.フラグ FROM hinoteku_events e "
                "LEFT JOIN hinoteku_event_rows r ON r.event = e.id AND r.superseded = 0 "
                "LEFT JOIN スケジュール s ON s.ID = r.row_id ORDER BY e.id, r.row_id;");
    while (s.step()) {
      const std::string uid = s.text(0);
      if (out.empty() || out.back().uid != uid) out.push_back({uid, {}, true});
      // Zero when the event has no current row or that row is no longer in スケジュール; the event then
      // stays listed, perhaps with no rows at all.
      if (s.integer(2) == 0) continue;
      // The entry's fields begin at column 3; the ID is not among them and is set apart.
      StoredEntry& row = out.back().rows.emplace_back(schedule::readEntry(s, 3));
      row.id = s.integer(1);
    }
  }
  // A row recorded only as superseded counts as belonging to no event. NOT IN relies on row_id
  // never being NULL, since one NULL would make it match nothing.
  Statement s(*db_,
              "SELECT ID, 日付, 開始時間, 終了時間, スケジュール, 備考, フラグ FROM スケジュール "
              "WHERE ID NOT IN (SELECT row_id FROM hinoteku_event_rows WHERE superseded = 0) "
              "ORDER BY ID;");
  while (s.step()) {
    StoredEntry row = schedule::readEntry(s, 1);
    row.id = s.integer(0);
    // Row 12 with token "ab" gets "12-ab@hinoteku". The same token must be passed each time, or
    // the row appears under another UID.
    out.push_back({std::to_string(row.id) + "-" + token + "@hinoteku", {row}, false});
  }
  return out;
}

}  // namespace hinoteku

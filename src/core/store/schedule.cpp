#include "store/schedule.h"

#include "store/database.h"
#include "store/engine.h"

#include <algorithm>


namespace hinoteku::schedule {

namespace {

// The first text after every text that begins with prefix: the prefix with
// its last byte raised by one. The range then searches the date index.
std::string prefixEnd(std::string prefix) {
  while (!prefix.empty()) {
    auto& last = reinterpret_cast<unsigned char&>(prefix.back());
    if (last < 0xff) {
      ++last;
      return prefix;
    }
    prefix.pop_back();
  }
  return prefix;
}

}  // namespace

// Each step seeks the next date in the index instead of visiting every entry
// of the month, so a month costs one seek per day that has entries, however
// many each day holds.
const char* const kDatesInRangeSql =
    "WITH RECURSIVE d(x) AS ("
    "SELECT (SELECT 日付 FROM スケジュール WHERE 日付 >= ?1 AND 日付 < ?2 ORDER BY 日付 LIMIT 1) "
    "UNION ALL "
    "SELECT (SELECT 日付 FROM スケジュール WHERE 日付 > d.x AND 日付 < ?2 ORDER BY 日付 LIMIT 1) "
    "FROM d WHERE d.x IS NOT NULL) "
    "SELECT x FROM d WHERE x IS NOT NULL;";
const char* const kDatesFromSql = "SELECT 日付 FROM スケジュール WHERE 日付 >= ?1 GROUP BY 日付;";
const char* const kEntriesOnSql =
    "SELECT ID, 日付, 開始時間, 終了時間, スケジュール, 備考, フラグ FROM スケジュール "
    "WHERE 日付 = ?1 ORDER BY 開始時間, ID;";
const char* const kDayCountSql = "SELECT n FROM hinoteku_day_counts WHERE date = ?1;";
const char* const kEntryCountOnSql = "SELECT count(*) FROM スケジュール WHERE 日付 = ?1;";
const char* const kEntriesOnPartSql =
    "SELECT ID, 日付, 開始時間, 終了時間, スケジュール, 備考, フラグ FROM スケジュール "
    "WHERE 日付 = ?1 ORDER BY 開始時間, ID LIMIT ?3 OFFSET ?2;";
const char* const kEntriesOnPartFromEndSql =
    "SELECT ID, 日付, 開始時間, 終了時間, スケジュール, 備考, フラグ FROM スケジュール "
    "WHERE 日付 = ?1 ORDER BY 開始時間 DESC, ID DESC LIMIT ?3 OFFSET ?2;";

std::vector<std::string> datesWithPrefix(Database& db, const std::string& prefix) {
  const std::string end = prefixEnd(prefix);
  Statement stmt(db, end.empty() ? kDatesFromSql : kDatesInRangeSql, Statement::Keep::Yes);
  stmt.bind(1, prefix);
  if (!end.empty()) stmt.bind(2, end);
  std::vector<std::string> dates;
  while (stmt.step()) dates.push_back(stmt.text(0));
  return dates;
}

StoredEntry readEntry(const Statement& stmt, int first) {
  StoredEntry e;
  e.date = stmt.text(first);
  e.start = stmt.text(first + 1);
  e.end = stmt.text(first + 2);
  e.text = stmt.text(first + 3);
  e.notes = stmt.text(first + 4);
  e.flag = stmt.text(first + 5);
  return e;
}

std::vector<StoredEntry> entriesOn(Database& db, const std::string& date) {
  Statement stmt(db, kEntriesOnSql, Statement::Keep::Yes);
  stmt.bind(1, date);
  std::vector<StoredEntry> rows;
  while (stmt.step()) {
    StoredEntry e = readEntry(stmt, 1);
    e.id = stmt.integer(0);
    rows.push_back(std::move(e));
  }
  return rows;
}

int entryCountOn(Database& db, const std::string& date) {
  // A book opened read-only is of a later version, whose tables beyond
  // スケジュール and パラム this one does not rely on.
  if (!db.readOnly()) {
    Statement known(db, kDayCountSql, Statement::Keep::Yes);
    known.bind(1, date);
    // Every date a row has has its count; a date without one has no rows.
    if (!known.step()) return 0;
    if (!known.isNull(0) && known.integer(0) >= 0) return int(known.integer(0));
  }
  Statement stmt(db, kEntryCountOnSql, Statement::Keep::Yes);
  stmt.bind(1, date);
  return stmt.step() ? int(stmt.integer(0)) : 0;
}

namespace {

std::vector<StoredEntry> readRows(Statement& stmt, int count) {
  std::vector<StoredEntry> rows;
  rows.reserve(std::size_t(count));
  while (stmt.step()) {
    StoredEntry e = readEntry(stmt, 1);
    e.id = stmt.integer(0);
    rows.push_back(std::move(e));
  }
  return rows;
}

}  // namespace

std::vector<StoredEntry> entriesOn(Database& db, const std::string& date, int first, int count,
                                   int dayCount) {
  first = std::max(first, 0);
  if (count <= 0) return {};
  // The rows skipped are stepped over in the index without being read, but
  // each page they lie on is read: a part in the day's second half is read
  // from its end, so that its end costs what its start does.
  const int last = std::min(first + count, dayCount);
  if (last > first && dayCount - last < first) {
    Statement stmt(db, kEntriesOnPartFromEndSql, Statement::Keep::Yes);
    stmt.bind(1, date).bind(2, std::int64_t(dayCount - last)).bind(3, std::int64_t(last - first));
    std::vector<StoredEntry> rows = readRows(stmt, last - first);
    std::reverse(rows.begin(), rows.end());
    return rows;
  }
  Statement stmt(db, kEntriesOnPartSql, Statement::Keep::Yes);
  stmt.bind(1, date).bind(2, std::int64_t(first)).bind(3, std::int64_t(count));
  return readRows(stmt, count);
}

std::optional<StoredEntry> entryById(Database& db, std::int64_t id) {
  Statement stmt(db,
                 "SELECT 日付, 開始時間, 終了時間, スケジュール, 備考, フラグ FROM スケジュール "
                 "WHERE ID = ?1;");
  stmt.bind(1, id);
  if (!stmt.step()) return std::nullopt;
  StoredEntry e = readEntry(stmt, 0);
  e.id = id;
  return e;
}

}  // namespace hinoteku::schedule

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hinoteku {

class Database;
class Statement;

// What 備考 holds for an entry saved without notes.
inline constexpr const char* kNoNotes = " ";

// One row of スケジュール, as stored. A NULL column reads as an empty text.
struct StoredEntry {
  std::int64_t id = 0;
  std::string date;   // 日付, YYYYMMDD
  std::string start;  // 開始時間, HHMM
  std::string end;    // 終了時間, HHMM; 2400 is the end of the day
  std::string text;   // スケジュール
  std::string notes;  // 備考
  std::string flag;   // フラグ, "1" to "4"
};

// One day's share of an entry.
struct DayRow {
  std::string date;
  std::string start;
  std::string end;
  bool operator==(const DayRow&) const = default;
};

// What every day's row of one entry carries.
struct EntryContent {
  std::string text;
  std::string notes;
  std::string flag;
};

// The reading statements under Book; the writes are Book's commands.
namespace schedule {

// The statements that read a month and a day, for checking their query plans.
extern const char* const kDatesInRangeSql;
extern const char* const kDatesFromSql;
extern const char* const kEntriesOnSql;
extern const char* const kDayCountSql;
extern const char* const kEntryCountOnSql;
extern const char* const kEntriesOnPartSql;
extern const char* const kEntriesOnPartFromEndSql;

// The stored dates that begin with prefix (a year and month, "200404"),
// each once, ascending.
std::vector<std::string> datesWithPrefix(Database& db, const std::string& prefix);

// The rows of one date, in order of start time.
std::vector<StoredEntry> entriesOn(Database& db, const std::string& date);
// How many rows the date has: one row of the book's counts per date, or
// the date's rows counted where that count is not known.
int entryCountOn(Database& db, const std::string& date);
// At most count of the date's rows in order of start time, from the
// first-th (0 on): a part of what entriesOn gives. dayCount is the date's
// count as entryCountOn gave it; a part nearer the day's end is read from
// the end, so with a count that no longer holds (another program wrote
// since) the part is that many rows from the end.
std::vector<StoredEntry> entriesOn(Database& db, const std::string& date, int first, int count,
                                   int dayCount);

std::optional<StoredEntry> entryById(Database& db, std::int64_t id);

// The row that stmt stands on, from its column first onwards: 日付, 開始時間,
// 終了時間, スケジュール, 備考, フラグ. The ID is the caller's to set.
StoredEntry readEntry(const Statement& stmt, int first);

}  // namespace schedule
}  // namespace hinoteku

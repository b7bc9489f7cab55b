#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hinoteku {

class Database;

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

namespace schedule {

// The statements that read a month and a day, for checking their query plans.
extern const char* const kDatesInRangeSql;
extern const char* const kDatesFromSql;
extern const char* const kEntriesOnSql;

// The stored dates that begin with prefix (a year and month, "200404"),
// each once, ascending.
std::vector<std::string> datesWithPrefix(Database& db, const std::string& prefix);

// The rows of one date, in order of start time.
std::vector<StoredEntry> entriesOn(Database& db, const std::string& date);

std::optional<StoredEntry> entryById(Database& db, std::int64_t id);

enum class SaveResult { Saved, Gone };

// Writes one entry's rows in one transaction. With updateId, the first row
// rewrites that stored row and the others are inserted; when that row no
// longer exists nothing is written and the result is Gone. Throws DbError,
// with nothing written, when any row fails.
SaveResult save(Database& db, std::optional<std::int64_t> updateId,
                const std::vector<DayRow>& rows, const EntryContent& content);

// Deletes the one row; false when it was already gone.
bool remove(Database& db, std::int64_t id);

}  // namespace schedule
}  // namespace hinoteku

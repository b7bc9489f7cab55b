#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace hinoteku::bench {

inline constexpr const char* kPassword = "Tq7mRb2Xk5";

// What a fill wrote.
struct FillReport {
  std::int64_t rows = 0;     // stored rows, one per day of an entry
  std::int64_t entries = 0;  // entries as the editor saves them
  std::chrono::year_month_day first{};
  std::chrono::year_month_day last{};
  double seconds = 0;
};

// Creates a new data.mdb at path with the program's own schema and fills it
// with `rows` stored rows, written as the editor writes them and in one
// transaction: dates drawn evenly from thirty years around today (10,957
// days, so 10,000 rows are about one a day and 1,000,000 about 91), one entry
// in twenty running over two to seven days, start times from 07:00 to 20:45,
// Japanese texts and notes, flags 1 to 4, in no order of date.
// The same seed gives the same rows. When calcurseDir is given, the same rows
// go to calcurseDir/apts in calcurse's appointment format as well.
// Refuses (throws) when path already exists.
FillReport fillDatabase(const std::string& path, std::int64_t rows, std::uint64_t seed = 1,
                        const std::string& calcurseDir = {});

// The years the generated dates cover: 1 January of the first to 31
// December of the last.
std::chrono::year firstYear();
std::chrono::year lastYear();

}  // namespace hinoteku::bench

#pragma once

#include <QString>

#include <array>
#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "store/schedule.h"

namespace hinoteku {

// What the editor's controls hold; an empty text is a list with nothing selected.
struct EditorFields {
  std::array<QString, 6> date;  // start year, month, day; end year, month, day
  std::array<QString, 4> time;  // start hour, minute; end hour, minute
  QString text;
  QString notes;
  int colourIndex = 0;  // 0 to 3
};

// An entry ready to be written: one row per day and what every row carries.
struct EntryToSave {
  std::vector<DayRow> rows;
  EntryContent content;
};

// The message that tells why the fields make no entry, or the entry.
std::variant<QString, EntryToSave> validateEntry(const EditorFields& fields);

// The date of year, month and day, a day past the month's end carrying into
// the next month (2004, 04, 31 is 1 May 2004).
std::chrono::year_month_day carriedDate(int year, unsigned month, unsigned day);

// YYYYMMDD.
std::string dateKey(std::chrono::year_month_day date);

// The rows of an entry from start to end: one row when both are on one day;
// otherwise the first day to 2400, whole days between, and the last day from 0000.
std::vector<DayRow> splitOverDays(std::chrono::year_month_day startDate,
                                  const std::string& startTime,
                                  std::chrono::year_month_day endDate,
                                  const std::string& endTime);

}  // namespace hinoteku

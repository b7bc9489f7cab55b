#pragma once

#include <QString>

#include <array>
#include <chrono>
#include <optional>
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

// A control of the editor: a date list (0 to 5), a time list (0 to 3) or
// the text, numbered as EditorFields numbers them.
struct EditorField {
  enum class Group { Date, Time, Text };
  Group group = Group::Text;
  int index = 0;
  bool operator==(const EditorField&) const = default;
};

// Why the fields make no entry, and the control a person is sent back to:
// the first empty list, the end minute of a 24 that is not 24:00, the text,
// or the end's year for a period that is missing or reversed.
struct EntryFault {
  QString message;
  EditorField field;
};

// The fault in the fields, or the entry they make.
std::variant<EntryFault, EntryToSave> checkEntry(const EditorFields& fields);

// The message that tells why the fields make no entry, or the entry.
std::variant<QString, EntryToSave> validateEntry(const EditorFields& fields);

// The colour index (0 to 3) that a stored flag "1" to "4" names; nothing for
// any other flag.
std::optional<int> flagIndex(const std::string& flag);

// Year, month and day of a stored date key as the date lists show them:
// characters 1 to 4, 5 to 6 and 7 to 8, as far as the key goes.
std::array<QString, 3> dateFieldsOfKey(const std::string& key);

// The fields that show a stored row, the inverse of validateEntry for one
// day: both dates are the row's date, and an unknown flag shows colour 1.
EditorFields fieldsOfEntry(const StoredEntry& entry);

// What a screen reader says of an entry as the editor opens it: its dates,
// times, text and notes, "2026年12月25日 10:00～11:00 歯医者 備考 駅前".
QString entrySummary(const EditorFields& fields);

// How much of a stored text a box shows: all of it when no line is longer
// than longestLine characters, otherwise everything before the point where
// the first longer line passes the limit (never inside a character). A box
// lays out a line whole, so a line of a megabyte takes seconds.
qsizetype shownLength(const QString& text, qsizetype longestLine);

// The date of year, month and day, a day past the month's end carrying into
// the next month (2004, 04, 31 is 1 May 2004).
std::chrono::year_month_day carriedDate(int year, unsigned month, unsigned day);

// The rows of an entry from start to end: one row when both are on one day;
// otherwise the first day to 2400, whole days between, and the last day from 0000.
std::vector<DayRow> splitOverDays(std::chrono::year_month_day startDate,
                                  const std::string& startTime,
                                  std::chrono::year_month_day endDate,
                                  const std::string& endTime);

}  // namespace hinoteku

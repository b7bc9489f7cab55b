#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/schedule.h"

namespace hinoteku::ical {

// A moment on the local wall clock: a day and the minutes since its start,
// 1440 being the end of the day.
struct LocalTime {
  std::chrono::year_month_day date;
  int minutes = 0;
  bool operator==(const LocalTime&) const = default;
};

// What one stored row is as an event: a whole day when it runs from 0000 to
// 2400, otherwise the times of its day.
struct RowEvent {
  std::chrono::year_month_day date;
  bool allDay = false;
  int startMinutes = 0;
  int endMinutes = 0;  // 1440 is 00:00 of the next day
  bool operator==(const RowEvent&) const = default;
};

// The day of a stored date key, or nothing when the key is not a real day
// (20040431, 2004-4-6, 20041306).
std::optional<std::chrono::year_month_day> dateOfKey(const std::string& key);

// The minutes of a stored HHMM time, or nothing when it is not a time; 2400
// only where the end of a day is allowed.
std::optional<int> minutesOf(const std::string& hhmm, bool endOfDayAllowed);

// HHMM of minutes since the start of a day, 1440 giving "2400".
std::string hhmm(int minutes);

// The event a stored row makes, or nothing when the row cannot be one: its
// date is no real day, a time is no time, or it ends before it starts.
std::optional<RowEvent> eventOfRow(const std::string& date, const std::string& start,
                                   const std::string& end);

// The rows of a timed span on the local clock, split over days as the editor
// splits an entry. An end at 00:00 of a later day is the end of the day
// before, so an evening event ends at 2400 instead of adding a row from 0000
// to 0000.
std::vector<DayRow> rowsOfSpan(LocalTime start, LocalTime end);

// One row from 0000 to 2400 for each day from first up to, not including,
// endExclusive; at least the first day.
std::vector<DayRow> rowsOfDays(std::chrono::year_month_day first,
                               std::chrono::year_month_day endExclusive);

// The flag an imported event carries: its own when it is 1 to 4, else 1.
std::string flagOf(const char* property);

// The stored notes of a description: the single space for none.
std::string notesOf(const char* description);

// The stored notes of an event's location and description: the location on a
// first line of its own, "場所: …", then the description; the single space
// for neither.
std::string notesOf(const std::optional<std::string>& location,
                    const std::optional<std::string>& description);

// The stored text of an event's summary: kUntitled for none or an empty one.
std::string textOf(const std::optional<std::string>& summary);

// A stored 備考 taken apart again: a first line "場所: …" is the location,
// what follows its line break the description.
struct NotesParts {
  std::optional<std::string> location;
  std::optional<std::string> description;
  bool operator==(const NotesParts&) const = default;
};
NotesParts partsOfNotes(const std::string& notes);

// Whether the bytes are UTF-8 throughout, a sequence cut off at the end
// included.
bool isUtf8(std::string_view text);

// What a TEXT value of the format can carry of a stored text: CR LF and a
// lone CR become a line break, other control characters but the tab are left
// out, and bytes that are no UTF-8 become U+FFFD.
std::string carriedText(std::string_view text);

// The TZIDs that the properties of a component's text name.
std::set<std::string> zonesNamed(std::string_view text);

// The first line of 備考 that holds an event's location starts with this.
inline constexpr const char* kLocationPrefix = "場所: ";
// What an event without a summary is called, since an entry needs a text.
inline constexpr const char* kUntitled = "（件名なし）";

}  // namespace hinoteku::ical

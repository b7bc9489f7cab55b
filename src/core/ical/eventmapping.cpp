#include "ical/eventmapping.h"

#include <cstdio>

#include "entry/entry.h"

namespace hinoteku::ical {

namespace {

using namespace std::chrono;

bool allDigits(const std::string& s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int number(const std::string& s, std::size_t pos, std::size_t len) {
  return std::stoi(s.substr(pos, len));
}

}  // namespace

std::optional<year_month_day> dateOfKey(const std::string& key) {
  if (key.size() != 8 || !allDigits(key)) return std::nullopt;
  const year_month_day d{year{number(key, 0, 4)}, month{unsigned(number(key, 4, 2))},
                         day{unsigned(number(key, 6, 2))}};
  if (!d.ok()) return std::nullopt;
  return d;
}

std::optional<int> minutesOf(const std::string& t, bool endOfDayAllowed) {
  if (t.size() != 4 || !allDigits(t)) return std::nullopt;
  const int h = number(t, 0, 2), m = number(t, 2, 2);
  if (endOfDayAllowed && h == 24 && m == 0) return 1440;
  if (h > 23 || m > 59) return std::nullopt;
  return h * 60 + m;
}

std::string hhmm(int minutes) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d%02d", minutes / 60, minutes % 60);
  return buf;
}

std::optional<RowEvent> eventOfRow(const std::string& date, const std::string& start,
                                   const std::string& end) {
  const auto d = dateOfKey(date);
  const auto s = minutesOf(start, false);
  const auto e = minutesOf(end, true);
  if (!d || !s || !e || *e < *s) return std::nullopt;
  return RowEvent{*d, *s == 0 && *e == 1440, *s, *e};
}

std::vector<DayRow> rowsOfSpan(LocalTime start, LocalTime end) {
  if (end.minutes == 0 && sys_days{end.date} > sys_days{start.date}) {
    end = {year_month_day{sys_days{end.date} - days{1}}, 1440};
  }
  return splitOverDays(start.date, hhmm(start.minutes), end.date, hhmm(end.minutes));
}

std::vector<DayRow> rowsOfDays(year_month_day first, year_month_day endExclusive) {
  const sys_days last = std::max(sys_days{first}, sys_days{endExclusive} - days{1});
  return splitOverDays(first, "0000", year_month_day{last}, "2400");
}

std::string flagOf(const char* property) {
  const std::string f = property ? property : "";
  return f.size() == 1 && f[0] >= '1' && f[0] <= '4' ? f : "1";
}

std::string notesOf(const char* description) {
  return description && *description ? std::string(description) : std::string(kNoNotes);
}

}  // namespace hinoteku::ical

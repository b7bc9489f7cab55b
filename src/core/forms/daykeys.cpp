#include "forms/daykeys.h"

#include "calendar/textforms.h"

namespace hinoteku {

namespace {

using namespace std::chrono;

bool titled(year_month month) {
  const int y = int(month.year());
  return month.ok() && y >= kFirstTitleYear && y <= kLastTitleYear;
}

// Both panels can show the month on the left and the one after it.
bool showable(year_month left) { return titled(left) && nextMonth(left).has_value(); }

// The same day number in another month, or that month's last day.
year_month_day sameDayIn(year_month month, day d) {
  const day last = (month / std::chrono::last).day();
  return month / (d > last ? last : d);
}

DaySelection moveByDays(const DaySelection& from, int count) {
  const year_month_day to{sys_days{from.selected} + days{count}};
  const year_month month = to.year() / to.month();
  if (!titled(month)) return from;
  const year_month right = from.left + months{1};
  if (month == from.left || month == right) return {to, from.left};
  // One month further on either side slides the panels by one, as >> and <<
  // do; a day further away, which only a selection out of sight can reach,
  // goes to the left panel.
  year_month left = month;
  if (month == right + months{1}) left = right;
  if (!showable(left)) left = month - months{1};
  if (!showable(left)) return from;
  return {to, left};
}

DaySelection moveByMonth(const DaySelection& from, int count) {
  DaySelection to = from;
  if (const year_month left = from.left + months{count}; showable(left)) to.left = left;
  const year_month month = from.selected.year() / from.selected.month() + months{count};
  if (titled(month)) to.selected = sameDayIn(month, from.selected.day());
  return to;
}

}  // namespace

DaySelection moveSelection(const DaySelection& from, DayKey key, year_month_day today) {
  if (!from.selected.ok() || !showable(from.left)) {
    if (key != DayKey::Home) return from;
  }
  switch (key) {
    case DayKey::Left: return moveByDays(from, -1);
    case DayKey::Right: return moveByDays(from, 1);
    case DayKey::Up: return moveByDays(from, -7);
    case DayKey::Down: return moveByDays(from, 7);
    case DayKey::PageUp: return moveByMonth(from, -1);
    case DayKey::PageDown: return moveByMonth(from, 1);
    case DayKey::Home: {
      const year_month month = today.year() / today.month();
      if (!today.ok() || !showable(month)) return from;
      return {today, month};
    }
  }
  return from;
}

}  // namespace hinoteku

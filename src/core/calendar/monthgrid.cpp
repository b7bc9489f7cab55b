#include "calendar/monthgrid.h"

#include "calendar/holidays.h"

namespace hinoteku {

namespace {

using namespace std::chrono;

// Characters 7 and 8 of a date key are its day; anything else is not a day.
int dayOfKey(const std::string& key) {
  if (key.size() < 8) return -1;
  const char a = key[6], b = key[7];
  if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
  return (a - '0') * 10 + (b - '0');
}

unsigned firstWeekday(year_month month) {
  return weekday{sys_days{month / 1}}.c_encoding();
}

}  // namespace

int cellOfDay(year_month month, unsigned day) {
  const int cell = int(firstWeekday(month) + day) - 1;
  return cell >= 0 && cell < kCellsPerPanel ? cell : -1;
}

PanelCells monthCells(year_month month, year_month_day today, const PanelColours& colours,
                      const std::vector<std::string>& datesWithEntries) {
  PanelCells cells;
  for (int i = 0; i < kCellsPerPanel; ++i) {
    CellLook& c = cells[i];
    c.back = colours.background;
    switch (i % 7) {
      case 0: c.fore = Colour(Colour::kRed); break;
      case 6: c.fore = Colour(Colour::kBlue); break;
      default: c.fore = Colour(Colour::kButtonText); break;
    }
  }
  if (!month.ok()) return cells;

  // A stored day past the month's end still marks the cell where it would
  // fall, as the month's own days do.
  for (const std::string& key : datesWithEntries) {
    const int day = dayOfKey(key);
    if (day < 1) continue;
    if (const int cell = cellOfDay(month, unsigned(day)); cell >= 0) {
      cells[cell].back = colours.scheduled;
      cells[cell].hasEntries = true;
    }
  }

  // Holidays turn red over the weekend colours.
  for (const Holiday& h : japaneseHolidaysWithNames(int(month.year()))) {
    if (h.date.month() != month.month()) continue;
    CellLook& cell = cells[cellOfDay(month, unsigned(h.date.day()))];
    cell.fore = Colour(Colour::kRed);
    cell.holiday = h.name;
  }

  const unsigned days = unsigned((month / last).day());
  for (unsigned d = 1; d <= days; ++d) {
    CellLook& cell = cells[cellOfDay(month, d)];
    cell.caption = std::to_string(d);
    cell.day = d;
  }

  // A today that is no real date marks nothing.
  if (today.ok() && today.year() == month.year() && today.month() == month.month()) {
    if (const int cell = cellOfDay(month, unsigned(today.day())); cell >= 0) {
      cells[cell].isToday = true;
      if (colours.today != Colour(Colour::kButtonFace)) cells[cell].back = colours.today;
    }
  }
  return cells;
}

}  // namespace hinoteku

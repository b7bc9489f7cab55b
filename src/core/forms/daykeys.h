#pragma once

#include <chrono>

namespace hinoteku {

// The keys that move the main window's selected day.
enum class DayKey { Left, Right, Up, Down, PageUp, PageDown, Home };

// The selected (listed) day and the months the two panels show.
struct DaySelection {
  std::chrono::year_month_day selected;
  std::chrono::year_month left;  // the right panel shows the month after it
  bool operator==(const DaySelection&) const = default;
};

// Where a key takes the selection. ← → move a day and ↑ ↓ a week; a day
// past the months shown brings the next or previous month in, as >> and <<
// do. PageUp and PageDown are << and >>: the selection keeps its day number,
// or the month's last day. Home is ■ with today selected. A move past the
// years a title can show changes nothing.
DaySelection moveSelection(const DaySelection& from, DayKey key,
                           std::chrono::year_month_day today);

}  // namespace hinoteku

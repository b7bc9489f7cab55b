#pragma once

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "colour/colour.h"

namespace hinoteku {

// How one day cell of a calendar panel looks.
struct CellLook {
  std::string caption;  // the day number, or empty
  unsigned day = 0;     // the day of the month the cell shows; 0 for none
  Colour fore{Colour::kButtonText};
  Colour back{Colour::kButtonFace};
  bool bold = false;
  int fontSize = 12;
  // What the colours say, whatever colours are chosen: the holiday's name
  // (empty on other days), stored entries on the day, and today.
  std::string_view holiday;
  bool hasEntries = false;
  bool isToday = false;
  bool operator==(const CellLook&) const = default;
};

// The three colour settings a panel uses; a missing one is button face.
struct PanelColours {
  Colour background{Colour::kButtonFace};  // chcl7
  Colour scheduled{Colour::kButtonFace};   // chcl6
  Colour today{Colour::kButtonFace};       // chcl5; button face means "not marked"
};

inline constexpr int kCellsPerPanel = 42;
using PanelCells = std::array<CellLook, kCellsPerPanel>;

// The 42 cells of one month: six weeks of seven days, Sunday first.
// datesWithEntries are stored 日付 texts of that month (YYYYMMDD); a text
// that is not one is passed over.
PanelCells monthCells(std::chrono::year_month month, std::chrono::year_month_day today,
                      const PanelColours& colours,
                      const std::vector<std::string>& datesWithEntries);

// The panel cell (0 to 41) that holds the day, or -1.
int cellOfDay(std::chrono::year_month month, unsigned day);

}  // namespace hinoteku

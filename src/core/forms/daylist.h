#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "store/settings.h"
#include "store/schedule.h"
#include "colour/colour.h"

namespace hinoteku {

// One data row of the day list.
struct ListRow {
  QString time;                // "10:00～12:30"
  QString text;                // the entry's text
  std::optional<Colour> fore;  // the flag's colour; nothing keeps the list's default
  std::int64_t id = 0;         // the stored entry's ID
  bool operator==(const ListRow&) const = default;
};

// The most of an entry's text, in UTF-8 bytes, that the list hands to its
// cell: far more than the widest cell shows.
inline constexpr std::size_t kListedTextBytes = 1024;

// What the list's cell gets of an entry's text: all of it, or its first
// kListedTextBytes bytes cut at a character's start.
QString listedText(const std::string& text);

// The list rows of one day's stored entries, in the order given. A flag that
// is not 1 to 4, or whose colour is not set, keeps the default colour.
std::vector<ListRow> dayListRows(const std::vector<StoredEntry>& entries,
                                 const TextColours& colours);

// The colour of a stored flag.
std::optional<Colour> flagColour(const std::string& flag, const TextColours& colours);

// A row's tooltip: the whole text, which the cell may cut, and the 備考 under
// it; the single space stored for no 備考 shows nothing.
QString rowToolTip(const StoredEntry& entry);

}  // namespace hinoteku

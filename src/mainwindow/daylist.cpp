/*
 * Turns stored entries into list rows, in the order given, each carrying the entry's id as text.
 */
#include "mainwindow/daylist.h"

#include "calendar/textforms.h"

namespace hinoteku {

std::optional<Colour> flagColour(const std::string& flag, const TextColours& colours) {
  // "1" to "4" give indexes 0 to 3; an empty flag, "5" or "12" gives no colour.
  if (flag.size() != 1 || flag[0] < '1' || flag[0] > '4') return std::nullopt;
  return colours[std::size_t(flag[0] - '1')];
}

std::vector<ListRow> dayListRows(const std::vector<StoredEntry>& entries,
                                 const TextColours& colours) {
  std::vector<ListRow> rows;
  rows.reserve(entries.size());
  for (const StoredEntry& e : entries) {
    rows.push_back({timeRangeText(e.start, e.end), QString::fromUtf8(e.text),
                    flagColour(e.flag, colours), QString::number(e.id)});
  }
  return rows;
}

}  // namespace hinoteku

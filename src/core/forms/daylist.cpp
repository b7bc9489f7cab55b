/*
 * Prepares a day's stored entries for display in the list. Each entry becomes one row holding its
 * time range, shortened text, flag colour and ID, while the tooltip is built separately from the
 * full text.
 */
#include "forms/daylist.h"

#include <algorithm>

#include "calendar/textforms.h"
#include "entry/entry.h"

namespace hinoteku {

std::optional<Colour> flagColour(const std::string& flag, const TextColours& colours) {
  const std::optional<int> index = flagIndex(flag);
  if (!index) return std::nullopt;
  return colours[std::size_t(*index)];
}

QString listedText(const std::string& text) {
  // Decoding and laying out a megabyte would take seconds for a cell that
  // shows a line; the cut never splits a character.
  std::size_t end = std::min(text.size(), kListedTextBytes);
  // Bytes of the form 10xxxxxx continue a character. If a three-byte character starts at byte
  // 1023, the cut moves back from 1024 to 1023 and drops it whole.
  if (end < text.size()) {
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  }
  return QString::fromUtf8(text.data(), qsizetype(end));
}

std::vector<ListRow> dayListRows(const std::vector<StoredEntry>& entries,
                                 const TextColours& colours) {
  std::vector<ListRow> rows;
  rows.reserve(entries.size());
  for (const StoredEntry& e : entries) {
    rows.push_back({timeRangeText(e.start, e.end), listedText(e.text),
                    flagColour(e.flag, colours), e.id});
  }
  return rows;
}

QString rowToolTip(const StoredEntry& entry) {
  const QString text = QString::fromUtf8(entry.text);
  // Trimming reduces notes of spaces alone to nothing, so no blank second line appears.
  const QString notes = QString::fromUtf8(entry.notes).trimmed();
  return notes.isEmpty() ? text : text + QStringLiteral("\n") + notes;
}

}  // namespace hinoteku

/*
 * Converts colours between decimal text, a signed 32-bit value and QColor. The value holds either
 * red, green and blue bytes or a system colour index, which is resolved against a palette only in
 * toQColor(). Text that is not exactly one number in range gives nothing.
 */
#include "toolkit/colour.h"

#include <QColor>
#include <QPalette>

#include <charconv>
#include <limits>

namespace hinoteku {

namespace {

// The system colours that the program can meet, by their index.
QPalette::ColorRole roleOf(std::uint32_t index) {
  switch (index) {
    case 0x05: return QPalette::Base;        // window
    case 0x06: return QPalette::Mid;         // window frame
    case 0x08: return QPalette::Text;        // window text
    case 0x0D: return QPalette::Highlight;
    case 0x0E: return QPalette::HighlightedText;
    case 0x0F: return QPalette::Button;      // button face
    case 0x10: return QPalette::Dark;        // button shadow
    case 0x11: return QPalette::PlaceholderText;  // grey text
    case 0x12: return QPalette::ButtonText;
    case 0x14: return QPalette::Light;       // button highlight
    case 0x17: return QPalette::ToolTipText;
    case 0x18: return QPalette::ToolTipBase;
    // An index not listed above is drawn in the window's text colour.
    default: return QPalette::WindowText;
  }
}

}  // namespace

std::optional<Colour> Colour::fromText(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // from_chars takes a minus but no plus, so the plus is dropped here; "+-5" must be refused or it
  // would read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  long long v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  // Parsed wider than stored, so 2147483648 is refused here, not wrapped to a negative value.
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return Colour(static_cast<std::int32_t>(v));
}

std::string Colour::text() const { return std::to_string(value_); }

QColor Colour::toQColor(const QPalette& palette) const {
  const auto bits = static_cast<std::uint32_t>(value_);
  if (isSystem()) return palette.color(QPalette::Active, roleOf(bits & 0xff));
  // Red is the lowest byte: 16711680 (0xFF0000) is pure blue.
  return QColor(int(bits & 0xff), int((bits >> 8) & 0xff), int((bits >> 16) & 0xff));
}

Colour Colour::fromQColor(const QColor& colour) {
  return rgb(colour.red(), colour.green(), colour.blue());
}

}  // namespace hinoteku

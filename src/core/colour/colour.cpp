#include "colour/colour.h"

#include <QColor>
#include <QPalette>

#include <array>
#include <charconv>
#include <limits>

namespace hinoteku {

namespace {

// The Windows system colours by index (COLOR_SCROLLBAR = 0 to COLOR_MENUBAR =
// 30) and the palette role nearest to each; 25 names no colour.
constexpr int kNoRole = -1;
constexpr std::array<int, 31> kRoleOfIndex = {
    QPalette::Button,           // 0 scroll bar
    QPalette::Dark,             // 1 desktop
    QPalette::Highlight,        // 2 active caption
    QPalette::Mid,              // 3 inactive caption
    QPalette::Window,           // 4 menu
    QPalette::Base,             // 5 window
    QPalette::Mid,              // 6 window frame
    QPalette::WindowText,       // 7 menu text
    QPalette::Text,             // 8 window text
    QPalette::HighlightedText,  // 9 caption text
    QPalette::Button,           // 10 active border
    QPalette::Button,           // 11 inactive border
    QPalette::Mid,              // 12 application workspace
    QPalette::Highlight,        // 13 highlight
    QPalette::HighlightedText,  // 14 highlighted text
    QPalette::Button,           // 15 button face
    QPalette::Dark,             // 16 button shadow
    QPalette::PlaceholderText,  // 17 grey text
    QPalette::ButtonText,       // 18 button text
    QPalette::WindowText,       // 19 inactive caption text
    QPalette::Light,            // 20 button highlight
    QPalette::Shadow,           // 21 3D dark shadow
    QPalette::Midlight,         // 22 3D light
    QPalette::ToolTipText,      // 23 info text
    QPalette::ToolTipBase,      // 24 info background
    kNoRole,                    // 25
    QPalette::Link,             // 26 hot-tracked item
    QPalette::Highlight,        // 27 active caption gradient
    QPalette::Mid,              // 28 inactive caption gradient
    QPalette::Highlight,        // 29 menu highlight
    QPalette::Window,           // 30 menu bar
};

int roleOf(std::uint32_t index) {
  return index < kRoleOfIndex.size() ? kRoleOfIndex[index] : kNoRole;
}

}  // namespace

std::optional<Colour> Colour::fromText(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  long long v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return Colour(static_cast<std::int32_t>(v));
}

bool Colour::isKnown() const {
  return !isSystem() || roleOf(static_cast<std::uint32_t>(value_) & 0x7fffffff) != kNoRole;
}

std::string Colour::text() const { return std::to_string(value_); }

QColor Colour::toQColor(const QPalette& palette) const {
  const auto bits = static_cast<std::uint32_t>(value_);
  if (isSystem()) {
    const int role = roleOf(bits & 0x7fffffff);
    // No system colour of that index: "no colour", the button face.
    return palette.color(QPalette::Active,
                         QPalette::ColorRole(role != kNoRole ? role : QPalette::Button));
  }
  return QColor(int(bits & 0xff), int((bits >> 8) & 0xff), int((bits >> 16) & 0xff));
}

Colour Colour::fromQColor(const QColor& colour) {
  return rgb(colour.red(), colour.green(), colour.blue());
}

bool setTextAndBackground(QPalette& palette, const QColor& fore, const QColor& back) {
  if (palette.color(QPalette::WindowText) == fore && palette.color(QPalette::Window) == back) {
    return false;
  }
  palette.setColor(QPalette::WindowText, fore);
  palette.setColor(QPalette::Window, back);
  return true;
}

}  // namespace hinoteku

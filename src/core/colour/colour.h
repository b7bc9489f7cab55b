#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class QColor;
class QPalette;

namespace hinoteku {

// A colour as the settings store it: a signed 32-bit number, 0x00BBGGRR for
// a fixed colour and 0x80000000 plus an index for a system colour. Nothing
// else in the program knows the byte order.
class Colour {
 public:
  static constexpr std::int32_t kButtonFace = static_cast<std::int32_t>(0x8000000F);
  static constexpr std::int32_t kButtonText = static_cast<std::int32_t>(0x80000012);
  static constexpr std::int32_t kRed = 0x0000FF;
  static constexpr std::int32_t kBlue = 0xFF0000;
  static constexpr std::int32_t kLightGrey = 0xE0E0E0;

  constexpr explicit Colour(std::int32_t value = kButtonText) : value_(value) {}
  static constexpr Colour rgb(int r, int g, int b) {
    return Colour(static_cast<std::int32_t>((r & 0xff) | (g & 0xff) << 8 | (b & 0xff) << 16));
  }

  constexpr std::int32_t value() const { return value_; }
  constexpr bool isSystem() const { return value_ < 0; }
  // A fixed colour, or one of the system colours Windows has (indices 0 to
  // 30); anything else names no colour the screen can show.
  bool isKnown() const;
  constexpr bool operator==(const Colour&) const = default;

  // The stored decimal text; nothing when it is not a whole number that fits.
  static std::optional<Colour> fromText(std::string_view text);
  std::string text() const;

  // System colours take the palette's colour of the same role.
  QColor toQColor(const QPalette& palette) const;
  static Colour fromQColor(const QColor& colour);

 private:
  std::int32_t value_;
};

// Sets a palette's text (WindowText) and background (Window) colours in
// every group; false when it held them already, so nothing needs repainting.
bool setTextAndBackground(QPalette& palette, const QColor& fore, const QColor& back);

}  // namespace hinoteku

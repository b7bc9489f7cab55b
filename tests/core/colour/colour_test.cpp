#include "colour/colour.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QPalette>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

namespace hinoteku {

namespace {

struct TextCase {
  const char* text;
  std::optional<std::int32_t> value;  // nothing: the text is not a stored colour
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ColourFromText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ColourFromText, ReadsOnlyWholeNumbersThatFitInThirtyTwoBits) {
  const TextCase& c = GetParam();
  const std::optional<Colour> got = Colour::fromText(c.text);
  if (c.value) {
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->value(), *c.value);
  } else {
    EXPECT_FALSE(got.has_value()) << "read as " << got->value();
  }
}

INSTANTIATE_TEST_SUITE_P(
    StoredTexts, ColourFromText,
    ::testing::Values(
        // What the program itself writes.
        TextCase{"-2147483633", std::int32_t(0x8000000F)},  // button face, "no colour"
        TextCase{"-2147483630", std::int32_t(0x80000012)},  // button text
        TextCase{"255", 0x0000FF}, TextCase{"16711680", 0xFF0000}, TextCase{"0", 0},
        TextCase{"14737632", 0xE0E0E0},
        // The ends of the range.
        TextCase{"2147483647", std::numeric_limits<std::int32_t>::max()},
        TextCase{"-2147483648", std::numeric_limits<std::int32_t>::min()},
        // Texts a person may have typed into the file.
        TextCase{" 255 ", 255}, TextCase{"\t255\t", 255}, TextCase{"+1", 1},
        // Out of range, or not a whole number.
        TextCase{"2147483648", std::nullopt}, TextCase{"-2147483649", std::nullopt},
        TextCase{"99999999999999999999", std::nullopt}, TextCase{"abc", std::nullopt},
        TextCase{"", std::nullopt}, TextCase{"   ", std::nullopt}, TextCase{"+", std::nullopt},
        TextCase{"-", std::nullopt}, TextCase{"1.5", std::nullopt},
        TextCase{"255abc", std::nullopt}, TextCase{"0x10", std::nullopt},
        TextCase{"1 2", std::nullopt}, TextCase{"- 1", std::nullopt},
        TextCase{"+-1", std::nullopt}, TextCase{"++1", std::nullopt},
        TextCase{"２５５", std::nullopt}));

TEST(ColourText, ReadsBackEveryValueItWrites) {
  for (const std::int32_t v :
       {std::int32_t(0x8000000F), std::int32_t(0x80000012), 0, 255, 0xFF0000, 0x563412, -1,
        std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()}) {
    SCOPED_TRACE(v);
    const Colour c(v);
    const std::optional<Colour> back = Colour::fromText(c.text());
    ASSERT_TRUE(back.has_value()) << c.text();
    EXPECT_EQ(back->value(), v);
  }
  // The text is the signed decimal the settings hold, not the unsigned bits.
  EXPECT_EQ(Colour(Colour::kButtonFace).text(), "-2147483633");
  EXPECT_EQ(Colour(Colour::kButtonText).text(), "-2147483630");
}

TEST(ColourOnScreen, FixedColoursKeepRedInTheLowByte) {
  const QPalette palette;
  struct Case {
    std::int32_t value;
    QColor shown;
  };
  for (const Case& c : {Case{0x0000FF, QColor(255, 0, 0)}, Case{0x00FF00, QColor(0, 255, 0)},
                        Case{0xFF0000, QColor(0, 0, 255)}, Case{0x563412, QColor(0x12, 0x34, 0x56)},
                        Case{0xE0E0E0, QColor(0xE0, 0xE0, 0xE0)}, Case{0, QColor(0, 0, 0)}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Colour(c.value).toQColor(palette).rgb(), c.shown.rgb());
    EXPECT_EQ(Colour::fromQColor(c.shown).value(), c.value);
  }
  EXPECT_EQ(Colour::rgb(0x12, 0x34, 0x56).value(), 0x563412);
}

TEST(ColourOnScreen, FromScreenDropsTheAlpha) {
  EXPECT_EQ(Colour::fromQColor(QColor(0x12, 0x34, 0x56, 0x80)).value(), 0x563412);
  // A chosen colour is always a fixed one, never read as a system colour.
  EXPECT_FALSE(Colour::fromQColor(QColor(255, 255, 255)).isSystem());
}

TEST(ColourOnScreen, SystemColoursComeFromThePalette) {
  // Colours no style would pick, so the palette is the only place they can come from.
  QPalette palette;
  palette.setColor(QPalette::Button, QColor(0x21, 0x43, 0x65));
  palette.setColor(QPalette::ButtonText, QColor(0x87, 0xA9, 0xCB));
  palette.setColor(QPalette::Window, QColor(1, 2, 3));
  palette.setColor(QPalette::WindowText, QColor(4, 5, 6));

  EXPECT_TRUE(Colour(Colour::kButtonFace).isSystem());
  EXPECT_EQ(Colour(Colour::kButtonFace).toQColor(palette).rgb(), QColor(0x21, 0x43, 0x65).rgb());
  EXPECT_EQ(Colour(Colour::kButtonText).toQColor(palette).rgb(), QColor(0x87, 0xA9, 0xCB).rgb());

  // The same numbers as fixed colours are not looked up.
  EXPECT_FALSE(Colour(0x0F).isSystem());
  EXPECT_EQ(Colour(0x0F).toQColor(palette).rgb(), QColor(0x0F, 0, 0).rgb());
}

TEST(ColourOnScreen, EverySystemColourTakesItsOwnRole) {
  // Each role its own colour, so the test sees which role was read.
  QPalette palette;
  for (int r = 0; r < QPalette::NColorRoles; ++r) {
    palette.setColor(QPalette::ColorRole(r), QColor(10 + r, 100, 200));
  }
  auto of = [&](QPalette::ColorRole role) { return palette.color(role).rgb(); };
  const struct {
    std::uint32_t index;
    QPalette::ColorRole role;
  } cases[] = {
      {0, QPalette::Button},  // scroll bar: grey, not black
      {1, QPalette::Dark},
      {2, QPalette::Highlight},
      {4, QPalette::Window},
      {5, QPalette::Base},
      {7, QPalette::WindowText},
      {8, QPalette::Text},
      {9, QPalette::HighlightedText},
      {12, QPalette::Mid},
      {13, QPalette::Highlight},
      {15, QPalette::Button},
      {16, QPalette::Dark},
      {17, QPalette::PlaceholderText},
      {18, QPalette::ButtonText},
      {20, QPalette::Light},
      {21, QPalette::Shadow},
      {22, QPalette::Midlight},
      {23, QPalette::ToolTipText},
      {24, QPalette::ToolTipBase},
      {26, QPalette::Link},
      {30, QPalette::Window},
  };
  for (const auto& c : cases) {
    const Colour colour(static_cast<std::int32_t>(0x80000000u + c.index));
    EXPECT_TRUE(colour.isKnown()) << c.index;
    EXPECT_EQ(colour.toQColor(palette).rgb(), of(c.role)) << c.index;
  }
  for (std::uint32_t index = 0; index <= 30; ++index) {
    if (index == 25) continue;
    EXPECT_TRUE(Colour(static_cast<std::int32_t>(0x80000000u + index)).isKnown()) << index;
  }
  // Indices Windows does not have.
  for (std::uint32_t bits : {0x80000019u, 0x8000001Fu, 0x80000105u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(Colour(static_cast<std::int32_t>(bits)).isKnown()) << std::hex << bits;
  }
  EXPECT_TRUE(Colour(0x123456).isKnown());
}

}  // namespace
}  // namespace hinoteku

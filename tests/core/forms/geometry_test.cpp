/*
 * Checks the arithmetic behind a window's size and place: lengths kept as text in twips, a least
 * height, and the move that brings a frame onto a screen. The functions work on plain numbers and
 * rectangles, so made-up screens stand in for real displays.
 */
#include "forms/geometry.h"

#include <gtest/gtest.h>

namespace hinoteku {
namespace {

// Blanks around a number are ignored and a negative length is kept. A text that is a number to a
// parser but useless as a length, such as 1e30 or nan, gives nullopt just like a missing setting.
TEST(Geometry, StoredLengthsReadBack) {
  const struct {
    std::optional<std::string> stored;
    std::optional<double> twips;
  } cases[] = {
      {"1200", 1200.0}, {"1234.5", 1234.5}, {" 90 ", 90.0}, {"-120", -120.0},
      {std::nullopt, std::nullopt}, {"", std::nullopt}, {"abc", std::nullopt},
      {"1e30", std::nullopt}, {"nan", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(twipsOfSetting(c.stored), c.twips) << c.stored.value_or("(missing)");
  }
  EXPECT_EQ(settingOfTwips(3645), "3645");
  EXPECT_EQ(settingOfTwips(1234.5), "1234.5");
}

TEST(Geometry, HeightNeverGoesBelowTheMinimum) {
  EXPECT_EQ(ruledHeight(1000), kFormMinHeightTwips);
  EXPECT_EQ(ruledHeight(5000), 5000);
  // The grid gets the height less 2760 twips, so 5000 leaves 2240. The 885 here is tied to
  // kFormMinHeightTwips and has to change with it.
  EXPECT_EQ(gridHeight(kFormMinHeightTwips), 885);
  EXPECT_EQ(gridHeight(5000), 5000 - 2760);
}

// The screen with the largest overlap wins. A frame at x 1750, 433 wide, has 170 pixels on the
// primary and 263 on the second, so it moves right to 1920. At x 1600 it has 320 on the primary,
// so it moves left to 1920 - 433 = 1487.
TEST(Geometry, WindowIsBroughtWholeOntoTheScreenThatHoldsMostOfIt) {
  // Also the third argument below, where it is the fallback for a frame that touches no screen or
  // comes with an empty list: such a frame goes to its top left corner.
  const QRect primary(0, 0, 1920, 1080);
  const QRect second(1920, 0, 1280, 1024);
  const QList<QRect> both{primary, second};
  // A second screen to the left of the primary, as a laptop beside a monitor.
  const QRect left(-1366, 312, 1366, 768);
  const struct {
    const char* name;
    QRect frame;
    QList<QRect> screens;
    QRect fitted;
  } cases[] = {
      {"whole on the primary", {100, 100, 433, 243}, both, {100, 100, 433, 243}},
      {"whole on the second screen", {2000, 50, 433, 243}, both, {2000, 50, 433, 243}},
      {"in the corner, touching both edges", {1487, 837, 433, 243}, both, {1487, 837, 433, 243}},
      {"second screen removed", {2000, 50, 433, 243}, {primary}, {0, 0, 433, 243}},
      {"title bar above every screen", {100, -200, 433, 243}, both, {100, 0, 433, 243}},
      {"hanging off the left edge", {-400, 10, 433, 243}, both, {0, 10, 433, 243}},
      {"only a sliver left", {1910, 1070, 433, 243}, {primary}, {1487, 837, 433, 243}},
      {"bottom below the screen", {100, 900, 433, 243}, both, {100, 837, 433, 243}},
      {"across two screens, most on the second", {1750, 100, 433, 243}, both,
       {1920, 100, 433, 243}},
      {"across two screens, most on the primary", {1600, 100, 433, 243}, both,
       {1487, 100, 433, 243}},
      // s2h 999999: taller than any screen, shortened to the screen it starts on.
      {"far too tall", {100, 100, 433, 32767}, both, {100, 0, 433, 1080}},
      {"far too tall on the second screen", {2100, 500, 433, 32767}, both,
       {2100, 0, 433, 1024}},
      {"screen with its origin left of the primary", {-1300, 200, 433, 500},
       {primary, left}, {-1300, 312, 433, 500}},
      {"on no screen at all", {50000, 50000, 433, 243}, both, {0, 0, 433, 243}},
      {"no screens known", {50000, 50000, 433, 243}, {}, {0, 0, 433, 243}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fitOnScreens(c.frame, c.screens, primary), c.fitted) << c.name;
  }
  // Without any screen nothing is known, and the window stays where it was put.
  EXPECT_EQ(fitOnScreens({5, 5, 433, 243}, {}, QRect()), QRect(5, 5, 433, 243));
}

}  // namespace
}  // namespace hinoteku

/*
 * Checks the window's geometry rules: lengths kept as text in twips, the form's minimum height and
 * the grid's share of it, and where a window may be placed on the screens present.
 */
#include "mainwindow/geometry.h"

#include <gtest/gtest.h>

namespace hinoteku {
namespace {

// A missing setting and an unreadable one both give no value, and so do nan and 1e30, though they
// parse as doubles.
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
  EXPECT_EQ(gridHeight(kFormMinHeightTwips), 885);
  EXPECT_EQ(gridHeight(5000), 5000 - 2760);
}

// At x = -400 a 433 wide title bar still shows 33 pixels and stays; at (1910, 1070) only 10 by 10
// remain, so the window goes to the primary's corner.
TEST(Geometry, WindowStaysWhereSomeOfItsTitleBarCanBeGrabbed) {
  const QRect primary(0, 0, 1920, 1080);
  const QRect second(1920, 0, 1280, 1024);
  const QList<QRect> both{primary, second};
  const struct {
    const char* name;
    QPoint wanted;
    QList<QRect> screens;
    QPoint placed;
  } cases[] = {
      {"on the primary", {100, 100}, both, {100, 100}},
      {"on the second screen", {2000, 50}, both, {2000, 50}},
      {"second screen removed", {2000, 50}, {primary}, {0, 0}},
      {"title bar above every screen", {100, -200}, both, {0, 0}},
      {"hanging off the left edge", {-400, 10}, both, {-400, 10}},
      {"only a sliver left", {1910, 1070}, {primary}, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(placeOnScreens(c.wanted, 433, 30, c.screens, primary), c.placed) << c.name;
  }
}

}  // namespace
}  // namespace hinoteku

/*
 * Runs moveSelection, which turns a key press into a newly selected day and the month for the left
 * panel, through a table of calendar cases. Two neighbouring months are in view, so a row states
 * the start day, the left month and the key, and then the day and left month that must come out.
 * The table drives one parameterised test with a fixed today. A separate test feeds the result of
 * one call into the next, as two key presses in a row would.
 */
#include "forms/daykeys.h"

#include <gtest/gtest.h>

#include <ostream>

namespace hinoteku {
namespace {

using namespace std::chrono;

// Passed in instead of read from the clock, so the results are the same on whatever day the tests
// run. It lies far from the dates in the other rows: a key that used today by mistake would miss
// its expected day by years.
constexpr year_month_day kToday = 2027y / January / 11d;

// One key press: the state before it, the key, and the state after it. The right panel is not
// stored, since it is the month after left. With left at April 2004, a selected day in April or
// May is therefore in view.
struct KeyCase {
  // Also becomes the test's name through the lambda at the end of the table, so it must be unique
  // there and hold nothing but letters, digits and underscores, as GoogleTest demands.
  const char* name;
  year_month_day selected;
  // Need not show the selected day: RightFromASelectionOutOfSight selects 6 April 2004 while the
  // panels stand at January 2010.
  year_month left;
  DayKey key;
  year_month_day expectedSelected;
  year_month expectedLeft;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// KeyCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class MoveSelection : public testing::TestWithParam<KeyCase> {};

TEST_P(MoveSelection, ReachesTheDayAndShowsItsMonths) {
  const KeyCase& c = GetParam();
  const DaySelection to = moveSelection({c.selected, c.left}, c.key, kToday);
  // Day and month are checked apart and without stopping, so a failure tells a wrong step from a
  // wrong slide of the panels.
  EXPECT_EQ(to.selected, c.expectedSelected);
  EXPECT_EQ(to.left, c.expectedLeft);
}

// The left month before many of the moves; kMay2004 is the left month after a slide forward by
// one.
constexpr year_month kApr2004 = 2004y / April;
constexpr year_month kMay2004 = 2004y / May;

// Down adds seven days: 28 April gives 5 May, which the right panel already shows, so left stays
// April; 27 May gives 3 June, so left becomes May. At the limits a key that would leave years 1 to
// 9999 changes nothing: 25 December 9999 plus seven days is too far, while 8 January of year 1
// less seven is just the first day. Left stops at November 9999, as December then fills the right
// panel. A page key there can still move the selection: 30 November becomes 30 December although
// the panels cannot slide.
INSTANTIATE_TEST_SUITE_P(
    Keys, MoveSelection,
    testing::Values(
        // A day and a week inside the panels, from either one into the other.
        KeyCase{"RightInTheLeftPanel", 2004y / April / 6d, kApr2004,
                DayKey::Right, 2004y / April / 7d, kApr2004},
        KeyCase{"RightAcrossTheLeftMonthsEnd", 2004y / April / 30d, kApr2004,
                DayKey::Right, 2004y / May / 1d, kApr2004},
        KeyCase{"LeftFromTheRightPanelBack", 2004y / May / 1d, kApr2004,
                DayKey::Left, 2004y / April / 30d, kApr2004},
        KeyCase{"DownIntoTheRightPanel", 2004y / April / 28d, kApr2004,
                DayKey::Down, 2004y / May / 5d, kApr2004},
        KeyCase{"UpIntoTheLeftPanel", 2004y / May / 3d, kApr2004,
                DayKey::Up, 2004y / April / 26d, kApr2004},
        KeyCase{"UpInTheRightPanel", 2004y / May / 31d, kApr2004,
                DayKey::Up, 2004y / May / 24d, kApr2004},
        // Past the months shown the panels slide by one month, as >> and << do.
        KeyCase{"RightPastTheRightPanel", 2004y / May / 31d, kApr2004,
                DayKey::Right, 2004y / June / 1d, kMay2004},
        KeyCase{"DownPastTheRightPanel", 2004y / May / 27d, kApr2004,
                DayKey::Down, 2004y / June / 3d, kMay2004},
        KeyCase{"LeftBeforeTheLeftPanel", 2004y / April / 1d, kApr2004,
                DayKey::Left, 2004y / March / 31d, 2004y / March},
        KeyCase{"UpBeforeTheLeftPanel", 2004y / April / 3d, kApr2004,
                DayKey::Up, 2004y / March / 27d, 2004y / March},
        KeyCase{"DownAcrossTheYearEnd", 2004y / December / 28d, 2004y / November,
                DayKey::Down, 2005y / January / 4d, 2004y / December},
        KeyCase{"RightAcrossTheYearEndInView", 2004y / December / 31d, 2004y / December,
                DayKey::Right, 2005y / January / 1d, 2004y / December},
        KeyCase{"UpAcrossTheYearEnd", 2005y / January / 3d, 2005y / January,
                DayKey::Up, 2004y / December / 27d, 2004y / December},
        KeyCase{"RightOntoTheLeapDay", 2004y / February / 28d, 2004y / February,
                DayKey::Right, 2004y / February / 29d, 2004y / February},
        KeyCase{"RightPast28FebruaryIn2100", 2100y / February / 28d, 2100y / February,
                DayKey::Right, 2100y / March / 1d, 2100y / February},
        // A selection out of sight (the panels were moved by the buttons)
        // brings its own months back.
        KeyCase{"RightFromASelectionOutOfSight", 2004y / April / 6d, 2010y / January,
                DayKey::Right, 2004y / April / 7d, kApr2004},
        KeyCase{"LeftFromOutOfSightInto9999", 9999y / December / 30d, 2000y / January,
                DayKey::Left, 9999y / December / 29d, 9999y / November},
        // The first and the last days a title can show.
        KeyCase{"LeftOnTheFirstDayOfYear1", 1y / January / 1d, 1y / January,
                DayKey::Left, 1y / January / 1d, 1y / January},
        KeyCase{"UpInTheFirstWeekOfYear1", 1y / January / 5d, 1y / January,
                DayKey::Up, 1y / January / 5d, 1y / January},
        KeyCase{"UpToTheFirstDayOfYear1", 1y / January / 8d, 1y / January,
                DayKey::Up, 1y / January / 1d, 1y / January},
        KeyCase{"LeftIntoJanuaryOfYear1", 1y / February / 1d, 1y / January,
                DayKey::Left, 1y / January / 31d, 1y / January},
        KeyCase{"RightOnTheLastDayOf9999", 9999y / December / 31d, 9999y / November,
                DayKey::Right, 9999y / December / 31d, 9999y / November},
        KeyCase{"DownInTheLastWeekOf9999", 9999y / December / 25d, 9999y / November,
                DayKey::Down, 9999y / December / 25d, 9999y / November},
        KeyCase{"RightToTheLastDayOf9999", 9999y / December / 30d, 9999y / November,
                DayKey::Right, 9999y / December / 31d, 9999y / November},
        // PageUp and PageDown are << and >>, keeping the day or the month's last.
        KeyCase{"PageDownFrom31January", 2004y / January / 31d, 2004y / January,
                DayKey::PageDown, 2004y / February / 29d, 2004y / February},
        KeyCase{"PageDownFromTheRightPanel", 2004y / February / 29d, 2004y / January,
                DayKey::PageDown, 2004y / March / 29d, 2004y / February},
        KeyCase{"PageDownFrom31January2005", 2005y / January / 31d, 2005y / January,
                DayKey::PageDown, 2005y / February / 28d, 2005y / February},
        KeyCase{"PageUpAcrossTheYearEnd", 2004y / January / 15d, 2004y / January,
                DayKey::PageUp, 2003y / December / 15d, 2003y / December},
        KeyCase{"PageUpFrom31May", 2004y / May / 31d, kApr2004,
                DayKey::PageUp, 2004y / April / 30d, 2004y / March},
        KeyCase{"PageUpInYear1", 1y / January / 20d, 1y / January,
                DayKey::PageUp, 1y / January / 20d, 1y / January},
        KeyCase{"PageUpFromTheRightPanelInYear1", 1y / February / 20d, 1y / January,
                DayKey::PageUp, 1y / January / 20d, 1y / January},
        KeyCase{"PageDownIn9999", 9999y / December / 5d, 9999y / November,
                DayKey::PageDown, 9999y / December / 5d, 9999y / November},
        KeyCase{"PageDownFromTheLeftPanelIn9999", 9999y / November / 30d, 9999y / November,
                DayKey::PageDown, 9999y / December / 30d, 9999y / November},
        // Home is ■ with today selected.
        KeyCase{"HomeShowsToday", 2004y / April / 6d, kApr2004,
                DayKey::Home, kToday, 2027y / January},
        KeyCase{"HomeFrom9999", 9999y / December / 31d, 9999y / November,
                DayKey::Home, kToday, 2027y / January}),
    [](const auto& info) { return std::string(info.param.name); });

// Home puts the month of today on the left even when the right panel then belongs to another year,
// here December 2004 beside January 2005.
TEST(MoveSelectionToday, HomeOnADecemberTodayShowsJanuaryOnTheRight) {
  const DaySelection to =
      moveSelection({2004y / April / 6d, kApr2004}, DayKey::Home, 2004y / December / 31d);
  // The inner parentheses are needed: the preprocessor would otherwise take the comma inside the
  // braces as the start of another macro argument.
  EXPECT_EQ(to, (DaySelection{2004y / December / 31d, 2004y / December}));
  // Then → reaches the next year in the right panel, without a slide.
  EXPECT_EQ(moveSelection(to, DayKey::Right, 2004y / December / 31d),
            (DaySelection{2005y / January / 1d, 2004y / December}));
}

}  // namespace
}  // namespace hinoteku

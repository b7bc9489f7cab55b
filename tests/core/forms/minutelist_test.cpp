/*
 * Checks missingMinutePlace, which gives the index at which a stored minute has to be inserted to
 * keep a list in order. It gives nullopt when the list has the minute already or the text is not
 * two digits from 00 to 59.
 */
#include "forms/minutelist.h"

#include <gtest/gtest.h>

namespace hinoteku {
namespace {

TEST(MissingMinutePlace, PutsAStoredMinuteInOrderOnlyWhenTheListLacksIt) {
  const QStringList plain = {QStringLiteral("00"), QStringLiteral("30")};
  // The plain list after 15 has gone in at index 1, so a second search for 15 must find nothing to
  // add.
  const QStringList grown = {QStringLiteral("00"), QStringLiteral("15"), QStringLiteral("30")};
  struct Case {
    const char* name;
    QStringList minutes;
    QString stored;
    // May equal the size of the list, which means appending: 45 goes to index 2 of 00 and 30.
    std::optional<int> place;
  };
  const Case cases[] = {
      {"between the two", plain, QStringLiteral("15"), 1},
      {"after the last", plain, QStringLiteral("45"), 2},
      {"the last minute of an hour", plain, QStringLiteral("59"), 2},
      {"before a grown item", grown, QStringLiteral("10"), 1},
      {"after a grown item", grown, QStringLiteral("20"), 2},
      {"in the list already", plain, QStringLiteral("30"), std::nullopt},
      {"added before", grown, QStringLiteral("15"), std::nullopt},
      {"no minute", plain, QStringLiteral("60"), std::nullopt},
      {"one digit", plain, QStringLiteral("5"), std::nullopt},
      {"not digits", plain, QStringLiteral("1a"), std::nullopt},
      {"nothing stored", plain, QString(), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(missingMinutePlace(c.minutes, c.stored), c.place) << c.name;
  }
}

}  // namespace
}  // namespace hinoteku

// What an import keeps of each UID it meets: found again by its exact text,
// however many were met since, and in the same place.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/eventidentity.h"

namespace hinoteku {
namespace {

using Series = ImportDecisions::Series;

// Enough UIDs for the table to grow several times, each met once, a
// decision written through the first pointer and read back at the end.
TEST(ImportDecisions, EveryUidIsFoundAgainWhereItWasMadeAfterTheTableGrows) {
  ImportDecisions decided;
  constexpr int kUids = 20000;
  std::vector<ImportDecisions::Met*> first;
  for (int i = 0; i < kUids; ++i) {
    const auto [met, made] = decided.meet("uid-" + std::to_string(i) + "@example.com");
    ASSERT_TRUE(made) << i;
    met->event = i + 1;
    met->hasEvent = true;
    first.push_back(met);
  }
  EXPECT_EQ(decided.size(), std::size_t(kUids));
  for (int i = 0; i < kUids; ++i) {
    const std::string uid = "uid-" + std::to_string(i) + "@example.com";
    const auto [met, made] = decided.meet(uid);
    EXPECT_FALSE(made) << uid;
    EXPECT_EQ(met, first[std::size_t(i)]) << uid;
    EXPECT_EQ(met->event, i + 1) << uid;
    const ImportDecisions& read = decided;
    EXPECT_EQ(read.find(uid), met) << uid;
  }
  EXPECT_EQ(decided.size(), std::size_t(kUids));
  EXPECT_EQ(decided.find("uid-" + std::to_string(kUids) + "@example.com"), nullptr);
}

// UIDs that share a start, differ in case or only in length are UIDs of
// their own; the empty UID and one longer than a block of text are kept too.
TEST(ImportDecisions, NearlyEqualUidsAreTold) {
  const std::vector<std::string> uids = {
      "", "a", "A", "ab", "a b", std::string("a\0b", 3), "ab ", std::string(70000, 'x'),
      std::string(70001, 'x'), "x"};
  ImportDecisions decided;
  for (std::size_t i = 0; i < uids.size(); ++i) {
    const auto [met, made] = decided.meet(uids[i]);
    EXPECT_TRUE(made) << i;
    met->event = std::int64_t(i) + 100;
  }
  for (std::size_t i = 0; i < uids.size(); ++i) {
    const ImportDecisions::Met* met = decided.find(uids[i]);
    ASSERT_NE(met, nullptr) << i;
    EXPECT_EQ(met->event, std::int64_t(i) + 100) << i;
  }
  EXPECT_EQ(decided.find("b"), nullptr);
  EXPECT_EQ(decided.find(std::string(69999, 'x')), nullptr);
}

TEST(ImportDecisions, TheBookIsAskedForAUidUntilItsSeriesIsDecidedOtherThanSame) {
  ImportDecisions decided;
  EXPECT_TRUE(decided.needsStored("e@x"));
  ImportDecisions::Met* met = decided.meet("e@x").first;
  const struct {
    Series series;
    bool asked;
  } cases[] = {{Series::New, false}, {Series::Later, false}, {Series::Same, true}, {Series::Earlier, false}};
  for (const auto& c : cases) {
    met->series = c.series;
    EXPECT_EQ(decided.needsStored("e@x"), c.asked) << int(c.series);
  }
}

}  // namespace
}  // namespace hinoteku

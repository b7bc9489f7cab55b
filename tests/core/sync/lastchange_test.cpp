/*
 * Checks the decisions that let a sync leave out its token query when the calendar's last-modified
 * has not moved. valueToKeep decides whether a value just seen may be stored with a token, and
 * calendarUnchanged later compares the stored value with a new one. That comparison counts only on
 * a server whose value is known to follow changes, which learnRule works out from full queries,
 * after needsSecondLook has said whether another look is needed first. Times are passed in as
 * arguments, so the results do not depend on when the tests run.
 */
#include "sync/lastchange.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace hinoteku::sync {
namespace {

using namespace std::chrono;
using Rule = LastModifiedRule;

TEST(LastChange, ReadsAnHttpDateAndNothingElse) {
  EXPECT_EQ(httpDate("Sun, 06 Nov 1994 08:49:37 GMT"), sys_days{1994y / November / 6d} + 8h + 49min + 37s);
  EXPECT_EQ(httpDate("Mon, 21 Dec 2026 00:00:00 GMT"), sys_seconds{sys_days{2026y / December / 21d}});
  EXPECT_FALSE(httpDate(""));
  EXPECT_FALSE(httpDate("yesterday"));
  // The same instant as in the first check, but in ISO 8601 form, which is not an HTTP date.
  EXPECT_FALSE(httpDate("1994-11-06T08:49:37Z"));
}

// Builds a look that was answered, even if value is nullopt: the server replied but gave no
// last-modified. The default trip of 20ms is well under the one-second limit, so only cases about
// slow answers need to set it.
LastChangeSeen seen(std::optional<std::string> value, std::string date, milliseconds trip = 20ms) {
  LastChangeSeen s;
  s.answered = true;
  s.value = std::move(value);
  s.date = std::move(date);
  s.roundTrip = trip;
  return s;
}

// A value is kept only when a change after the answer must show a newer
// second: two seconds older than the answer's Date, asked in under one.
struct KeepCase {
  const char* name;
  LastChangeSeen seen;
  bool kept;
};

TEST(LastChange, KeepsOnlyAValueSafeFromChangesInItsSecond) {
  const std::string lm = "Mon, 21 Dec 2026 10:00:05 GMT";
  // The value is at 10:00:05, so a Date of 10:00:07 is just far enough away and 10:00:06 is not.
  // The limit on the trip is strict: 999ms passes and 1000ms fails, even for a value an hour old.
  const KeepCase cases[] = {
      {"two seconds older", seen(lm, "Mon, 21 Dec 2026 10:00:07 GMT"), true},
      {"an hour older", seen(lm, "Mon, 21 Dec 2026 11:00:05 GMT"), true},
      {"one second older", seen(lm, "Mon, 21 Dec 2026 10:00:06 GMT"), false},
      {"the same second", seen(lm, "Mon, 21 Dec 2026 10:00:05 GMT"), false},
      {"newer than the answer", seen(lm, "Mon, 21 Dec 2026 10:00:01 GMT"), false},
      {"a slow answer", seen(lm, "Mon, 21 Dec 2026 11:00:05 GMT", 1000ms), false},
      {"just quick enough", seen(lm, "Mon, 21 Dec 2026 11:00:05 GMT", 999ms), true},
      {"no Date", seen(lm, ""), false},
      {"a Date not understood", seen(lm, "soon"), false},
      {"a value not understood", seen("gestern", "Mon, 21 Dec 2026 11:00:05 GMT"), false},
      {"no value", seen(std::nullopt, "Mon, 21 Dec 2026 11:00:05 GMT"), false},
  };
  for (const KeepCase& c : cases) {
    EXPECT_EQ(valueToKeep(c.seen).has_value(), c.kept) << c.name;
    if (c.kept) {
      // What is kept is the server's own text and not a date written anew, so later looks can be
      // compared with it as they come.
      EXPECT_EQ(valueToKeep(c.seen), c.seen.value) << c.name;
    }
  }
}

struct UnchangedCase {
  const char* name;
  Rule rule;
  std::optional<std::string> kept;
  std::optional<std::string> now;
  // Added to the time of the last query to give the present time; negative when the clock went
  // back.
  seconds sinceQuery;
  bool unchanged;
};

// A wrong yes would hide changes on the server, so anything missing or doubtful gives no. After a
// full hour the query runs again even on a server that follows.
TEST(LastChange, TheTokenQueryIsLeftOutOnlyWhenEveryRuleHolds) {
  const std::string a = "Mon, 21 Dec 2026 10:00:05 GMT";
  const std::string b = "Mon, 21 Dec 2026 10:00:09 GMT";
  const UnchangedCase cases[] = {
      {"same value on a server that follows", Rule::Follows, a, a, 5min, true},
      {"a value that moved", Rule::Follows, a, b, 5min, false},
      {"not known yet how the server moves it", Rule::Unknown, a, a, 5min, false},
      {"a server that does not follow", Rule::NotFollowing, a, a, 5min, false},
      {"a server that gives none", Rule::None, a, a, 5min, false},
      {"nothing kept (not safe then)", Rule::Follows, std::nullopt, a, 5min, false},
      {"none given now", Rule::Follows, a, std::nullopt, 5min, false},
      {"the query just under an hour ago", Rule::Follows, a, a, 59min + 59s, true},
      {"the query an hour ago", Rule::Follows, a, a, 1h, false},
      {"a clock that went back", Rule::Follows, a, a, -1s, false},
  };
  const sys_seconds queried = sys_days{2026y / December / 21d} + 10h;
  for (const UnchangedCase& c : cases) {
    const LastChangeMark mark{c.kept, queried};
    // The Date is 11:00:00 throughout, an hour after the query at 10:00. The five-minute case
    // still counts as unchanged, so the age is taken from the last argument and not from the
    // answer.
    EXPECT_EQ(calendarUnchanged(c.rule, mark, seen(c.now, "Mon, 21 Dec 2026 11:00:00 GMT"), queried + c.sinceQuery),
              c.unchanged)
        << c.name;
  }
}

// What a full token query teaches: kept is the value kept with the token
// it started from, moved whether members changed since, before and after
// the values seen around the query.
struct LearnCase {
  const char* name;
  Rule rule;
  // Empty when no value was kept with the token; there is then nothing to compare with and the
  // rule stays as it was.
  std::string kept;
  bool moved;
  LastChangeSeen before;
  bool secondLook;
  // nullopt stands both for a second look that was not needed and for one that got no answer.
  std::optional<LastChangeSeen> after;
  Rule learnt;
};

// A value that moved along with the members shows a follower. One that stayed may only be late, so
// it is judged by the second look: kept a, before a, after b still gives Follows, while after a
// gives NotFollowing. A reply without a value gives None even if no member changed.
TEST(LastChange, TheServerIsLearntFromQueriesThatFoundChanges) {
  const std::string a = "Mon, 21 Dec 2026 10:00:05 GMT";
  const std::string b = "Mon, 21 Dec 2026 10:00:09 GMT";
  const std::string date = "Mon, 21 Dec 2026 11:00:00 GMT";
  // answered is not set here, unlike in seen(), so this is a request that failed. It must not be
  // mistaken for a server that gives no value, which would be learnt as None for good.
  LastChangeSeen unanswered;
  const LearnCase cases[] = {
      {"the value moved with the members", Rule::Unknown, a, true, seen(b, date), false, std::nullopt, Rule::Follows},
      {"stayed, and stayed after the query", Rule::Unknown, a, true, seen(a, date), true, seen(a, date),
       Rule::NotFollowing},
      {"stayed, but moved while the query ran", Rule::Unknown, a, true, seen(a, date), true, seen(b, date),
       Rule::Follows},
      {"stayed, the second look unanswered", Rule::Unknown, a, true, seen(a, date), true, std::nullopt, Rule::Unknown},
      {"a follower that stopped following", Rule::Follows, a, true, seen(a, date), true, seen(a, date),
       Rule::NotFollowing},
      {"nothing changed: nothing learnt", Rule::Unknown, a, false, seen(a, date), false, std::nullopt, Rule::Unknown},
      {"nothing changed, value moved", Rule::Unknown, a, false, seen(b, date), false, std::nullopt, Rule::Unknown},
      {"no value kept with the token", Rule::Unknown, "", true, seen(a, date), false, std::nullopt, Rule::Unknown},
      {"no value given", Rule::Unknown, a, true, seen(std::nullopt, date), false, std::nullopt, Rule::None},
      {"no value given to a follower", Rule::Follows, a, false, seen(std::nullopt, date), false, std::nullopt,
       Rule::None},
      {"no answer at all", Rule::Unknown, a, true, unanswered, false, std::nullopt, Rule::Unknown},
      {"not following is for good", Rule::NotFollowing, a, true, seen(b, date), false, std::nullopt,
       Rule::NotFollowing},
      {"none is for good", Rule::None, a, true, seen(b, date), false, std::nullopt, Rule::None},
  };
  for (const LearnCase& c : cases) {
    // In these cases a second look is due only where members changed and the value still equals
    // the kept one.
    EXPECT_EQ(needsSecondLook(c.rule, c.kept, c.moved, c.before), c.secondLook) << c.name;
    EXPECT_EQ(learnRule(c.rule, c.kept, c.moved, c.before, c.after), c.learnt) << c.name;
  }
}

}  // namespace
}  // namespace hinoteku::sync

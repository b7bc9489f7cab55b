/*
 * Checks the decisions around a sync that can be made from values alone: the window caption, the
 * time of the next sync, the first setup field at fault, and the texts that show a server's
 * certificate. nextSyncAt is handed its time points and pauses, so the cases can use invented
 * times and need not wait.
 */
#include "forms/syncplan.h"

#include <gtest/gtest.h>

#include <ostream>

namespace hinoteku {
namespace {

using namespace std::chrono;
using Time = SyncTimes::Time;

// Off and Idle leave the title untouched; just a running or a failed sync adds its state.
TEST(SyncCaption, AddsTheStateToTheTitle) {
  EXPECT_EQ(syncCaption("Hinoteku Ver1.00", SyncState::Off), "Hinoteku Ver1.00");
  EXPECT_EQ(syncCaption("Hinoteku Ver1.00", SyncState::Idle), "Hinoteku Ver1.00");
  EXPECT_EQ(syncCaption("Hinoteku Ver1.00", SyncState::Running), "Hinoteku Ver1.00（同期中）");
  EXPECT_EQ(syncCaption("Hinoteku Ver1.00", SyncState::Failed), "Hinoteku Ver1.00（同期失敗）");
}

// A fixed origin: steady time means nothing but its differences.
const Time kT0 = Time{} + hours(1000);
Time at(seconds s) { return kT0 + s; }

struct NextCase {
  const char* name;
  // In the order the rows fill them: set up, running, asked by hand, then the end of the last
  // sync, the first waiting save and the latest save.
  SyncTimes times;
  // nullopt means that no sync is to be planned.
  std::optional<Time> expected;  // Time::min() is "now"
};

void PrintTo(const NextCase& c, std::ostream* os) { *os << c.name; }

class NextSyncAt : public testing::TestWithParam<NextCase> {};

TEST_P(NextSyncAt, IsWhenTheWindowStartsTheNextSync) {
  const NextCase& c = GetParam();
  // Pauses of 10 s after a save, 60 s at most, every 15 minutes.
  EXPECT_EQ(nextSyncAt(c.times, SyncPauses{seconds(10), seconds(60), minutes(15)}), c.expected);
}

// Lies before any other time point, so a comparison with the present finds it already due.
const Time kNow = Time::min();

// A waiting save is due 10 s after the latest save but no later than 60 s after the first. Saves
// at 100 and 116 give 126, since 160 is later; saves at 100 and 155 give 160, since 165 would be
// too late. The periodic time, 15 minutes after the last end, wins when it is earlier. A sync in
// progress gives nullopt even when one is asked for by hand, and so does a missing setup.
INSTANTIATE_TEST_SUITE_P(
    Cases, NextSyncAt,
    testing::Values(
        NextCase{"NothingSetUp", {false, false, true, {}, {}, {}}, std::nullopt},
        NextCase{"FirstSyncAtStart", {true, false, false, {}, {}, {}}, kNow},
        NextCase{"WhileOneRunsNoneElseBegins", {true, true, true, at(0s), at(1s), at(2s)},
                 std::nullopt},
        NextCase{"AskedByHandRunsNow", {true, false, true, at(0s), {}, {}}, kNow},
        NextCase{"EveryFifteenMinutesAfterTheLastEnded", {true, false, false, at(5s), {}, {}},
                 at(5s + 15min)},
        NextCase{"OneSaveWaitsItsPause", {true, false, false, at(0s), at(100s), at(100s)},
                 at(110s)},
        // Three saves a few seconds apart: the pause starts again at each.
        NextCase{"EachSaveStartsThePauseAgain", {true, false, false, at(0s), at(100s), at(116s)},
                 at(126s)},
        // Saves that never pause long still sync a minute after the first.
        NextCase{"SavesWaitAMinuteAtMost", {true, false, false, at(0s), at(100s), at(155s)},
                 at(160s)},
        // A save made while the last sync ran is carried by the next one.
        NextCase{"ASaveDuringTheLastSyncIsNotForgotten",
                 {true, false, false, at(200s), at(190s), at(190s)}, at(200s)},
        // The periodic sync comes first when it is due before the pause ends.
        NextCase{"ThePeriodicSyncMayComeFirst",
                 {true, false, false, at(0s), at(15min - 5s), at(15min - 5s)}, at(15min)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SyncSetupProblem, NamesTheFirstFieldAtFault) {
  // Server, user, password typed, password stored, calendar chosen. One of the two passwords is
  // enough.
  const SyncSetupFields full{"https://dav.example.org/", "hanako", true, false, true};
  EXPECT_EQ(syncSetupProblem(full, true), SyncSetupProblem{});

  struct Case {
    const char* name;
    SyncSetupFields fields;
    // True when the setup is to be stored. It is false when the fields serve to look for a
    // calendar, as none can be chosen before that.
    bool needsCalendar;
    SyncField expected;
  };
  // A server of blanks counts as missing. The last row has all the fields at fault at once and so
  // pins down that the server is named first.
  const Case cases[] = {
      {"NoServer", {"  ", "hanako", true, false, true}, false, SyncField::Server},
      {"NoUser", {"https://dav.example.org/", "", true, false, true}, false, SyncField::User},
      {"NoPasswordAtAll", {"https://dav.example.org/", "hanako", false, false, true}, false,
       SyncField::Password},
      {"AStoredPasswordServes", {"https://dav.example.org/", "hanako", false, true, false}, false,
       SyncField::None},
      {"NoCalendarToStore", {"https://dav.example.org/", "hanako", true, false, false}, true,
       SyncField::Calendar},
      {"NoCalendarNeededToLookForOne", {"https://dav.example.org/", "hanako", true, false, false},
       false, SyncField::None},
      {"ServerBeforeEverythingElse", {"", "", false, false, false}, true, SyncField::Server},
  };
  for (const Case& c : cases) {
    const SyncSetupProblem p = syncSetupProblem(c.fields, c.needsCalendar);
    EXPECT_EQ(p.field, c.expected) << c.name;
    // The message and the field must agree: a text exactly when there is a fault.
    EXPECT_EQ(p.message.empty(), c.expected == SyncField::None) << c.name;
  }
}

TEST(FingerprintText, GroupsUpperCasePairsSixteenALine) {
  // 64 digits make 32 pairs and so two lines of 16, with no colon at the line break. The mixed
  // case shows that the output is raised to upper case.
  const std::string hex = "0123456789abcdef0123456789ABCDEF00112233445566778899aabbccddeeff";
  const std::string shown =
      "01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF\n"
      "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF";
  EXPECT_EQ(fingerprintText(hex), shown);
  // Already in pairs: the same text.
  EXPECT_EQ(fingerprintText("01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef:"
                            "00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff"),
            shown);
  // No SHA-256: shown as it came, nothing dropped.
  EXPECT_EQ(fingerprintText("abc"), "abc");
  // The right length but not all hex digits, so length alone must not start the grouping.
  EXPECT_EQ(fingerprintText(hex.substr(0, 62) + "zz"), hex.substr(0, 62) + "zz");
}

TEST(CertificateQuestion, ShowsTheServerAndTheWholeFingerprint) {
  // The text is searched for its two vital parts and not compared whole, so its wording may change
  // as long as the address and the full fingerprint stay in it.
  const std::string q = certificateQuestion(
      "https://192.0.2.7:5232/",
      "0123456789abcdef0123456789abcdef00112233445566778899aabbccddeeff");
  EXPECT_NE(q.find("https://192.0.2.7:5232/"), std::string::npos);
  EXPECT_NE(q.find("01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF\n"
                   "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF"),
            std::string::npos);
}

}  // namespace
}  // namespace hinoteku

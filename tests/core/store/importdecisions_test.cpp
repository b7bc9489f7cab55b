// What an import keeps of each UID it meets: found again by its exact text,
// however many were met since, and in the same place.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ical/importer.h"
#include "store/eventidentity.h"
#include "support/testdb.h"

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
    EXPECT_EQ(decided.find(uid), met) << uid;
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

// What is forgotten and what is asked of the book: a UID the book knew, and
// one whose event is the book's own, stay; the rest come back from the recall.
TEST(ImportDecisions, ForgetsOnlyWhatTheBookCanTellAgain) {
  ImportDecisions decided;
  std::vector<std::string> asked;
  decided.setRecall([&](std::string_view uid) -> std::optional<ImportDecisions::Written> {
    asked.emplace_back(uid);
    if (uid == "made@x") return ImportDecisions::Written{120, false};
    return std::nullopt;
  });
  const auto met = [&](const char* uid, Series series, bool hasEvent, std::int64_t event) {
    ImportDecisions::Met* m = decided.meet(uid).first;
    *m = {event, series, hasEvent, true, true};
  };
  met("known@x", Series::Later, true, 7);
  // Nothing forgotten yet: a UID not held was never met, and the book is not asked.
  decided.forgetNew(0, 100);
  EXPECT_EQ(decided.find("other@x"), nullptr);
  EXPECT_TRUE(asked.empty());
  met("adopted@x", Series::New, true, 10);
  met("made@x", Series::New, true, 120);
  met("norows@x", Series::New, false, 0);
  decided.forgetNew(3, 100);
  EXPECT_EQ(decided.size(), 4u) << "no more than kept since";
  decided.forgetNew(0, 100);
  EXPECT_EQ(decided.size(), 2u);
  EXPECT_TRUE(asked.empty());
  ASSERT_NE(decided.find("known@x"), nullptr);
  EXPECT_EQ(decided.find("known@x")->series, Series::Later);
  ASSERT_NE(decided.find("adopted@x"), nullptr);
  EXPECT_EQ(decided.find("adopted@x")->event, 10);
  EXPECT_TRUE(asked.empty());
  const ImportDecisions::Met* made = decided.find("made@x");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->event, 120);
  EXPECT_TRUE(made->hasEvent && made->componentWritten && !made->seriesWritten);
  EXPECT_EQ(decided.find("made@x"), made) << "asked once, then held";
  const auto [again, isNew] = decided.meet("norows@x");
  EXPECT_TRUE(isNew) << "as good as never met";
  EXPECT_FALSE(again->hasEvent);
  EXPECT_EQ(asked, (std::vector<std::string>{"made@x", "norows@x"}));
  // The two the book keeps are not counted against the next forgetting.
  decided.forgetNew(2, 100);
  EXPECT_EQ(decided.size(), 4u);
}

// A UID the book did not know may be forgotten between parts and asked of
// the book again when it comes back. An import that forgets after every part
// must write what one that forgets nothing writes: the same rows, events,
// links and log, whatever comes back how far apart (a series and its changed
// occurrence, a change before its series, a later version, an event of the
// book's own with no row left, the book's events at a later and an earlier
// version).
std::string calendar(const std::vector<std::string>& events) {
  std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//forget//EN\r\n";
  for (const std::string& e : events) text += "BEGIN:VEVENT\r\n" + e + "END:VEVENT\r\n";
  return text + "END:VCALENDAR\r\n";
}

std::string event(const std::string& uid, const std::string& start, const std::string& summary,
                  const std::string& more = "") {
  return "UID:" + uid + "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART;TZID=Asia/Tokyo:" + start +
         "\r\nDURATION:PT1H\r\nSUMMARY:" + summary + "\r\n" + more;
}

std::vector<std::string> dump(test::TestDb& t) {
  const struct {
    const char* sql;
    int columns;
  } tables[] = {
      {"SELECT ID, 日付, 開始時間, 終了時間, スケジュール, 備考, フラグ FROM スケジュール ORDER BY ID", 7},
      {"SELECT id, uid, sequence, last_modified, component FROM hinoteku_events ORDER BY id", 5},
      {"SELECT row_id, event, occurrence, override, sequence, last_modified, shape, superseded "
       "FROM hinoteku_event_rows ORDER BY row_id",
       8},
      {"SELECT row_id, b_exists, b_date, b_text, a_exists, a_date, a_start, a_text FROM "
       "hinoteku_change_entries ORDER BY rowid",
       8},
      {"SELECT event, b_sequence, b_last_modified, b_component, a_sequence, a_last_modified, "
       "a_component FROM hinoteku_change_events ORDER BY rowid",
       7},
      {"SELECT date, n FROM hinoteku_day_counts ORDER BY date", 2},
  };
  std::vector<std::string> out;
  for (const auto& table : tables) {
    Statement s(t.db(), table.sql);
    while (s.step()) {
      std::string row = table.sql;
      for (int c = 0; c < table.columns; ++c) row += "|" + (s.isNull(c) ? std::string("NULL") : s.text(c));
      out.push_back(row);
    }
  }
  return out;
}

TEST(ImportDecisions, AnImportThatForgetsAfterEveryPartWritesWhatOneThatForgetsNothingWrites) {
  using namespace std::chrono;
  ical::ImportOptions o;
  o.zone = "Asia/Tokyo";
  o.today = 2026y / June / 1d;
  const std::string before = calendar({
      event("k1@x", "20260105T090000", "前の k1"),
      event("k2@x", "20260106T090000", "前の k2", "SEQUENCE:2\r\n"),
      event("r1@x", "20260107T090000", "消える r1"),
  });
  std::vector<std::string> later = {
      event("s1@x", "20260301T100000", "週次", "RRULE:FREQ=WEEKLY;COUNT=4\r\n"),
      event("o1@x", "20260410T100000", "変更が先",
            "RECURRENCE-ID;TZID=Asia/Tokyo:20260409T100000\r\nSEQUENCE:1\r\n"),
      event("d1@x", "20260320T100000", "二度"),
      event("k1@x", "20260105T100000", "後の k1", "SEQUENCE:1\r\n"),
      event("k2@x", "20260106T100000", "古い k2", "SEQUENCE:1\r\n"),
      event("r1@x", "20260107T100000", "戻る r1"),
  };
  for (int i = 0; i < 6; ++i) {
    later.push_back(event("n" + std::to_string(i) + "@x", "2026050" + std::to_string(i + 1) + "T080000",
                          "新 " + std::to_string(i)));
  }
  later.push_back(event("s1@x", "20260308T150000", "週次の変更",
                        "RECURRENCE-ID;TZID=Asia/Tokyo:20260308T100000\r\nSEQUENCE:1\r\n"));
  later.push_back(event("o1@x", "20260402T100000", "変更の系列", "RRULE:FREQ=WEEKLY;COUNT=2\r\n"));
  later.push_back(event("d1@x", "20260320T100000", "二度"));
  later.push_back(event("d1@x", "20260321T100000", "二度の次", "SEQUENCE:3\r\n"));
  later.push_back(event("r1@x", "20260108T100000", "また r1", "SEQUENCE:4\r\n"));
  later.push_back(event("k1@x", "20260105T100000", "後の k1 の変更",
                        "RECURRENCE-ID;TZID=Asia/Tokyo:20260105T090000\r\nSEQUENCE:2\r\n"));
  later.push_back(event("k2@x", "20260106T110000", "古い k2 の変更",
                        "RECURRENCE-ID;TZID=Asia/Tokyo:20260106T090000\r\nSEQUENCE:1\r\n"));

  std::vector<std::vector<std::string>> dumps;
  for (const std::size_t kept : {std::size_t(1) << 20, std::size_t(0), std::size_t(2)}) {
    test::TestDb t;
    ical::importText(t.book(), before, "before.ics", o);
    t.db().exec("DELETE FROM スケジュール WHERE スケジュール = '消える r1';");
    ImportBatch batch;
    ical::readCalendar(calendar(later), "later.ics", o, batch);
    ASSERT_GT(batch.items.size(), 10u);
    // One item a part, the first handed with the batch.
    std::vector<ImportItem> rest(batch.items.begin() + 1, batch.items.end());
    batch.items.resize(1);
    std::size_t next = 0;
    batch.more = [&](std::vector<ImportItem>& out) {
      if (next == rest.size()) return false;
      out.assign(1, rest[next++]);
      return true;
    };
    batch.uidsKept = kept;
    const ApplyResult r = t.book().apply(batch);
    EXPECT_EQ(r.status, ApplyResult::Status::Applied) << kept;
    dumps.push_back(dump(t));
  }
  EXPECT_GT(dumps[0].size(), 40u);
  EXPECT_EQ(dumps[1], dumps[0]);
  EXPECT_EQ(dumps[2], dumps[0]);
}

}  // namespace
}  // namespace hinoteku

// Events keep who they are: an import records each event's UID, version and
// rows; a later version of the same UID replaces its rows, the same or an
// earlier one adds nothing; an export gives each event back once, under its
// UID, a repeating one with its rule; a fresh book that imports the export
// gives the same UIDs again. The book's zone is Tokyo, today 1 June 2026.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QBuffer>

#include <algorithm>
#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ical/exporter.h"
#include "ical/importer.h"
#include "support/testdb.h"

namespace hinoteku {
namespace {

using namespace std::chrono;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Strings = std::vector<std::string>;

// Each test writes a small calendar text in memory, imports it or saves entries into a fresh test
// database, and judges the outcome from rows, counters and exported text. event() and calendar()
// build the text, import() and exported() carry it into and out of a book under the same zone and
// day, and uidsOf() and count() search an export as plain text instead of parsing it. Edits go
// through apply(), whose row and change IDs feed later saves, deletes and undos. Round trips load
// an export into a second book and compare the rows as lists, sorted where the IDs may come in
// another order.
ical::ImportOptions tokyo() {
  ical::ImportOptions o;
  o.zone = "Asia/Tokyo";
  o.today = 2026y / June / 1d;
  return o;
}

std::string calendar(const std::vector<std::string>& events) {
  std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//identity//EN\r\n";
  // END:VEVENT is joined straight on, so an event text must end in CR LF itself or its last
  // property would run into that line.
  for (const std::string& e : events) text += "BEGIN:VEVENT\r\n" + e + "END:VEVENT\r\n";
  return text + "END:VCALENDAR\r\n";
}

// One event of a file: its UID, version, times and summary.
std::string event(const std::string& uid, int sequence, const std::string& lastModified,
                  const std::string& start, const std::string& end, const std::string& summary,
                  const std::string& more = "") {
  // DTSTAMP is the same for each event built here, so two versions of a UID can differ only in
  // SEQUENCE and LAST-MODIFIED.
  std::string e = "UID:" + uid + "\r\nDTSTAMP:20260101T000000Z\r\n";
  // A negative number leaves SEQUENCE out altogether, while 0 writes "SEQUENCE:0"; an empty
  // lastModified leaves out its line in the same way.
  if (sequence >= 0) e += "SEQUENCE:" + std::to_string(sequence) + "\r\n";
  if (!lastModified.empty()) e += "LAST-MODIFIED:" + lastModified + "\r\n";
  e += "DTSTART;TZID=Asia/Tokyo:" + start + "\r\nDTEND;TZID=Asia/Tokyo:" + end + "\r\n";
  // Extra properties such as RRULE go in as whole lines, each with its own CR LF, because nothing
  // is added after them.
  return e + "SUMMARY:" + summary + "\r\n" + more;
}

ical::ImportResult import(test::TestDb& t, const std::string& text) {
  return ical::importText(t.book(), text, "test.ics", tokyo());
}

std::string exported(Book& book) {
  ical::ExportOptions o;
  o.zone = "Asia/Tokyo";
  // Some tests compare two exports as whole strings, so the stamp is a fixed day and not the
  // clock's.
  o.stamp = sys_days{2026y / June / 1d};
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  ical::exportCalendar(book, buffer, o);
  return buffer.data().toStdString();
}

// The UID of each event of a calendar text, sorted (an override repeats its series' UID).
Strings uidsOf(const std::string& text) {
  Strings uids;
  // The CR LF in front ties the match to the start of a line, so a property whose name merely ends
  // in UID is not taken. The group stops before the CR, which leaves the bare value.
  const std::regex uid("\r\nUID:([^\r]*)\r\n");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), uid); it != std::sregex_iterator(); ++it) {
    uids.push_back((*it)[1]);
  }
  // Sorted, the lists can be compared without relying on the order in which the exporter writes
  // events.
  std::sort(uids.begin(), uids.end());
  return uids;
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// One pair of versions of the same UID: the stored values are imported first, the file values
// second. A sequence of -1 or an empty date means that event() leaves the property out. The name
// becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores.
struct Version {
  const char* name;
  int storedSequence;
  const char* storedModified;
  int fileSequence;
  const char* fileModified;
  bool replaces;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Version; without it a failure would show the struct as raw bytes.
void PrintTo(const Version& v, std::ostream* os) { *os << v.name; }

// Only the TEST_P case uses this fixture. It is registered as Versions/SameUid, so the plain
// TEST(SameUid, ...) cases further down, which have no parameter, do not clash with it.
class SameUid : public ::testing::TestWithParam<Version> {};

// A meeting moved from 10:00 to 13:00 in the file's version.
TEST_P(SameUid, ALaterVersionReplacesTheRowsAndAnotherAddsNothing) {
  const Version& v = GetParam();
  test::TestDb t;
  import(t, calendar({event("meet@example.org", v.storedSequence, v.storedModified, "20260310T100000",
                            "20260310T110000", "定例")}));
  const Strings before = t.rows();
  // A row reads date, start, end, text, notes and a last field. The three spaces are a separator,
  // notes of one space for an event without a description, and another separator.
  ASSERT_EQ(before, Strings{"20260310 1000 1100 定例   1"});
  const ical::ImportResult r =
      import(t, calendar({event("meet@example.org", v.fileSequence, v.fileModified, "20260310T130000",
                                "20260310T140000", "定例（変更）")}));
  if (v.replaces) {
    EXPECT_EQ(t.rows(), Strings{"20260310 1300 1400 定例（変更）   1"});
    // updated counts events and added counts rows. The new row of a replaced event is therefore
    // counted as added, although the book holds no more rows than before.
    EXPECT_EQ(r.updated, 1);
    EXPECT_EQ(r.added, 1);
  } else {
    EXPECT_EQ(t.rows(), before);
    EXPECT_EQ(r.added, 0);
    EXPECT_EQ(r.alreadyThere, 1);
  }
}

// SEQUENCE decides first and LAST-MODIFIED only breaks a tie: 2 replaces 1 despite an earlier
// date, and 3 does not replace 4 despite a later one. With equal numbers a date beats no date, and
// equal or absent values on both sides count as the same version.
INSTANTIATE_TEST_SUITE_P(
    Versions, SameUid,
    ::testing::Values(
        Version{"HigherSequence", 0, "", 1, "", true},
        Version{"HigherSequenceEarlierModified", 1, "20260301T000000Z", 2, "20260101T000000Z", true},
        Version{"SameSequenceLaterModified", 3, "20260101T000000Z", 3, "20260201T000000Z", true},
        Version{"ModifiedWhereNoneWas", 0, "", 0, "20260201T000000Z", true},
        Version{"SameVersion", 2, "20260101T000000Z", 2, "20260101T000000Z", false},
        Version{"NoVersionEither", -1, "", -1, "", false},
        Version{"LowerSequence", 4, "20260101T000000Z", 3, "20260601T000000Z", false},
        Version{"SameSequenceEarlierModified", 1, "20260201T000000Z", 1, "20260101T000000Z", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SameUid, TheUpdateIsOneStepToUndoAndEventsNotInTheFileStay) {
  test::TestDb t;
  import(t, calendar({event("a@x", 0, "", "20260310T100000", "20260310T110000", "甲"),
                      event("b@x", 0, "", "20260311T100000", "20260311T110000", "乙")}));
  // std::nullopt makes a new entry instead of changing a row. This one has no UID from any file,
  // so it shows that an import leaves rows it knows nothing about alone.
  t.book().apply(SaveEntry{std::nullopt, {{"20260312", "0900", "1000"}}, {"手で入れた", " ", "2"}});
  const Strings first = t.rows();
  // The later file holds only a: b and the row made here are no part of it.
  import(t, calendar({event("a@x", 1, "", "20260310T150000", "20260310T160000", "甲（変更）")}));
  // The rows come by ID, not by date. The replaced row stands last although its day is the
  // earliest, because the update stores it under a new, higher ID.
  EXPECT_THAT(t.rows(), ElementsAre("20260311 1000 1100 乙   1", "20260312 0900 1000 手で入れた   2",
                                    "20260310 1500 1600 甲（変更）   1"));
  // The newest change of kind 'import' is the second import; the save by hand before it must not
  // be the one undone.
  const ChangeId change = t.count("SELECT max(id) FROM hinoteku_changes WHERE kind = 'import';");
  ASSERT_EQ(t.book().revert(change).status, RevertResult::Status::Done);
  Strings back = t.rows();
  std::sort(back.begin(), back.end());
  Strings want = first;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(back, want);
  // After the undo the file's version is newer than the rows again.
  const ical::ImportResult again =
      import(t, calendar({event("a@x", 1, "", "20260310T150000", "20260310T160000", "甲（変更）")}));
  // The undo has to bring back the stored SEQUENCE 0 together with the rows. If 1 had stayed on
  // record, this file would count as the same version and the event would remain at its old time.
  EXPECT_EQ(again.updated, 1);
  // The pattern matches both the old and the changed text, so a count of one also shows that no
  // old row was left beside the new one.
  EXPECT_EQ(t.count("SELECT count(*) FROM スケジュール WHERE スケジュール LIKE '甲%';"), 1);
}

// Four Mondays, 2, 9, 16 and 23 March 2026, from 10:00 to 11:00, in version 0. Tests below pick
// single occurrences by these dates.
const std::string kWeekly = event("weekly@x", 0, "", "20260302T100000", "20260302T110000", "週次",
                                  "RRULE:FREQ=WEEKLY;COUNT=4\r\n");

TEST(SameUid, AnUndoneUpdateGoesOutAsTheComponentsItPutBack) {
  test::TestDb t;
  import(t, calendar({kWeekly}));
  const std::string first = exported(t.book());
  // The series moves to the afternoon in a later version.
  import(t, calendar({event("weekly@x", 1, "", "20260302T130000", "20260302T140000", "週次（午後）",
                            "RRULE:FREQ=WEEKLY;COUNT=4\r\n")}));
  const std::string later = exported(t.book());
  EXPECT_EQ(count(later, "BEGIN:VEVENT"), 1) << later;
  EXPECT_THAT(later, HasSubstr("SEQUENCE:1\r\n"));
  const ChangeId change = t.count("SELECT max(id) FROM hinoteku_changes WHERE kind = 'import';");

  // Undone, the rows go out as the series they came from, not one by one;
  // redone, as the later series again.
  ASSERT_EQ(t.book().revert(change).status, RevertResult::Status::Done);
  // The whole text must match, so the undo restores the rule, the summary and the sequence, and
  // not just the four rows.
  EXPECT_EQ(exported(t.book()), first);
  EXPECT_EQ(t.book().eventByUid("weekly@x")->sequence, 0);
  ASSERT_EQ(t.book().reapply(change).status, RevertResult::Status::Done);
  EXPECT_EQ(exported(t.book()), later);
  // Undone once more, an occurrence deleted goes out as an EXDATE of the first series.
  ASSERT_EQ(t.book().revert(change).status, RevertResult::Status::Done);
  t.book().apply(DeleteEntry{t.count("SELECT ID FROM スケジュール WHERE 日付 = '20260309';")});
  const std::string deleted = exported(t.book());
  EXPECT_EQ(count(deleted, "BEGIN:VEVENT"), 1) << deleted;
  // EXDATE names the start that the rule gives, here 10:00. An event record still on the later
  // version would write 13:00.
  EXPECT_THAT(deleted, HasSubstr("EXDATE;TZID=Asia/Tokyo:20260309T100000\r\n"));
  EXPECT_THAT(deleted, Not(HasSubstr("午後")));
}

TEST(SameUid, AMovedOccurrenceReplacesThatOccurrenceAlone) {
  test::TestDb t;
  import(t, calendar({kWeekly}));
  ASSERT_EQ(t.count("SELECT count(*) FROM スケジュール;"), 4);
  // The third Monday moves to Tuesday afternoon.
  const std::string moved = "UID:weekly@x\r\nDTSTAMP:20260101T000000Z\r\n"
                            "RECURRENCE-ID;TZID=Asia/Tokyo:20260316T100000\r\n"
                            "DTSTART;TZID=Asia/Tokyo:20260317T150000\r\n"
                            "DTEND;TZID=Asia/Tokyo:20260317T160000\r\nSUMMARY:週次（移動）\r\n";
  const std::string file = calendar({kWeekly, moved});
  const ical::ImportResult r = import(t, file);
  EXPECT_EQ(r.added, 1);
  // The series is stored already in the same version, so its three untouched Mondays count as
  // there and only the moved one is added. The row of 16 March goes, which keeps the total at
  // four.
  EXPECT_EQ(r.alreadyThere, 3);
  Strings rows = t.rows();
  std::sort(rows.begin(), rows.end());
  EXPECT_THAT(rows, ElementsAre("20260302 1000 1100 週次   1", "20260309 1000 1100 週次   1",
                                "20260317 1500 1600 週次（移動）   1", "20260323 1000 1100 週次   1"));
  // The same file again adds nothing.
  const ical::ImportResult same = import(t, file);
  EXPECT_EQ(same.added, 0);
  EXPECT_EQ(same.alreadyThere, 4);
  EXPECT_EQ(t.count("SELECT count(*) FROM スケジュール;"), 4);

  // It goes out as it came in: the series and its change, one UID.
  const std::string out = exported(t.book());
  EXPECT_EQ(count(out, "BEGIN:VEVENT"), 2);
  EXPECT_THAT(out, HasSubstr("RRULE:FREQ=WEEKLY;COUNT=4\r\n"));
  // RECURRENCE-ID keeps the slot the rule gave, Monday 16 March at 10:00, while DTSTART holds the
  // new time. Without the old slot a reader could not tell which occurrence was moved.
  EXPECT_THAT(out, HasSubstr("RECURRENCE-ID;TZID=Asia/Tokyo:20260316T100000\r\n"));
  // The extra parentheses are needed because the preprocessor does not treat braces as grouping
  // and would split the macro's arguments at the comma.
  EXPECT_EQ(uidsOf(out), (Strings{"weekly@x", "weekly@x"}));
}

TEST(SameUid, AChangeOfAnOccurrenceWithoutItsSeriesGoesOutAsItCame) {
  // This change carries SEQUENCE:1 while kWeekly has 0. That must not pass for a later version of
  // the whole series, which would put one row in place of four.
  const std::string moved = "UID:weekly@x\r\nDTSTAMP:20260101T000000Z\r\nSEQUENCE:1\r\n"
                            "RECURRENCE-ID;TZID=Asia/Tokyo:20260316T100000\r\n"
                            "DTSTART;TZID=Asia/Tokyo:20260317T150000\r\n"
                            "DTEND;TZID=Asia/Tokyo:20260317T160000\r\nSUMMARY:週次（移動）\r\n";
  // Alone in a fresh book: it goes out as the change it is.
  test::TestDb t;
  import(t, calendar({moved}));
  const std::string out = exported(t.book());
  EXPECT_EQ(count(out, "BEGIN:VEVENT"), 1) << out;
  EXPECT_THAT(out, HasSubstr("RECURRENCE-ID;TZID=Asia/Tokyo:20260316T100000\r\n"));
  EXPECT_EQ(uidsOf(out), Strings{"weekly@x"});

  // Beside a series the book holds: the series keeps its rule and takes the change.
  test::TestDb s;
  import(s, calendar({kWeekly}));
  import(s, calendar({moved}));
  const std::string both = exported(s.book());
  EXPECT_EQ(count(both, "BEGIN:VEVENT"), 2) << both;
  EXPECT_THAT(both, HasSubstr("RRULE:FREQ=WEEKLY;COUNT=4\r\n"));
  EXPECT_THAT(both, HasSubstr("RECURRENCE-ID;TZID=Asia/Tokyo:20260316T100000\r\n"));
  EXPECT_THAT(both, HasSubstr("DTSTART;TZID=Asia/Tokyo:20260317T150000\r\n"));
  // Three Mondays stay and the moved occurrence takes the place of the fourth.
  EXPECT_EQ(s.count("SELECT count(*) FROM スケジュール;"), 4);
}

TEST(Export, AWeeklySeriesAndATripGoOutAsOneEventEach) {
  test::TestDb t;
  const std::string trip = event("trip@x", 0, "", "20260310T090000", "20260312T180000", "出張",
                                 "LOCATION:大阪\r\n");
  const std::string series =
      event("weekly@x", 0, "", "20260302T100000", "20260302T110000", "週次",
            "RRULE:FREQ=WEEKLY;UNTIL=20260430T000000Z\r\nEXDATE;TZID=Asia/Tokyo:20260309T100000\r\n");
  import(t, calendar({trip, series}));
  // The trip gives one row for each of its three days. UNTIL is 09:00 on 30 April in Tokyo, so the
  // rule reaches nine Mondays, 2 March to 27 April, and the EXDATE takes away 9 March.
  ASSERT_EQ(t.count("SELECT count(*) FROM スケジュール;"), 3 + 8);
  const std::string out = exported(t.book());
  EXPECT_EQ(count(out, "BEGIN:VEVENT"), 2) << out;
  EXPECT_EQ(uidsOf(out), (Strings{"trip@x", "weekly@x"}));
  EXPECT_THAT(out, HasSubstr("DTSTART;TZID=Asia/Tokyo:20260310T090000\r\n"));
  EXPECT_THAT(out, HasSubstr("DTEND;TZID=Asia/Tokyo:20260312T180000\r\n"));
  EXPECT_THAT(out, HasSubstr("LOCATION:大阪\r\n"));
  EXPECT_THAT(out, HasSubstr("EXDATE;TZID=Asia/Tokyo:20260309T100000\r\n"));

  // A changed occurrence goes out as a change of the series under its UID,
  // a deleted one as an EXDATE; an entry made beside them is no part of it.
  const std::int64_t id = t.count("SELECT ID FROM スケジュール WHERE 日付 = '20260316';");
  const ApplyResult moved = t.book().apply(SaveEntry{id, {{"20260316", "1400", "1500"}}, {"週次", " ", "1"}});
  t.book().apply(DeleteEntry{t.count("SELECT ID FROM スケジュール WHERE 日付 = '20260323';")});
  // This entry equals the series' own occurrence of 30 March in date, hours and text. Only the
  // missing link to the event tells them apart, so the exporter may not match rows to a series by
  // their contents.
  t.book().apply(SaveEntry{std::nullopt, {{"20260330", "1000", "1100"}}, {"週次", " ", "1"}});
  const std::string changed = exported(t.book());
  // The trip, the series with its one changed occurrence, and the entry made by hand. The deleted
  // occurrence adds no component, only an EXDATE.
  EXPECT_EQ(count(changed, "BEGIN:VEVENT"), 1 + 2 + 1) << changed;
  EXPECT_EQ(count(changed, "RRULE:FREQ=WEEKLY"), 1);
  EXPECT_EQ(count(changed, "UID:weekly@x\r\n"), 2);
  EXPECT_THAT(changed, HasSubstr("RECURRENCE-ID;TZID=Asia/Tokyo:20260316T100000\r\n"));
  EXPECT_THAT(changed, HasSubstr("DTSTART;TZID=Asia/Tokyo:20260316T140000\r\n"));
  EXPECT_THAT(changed, HasSubstr("EXDATE;TZID=Asia/Tokyo:20260323T100000\r\n"));
  // The import said SEQUENCE:0, so the edits raised the number. A book that still holds version 0
  // can then see the edited event as later.
  EXPECT_THAT(changed, HasSubstr("SEQUENCE:1\r\n"));
  // Read by a fresh book, the same rows.
  test::TestDb fresh;
  import(fresh, changed);
  Strings a = t.rows(), b = fresh.rows();
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  // Sorted lists keep duplicates, so both equal rows of 30 March must arrive in the fresh book.
  EXPECT_EQ(b, a);

  // The move undone, the occurrence is the rule's again.
  ASSERT_EQ(t.book().revert(moved.change).status, RevertResult::Status::Done);
  const std::string undone = exported(t.book());
  // Only the move is undone, although two more changes were made after it; the deletion of 23
  // March stands, so its EXDATE remains.
  EXPECT_THAT(undone, Not(HasSubstr("RECURRENCE-ID")));
  EXPECT_THAT(undone, HasSubstr("EXDATE;TZID=Asia/Tokyo:20260323T100000\r\n"));
}

TEST(Export, ASeriesInAZoneTheFileNamesOnlyComesBackAtItsTimes) {
  // New York by name, no VTIMEZONE: the export adds the system's, from
  // the series' years on, and a fresh book reads the same times from it.
  test::TestDb t;
  import(t, calendar({"UID:ny@x\r\nDTSTAMP:20260101T000000Z\r\n"
                      "DTSTART;TZID=America/New_York:20260301T200000\r\n"
                      "DTEND;TZID=America/New_York:20260301T210000\r\n"
                      "RRULE:FREQ=WEEKLY;COUNT=3\r\nSUMMARY:電話\r\n"}));
  // In Tokyo this occurrence falls on 9 March, but in New York it is 8 March at 20:00, and the
  // EXDATE must be written in the zone of the series.
  t.book().apply(DeleteEntry{t.count("SELECT ID FROM スケジュール WHERE 日付 = '20260309';")});
  const std::string out = exported(t.book());
  EXPECT_THAT(out, HasSubstr("TZID:America/New_York\r\n"));
  EXPECT_THAT(out, HasSubstr("EXDATE;TZID=America/New_York:20260308T200000\r\n"));
  test::TestDb fresh;
  const ical::ImportResult r = import(fresh, out);
  EXPECT_EQ(r.zonesCut, 0);
  Strings a = t.rows(), b = fresh.rows();
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(b, a);
  // New York goes to summer time on 8 March 2026. 20:00 on 1 March (UTC-5) is 10:00 the next day
  // in Tokyo, and 20:00 on 15 March (UTC-4) is 09:00, so a fixed offset would fail here.
  EXPECT_THAT(a, ElementsAre("20260302 1000 1100 電話   1", "20260316 0900 1000 電話   1"));
}

TEST(Export, AnOccurrenceSavedOverTwoDaysIsOneChangeOfItsSeries) {
  test::TestDb t;
  import(t, calendar({kWeekly}));
  const std::int64_t id = t.count("SELECT ID FROM スケジュール WHERE 日付 = '20260309';");
  // A row stays within one day, so a night is saved as two spans: 2400 on the 9th meets 0000 on
  // the 10th. The export must join them into one event from 22:00 to 01:00.
  t.book().apply(SaveEntry{id, {{"20260309", "2200", "2400"}, {"20260310", "0000", "0100"}},
                           {"週次（夜）", " ", "1"}});
  const std::string out = exported(t.book());
  EXPECT_EQ(count(out, "BEGIN:VEVENT"), 2) << out;
  EXPECT_EQ(uidsOf(out), (Strings{"weekly@x", "weekly@x"}));
  EXPECT_THAT(out, HasSubstr("RECURRENCE-ID;TZID=Asia/Tokyo:20260309T100000\r\n"));
  EXPECT_THAT(out, HasSubstr("DTSTART;TZID=Asia/Tokyo:20260309T220000\r\n"));
  EXPECT_THAT(out, HasSubstr("DTEND;TZID=Asia/Tokyo:20260310T010000\r\n"));
}

TEST(Export, AFreshBookThatImportsTheExportKeepsEveryUid) {
  test::TestDb first;
  import(first, calendar({kWeekly, event("trip@x", 0, "", "20260310T090000", "20260312T180000", "出張"),
                          event("one@x", 0, "", "20260401T090000", "20260401T100000", "一回")}));
  first.book().apply(SaveEntry{std::nullopt, {{"20260402", "0900", "1000"}}, {"手で", " ", "1"}});
  first.book().apply(SaveEntry{std::nullopt,
                               {{"20260403", "2200", "2400"}, {"20260404", "0000", "0200"}},
                               {"夜通し", " ", "3"}});
  const std::string out = exported(first.book());
  // Exported twice, the same UIDs: those made here are kept too.
  EXPECT_EQ(uidsOf(exported(first.book())), uidsOf(out));
  EXPECT_EQ(count(out, "BEGIN:VEVENT"), 5);

  test::TestDb second;
  const ical::ImportResult r = import(second, out);
  // Rows, not events: four Mondays, three days of the trip, the single event, the entry by hand,
  // and two rows for the night that crosses midnight.
  EXPECT_EQ(r.added, 4 + 3 + 1 + 1 + 2);
  const std::string again = exported(second.book());
  EXPECT_EQ(uidsOf(again), uidsOf(out));
  EXPECT_EQ(count(again, "BEGIN:VEVENT"), 5);
  Strings a = first.rows(), b = second.rows();
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(b, a);
  // And the export, imported back into the first book, adds nothing.
  const ical::ImportResult back = import(first, out);
  EXPECT_EQ(back.added, 0);
}

// A three-day entry saved in the editor, 20 to 22 March, 09:00 to 18:00.
struct EditorTrip : ::testing::Test {
  test::TestDb t;
  // One ID for each day in the order of the spans, so ids[2] is the row of 22 March.
  std::vector<std::int64_t> ids;
  void SetUp() override {
    ids = t.book()
              .apply(SaveEntry{std::nullopt,
                               {{"20260320", "0900", "2400"},
                                {"20260321", "0000", "2400"},
                                {"20260322", "0000", "1800"}},
                               {"旅行", " ", "2"}})
              .ids;
    // A fatal failure in SetUp keeps the test body from running, so the tests can index ids up to
    // 2.
    ASSERT_EQ(ids.size(), 3u);
  }
  std::string out() { return exported(t.book()); }
};

TEST_F(EditorTrip, GoesOutAsOneEvent) {
  const std::string text = out();
  EXPECT_EQ(count(text, "BEGIN:VEVENT"), 1);
  EXPECT_THAT(text, HasSubstr("DTSTART;TZID=Asia/Tokyo:20260320T090000\r\n"));
  EXPECT_THAT(text, HasSubstr("DTEND;TZID=Asia/Tokyo:20260322T180000\r\n"));
  test::TestDb other;
  import(other, text);
  EXPECT_EQ(other.rows(), t.rows());
  EXPECT_EQ(uidsOf(exported(other.book())), uidsOf(text));
}

TEST_F(EditorTrip, ANewEndOnTheLastDayIsStillOneEvent) {
  const Strings uid = uidsOf(out());
  // The day still starts at 0000, where the day before ends, and keeps its text. The three rows
  // therefore still join into one event, and its UID must not change.
  t.book().apply(SaveEntry{ids[2], {{"20260322", "0000", "2000"}}, {"旅行", " ", "2"}});
  const std::string text = out();
  EXPECT_EQ(count(text, "BEGIN:VEVENT"), 1);
  EXPECT_THAT(text, HasSubstr("DTEND;TZID=Asia/Tokyo:20260322T200000\r\n"));
  EXPECT_EQ(uidsOf(text), uid);
}

TEST_F(EditorTrip, ADayChangedAloneBecomesAnEventOfItsOwn) {
  const Strings uid = uidsOf(out());
  // Only the text differs here, while the hours are as before. Rows that touch are thus not enough
  // to make one event.
  t.book().apply(SaveEntry{ids[2], {{"20260322", "0000", "1800"}}, {"帰り", " ", "2"}});
  const std::string text = out();
  EXPECT_EQ(count(text, "BEGIN:VEVENT"), 2);
  // The first two days stay the trip.
  EXPECT_THAT(text, HasSubstr("DTEND;TZID=Asia/Tokyo:20260322T000000\r\n"));
  const Strings uids = uidsOf(text);
  EXPECT_EQ(std::count(uids.begin(), uids.end(), uid[0]), 1);
  // The changed row loses its link to the trip, while the two other days keep theirs and the old
  // UID.
  EXPECT_FALSE(t.book().eventOfRow(ids[2]).has_value());
  EXPECT_EQ(t.book().eventOfRow(ids[0])->uid, uid[0]);
  EXPECT_EQ(t.book().rowsOfEvent(uid[0]).size(), 2u);
  test::TestDb other;
  import(other, text);
  Strings a = t.rows(), b = other.rows();
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(b, a);
}

TEST_F(EditorTrip, AMiddleDayChangedOrDeletedLosesAndDoublesNothing) {
  for (const bool remove : {false, true}) {
    test::TestDb fresh;
    const auto saved = fresh.book().apply(SaveEntry{std::nullopt,
                                                    {{"20260320", "0900", "2400"},
                                                     {"20260321", "0000", "2400"},
                                                     {"20260322", "0000", "1800"}},
                                                    {"旅行", " ", "2"}});
    if (remove) fresh.book().apply(DeleteEntry{saved.ids[1]});
    else fresh.book().apply(SaveEntry{saved.ids[1], {{"20260321", "1000", "1200"}}, {"会議", " ", "1"}});
    const std::string text = exported(fresh.book());
    // Without 21 March the days on either side no longer touch and become two events; a changed
    // middle day adds a third.
    EXPECT_EQ(count(text, "BEGIN:VEVENT"), remove ? 2 : 3) << remove;
    const Strings uids = uidsOf(text);
    // A set drops duplicates, so equal sizes mean distinct UIDs. Two parts under one UID would
    // look like versions of a single event to the book that reads them.
    EXPECT_EQ(std::set<std::string>(uids.begin(), uids.end()).size(), uids.size());
    test::TestDb other;
    import(other, text);
    Strings a = fresh.rows(), b = other.rows();
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(b, a) << remove;
  }
}

TEST_F(EditorTrip, TheLastDayDeletedLeavesATwoDayEvent) {
  const Strings uid = uidsOf(out());
  t.book().apply(DeleteEntry{ids[2]});
  const std::string text = out();
  EXPECT_EQ(count(text, "BEGIN:VEVENT"), 1);
  // The end of 21 March, 2400 in the row, is written as midnight of the 22nd.
  EXPECT_THAT(text, HasSubstr("DTEND;TZID=Asia/Tokyo:20260322T000000\r\n"));
  EXPECT_EQ(uidsOf(text), uid);
}

TEST_F(EditorTrip, ANewEntryThatTakesADeletedDaysIdJoinsNoEvent) {
  const Strings uid = uidsOf(out());
  t.book().apply(DeleteEntry{ids[2]});
  // Whatever ID the new entry gets, the deleted day's link is not its.
  const auto saved = t.book().apply(SaveEntry{std::nullopt, {{"20260401", "1000", "1100"}}, {"歯医者", " ", "1"}});
  ASSERT_EQ(saved.ids.size(), 1u);
  EXPECT_FALSE(t.book().eventOfRow(saved.ids[0]).has_value());
  // The link of the deleted day must not be counted either, whether or not its ID is in use again.
  EXPECT_EQ(t.book().rowsOfEvent(uid[0]).size(), 2u);
  const std::string text = out();
  EXPECT_EQ(count(text, "BEGIN:VEVENT"), 2);
  EXPECT_THAT(text, HasSubstr("DTEND;TZID=Asia/Tokyo:20260322T000000\r\n"));
  EXPECT_THAT(text, HasSubstr("SUMMARY:歯医者\r\n"));
}

TEST(BookEvents, TheIdentityOfAnImportedEventIsFoundByUidAndRow) {
  test::TestDb t;
  import(t, calendar({kWeekly}));
  const auto e = t.book().eventByUid("weekly@x");
  ASSERT_TRUE(e.has_value());
  EXPECT_THAT(e->component, HasSubstr("RRULE:FREQ=WEEKLY;COUNT=4\r\n"));
  const std::vector<StoredEntry> rows = t.book().rowsOfEvent("weekly@x");
  ASSERT_EQ(rows.size(), 4u);
  // Both ways to look up the event, by UID and by row, must give equal records.
  EXPECT_EQ(t.book().eventOfRow(rows[0].id), e);
  EXPECT_FALSE(t.book().eventByUid("none@x").has_value());
}

// An event of more rows than the import hands the book at once is decided
// once, against the book as it was before the import.
TEST(SameUid, ASeriesLongerThanOneBatchIsReplacedOrKeptWhole) {
  test::TestDb t;
  // Ten minutes past the hour or the half hour never crosses midnight, so each of the 6000
  // occurrences gives exactly one row. The second event checks that counting goes on correctly
  // after the long one.
  const auto hourly = [](int sequence, const char* start, const char* end) {
    return calendar({event("hourly@x", sequence, "", start, end, "毎時", "RRULE:FREQ=HOURLY;COUNT=6000\r\n"),
                     event("after@x", 0, "", "20260301T090000", "20260301T100000", "後ろ")});
  };
  EXPECT_EQ(import(t, hourly(0, "20260101T100000", "20260101T101000")).added, 6001);
  const ical::ImportResult same = import(t, hourly(0, "20260101T100000", "20260101T101000"));
  EXPECT_EQ(same.added, 0);
  EXPECT_EQ(same.alreadyThere, 6001);
  const ical::ImportResult later = import(t, hourly(1, "20260101T103000", "20260101T104000"));
  EXPECT_EQ(later.added, 6000);
  // However many batches the rows take, the event counts once. If a later batch were compared with
  // the version an earlier one had just stored, it would look like the same version and part of
  // the series would be lost.
  EXPECT_EQ(later.updated, 1);
  EXPECT_EQ(t.count("SELECT count(*) FROM スケジュール;"), 6001);
  // In LIKE each underscore stands for one character, so this counts starts at half past any hour.
  // All 6000 rows have moved, and the other event, at 0900, is not among them.
  EXPECT_EQ(t.count("SELECT count(*) FROM スケジュール WHERE 開始時間 LIKE '__30';"), 6000);
}

}  // namespace
}  // namespace hinoteku

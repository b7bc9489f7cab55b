// A repeating event goes out as its rows now are: the rule for the
// occurrences left as they came, an EXDATE for one deleted, a RECURRENCE-ID
// change for one changed. Each case reads what goes out back with the
// importer and compares the rows with the book's. The book's zone is Tokyo.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "ical/exporter.h"
#include "ical/importer.h"
#include "ical/seriesout.h"

namespace hinoteku {
namespace {

using namespace std::chrono;
using ::testing::HasSubstr;
using ::testing::Not;
using Strings = std::vector<std::string>;

// The tests turn a calendar text into a stored component and links with readBack, edit the rows in
// those links as a user would edit the book, and give both to ical::seriesOut. What comes out is
// searched for the expected lines, then wrapped and read again to see that it yields the edited
// rows. The same zone serves for reading and writing, so local times compare directly.
const std::string kZone = "Asia/Tokyo";
// 03:00 UTC on 1 June 2026, which appears as 20260601T030000Z. It differs from the DTSTAMP in the
// series below, so a component stamped anew can be told from one left alone.
const sys_seconds kStamp = sys_days{2026y / June / 1d} + hours{3};

ical::ImportOptions tokyo() {
  ical::ImportOptions o;
  o.zone = kZone;
  o.today = 2026y / June / 1d;
  return o;
}

// Weekly on Mondays from 2 March 2026, 10:00 to 11:00, four times; the third
// (16 March) moved to Tuesday 15:00 by a change of its own.
const std::string kWeekly =
    "BEGIN:VEVENT\r\nUID:weekly@x\r\nDTSTAMP:20260101T000000Z\r\nSEQUENCE:2\r\n"
    "DTSTART;TZID=Asia/Tokyo:20260302T100000\r\nDTEND;TZID=Asia/Tokyo:20260302T110000\r\n"
    "RRULE:FREQ=WEEKLY;COUNT=4\r\nSUMMARY:週次\r\nCATEGORIES:仕事\r\n"
    "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT10M\r\nDESCRIPTION:週次\r\nEND:VALARM\r\n"
    "END:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:weekly@x\r\nDTSTAMP:20260101T000000Z\r\nSEQUENCE:2\r\n"
    "RECURRENCE-ID;TZID=Asia/Tokyo:20260316T100000\r\n"
    "DTSTART;TZID=Asia/Tokyo:20260317T150000\r\nDTEND;TZID=Asia/Tokyo:20260317T160000\r\n"
    "SUMMARY:週次（移動）\r\nEND:VEVENT\r\n";

// Three whole days from Friday 6 March, every other week, twice.
const std::string kTrips =
    "BEGIN:VEVENT\r\nUID:trips@x\r\nDTSTAMP:20260101T000000Z\r\n"
    "DTSTART;VALUE=DATE:20260306\r\nDTEND;VALUE=DATE:20260309\r\n"
    "RRULE:FREQ=WEEKLY;INTERVAL=2;COUNT=2\r\nSUMMARY:合宿\r\nEND:VEVENT\r\n";

// Wraps test input. Output from seriesOut goes through ical::calendarOfComponents instead, so that
// the wrapper is tested too.
std::string calendarOf(const std::string& events) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//series//EN\r\n" + events +
         "END:VCALENDAR\r\n";
}

// What the importer makes of a calendar text: the rows as "date start end
// text|notes", sorted, and the links of a series as the book keeps them.
struct Read {
  Strings rows;
  // In the order read, not sorted like rows, so an index in one does not match the same index in
  // the other.
  std::vector<SeriesRow> links;
  // The last non-empty component met in the text. Each text here holds a single series, so there
  // is no choice to make.
  std::string component;
};

Read readBack(const std::string& text) {
  ImportBatch batch;
  ical::readCalendar(text, "test.ics", tokyo(), batch);
  Read r;
  std::int64_t id = 0;
  for (const ImportItem& item : batch.items) {
    if (item.event && !item.event->component.empty()) r.component = item.event->component;
    for (const DayRow& d : item.rows) {
      r.rows.push_back(d.date + " " + d.start + " " + d.end + " " + item.content.text + "|" +
                       item.content.notes);
      // The link keeps two things side by side: the shape of the row as it came, and the row as
      // the book now holds it. The edits in these tests touch only the second, and the difference
      // between them is how seriesOut can tell what was changed. Ids run from 1 in reading order,
      // so a test can name a row by its id.
      r.links.push_back({item.occurrence, item.override, shapeOf(d, item.content),
                         StoredEntry{++id, d.date, d.start, d.end, item.content.text,
                                     item.content.notes, item.content.flag}});
    }
  }
  std::sort(r.rows.begin(), r.rows.end());
  return r;
}

// Gives what the book should hold after an edit. A link without a row is a deleted one and is
// skipped. The format must stay the same as in readBack, since the two lists are compared as
// strings.
Strings rowsOf(const std::vector<SeriesRow>& links) {
  Strings rows;
  for (const SeriesRow& l : links) {
    if (l.row) rows.push_back(l.row->date + " " + l.row->start + " " + l.row->end + " " + l.row->text + "|" + l.row->notes);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Finds the first row now on the date, so after a move it must be looked up by the new date. The
// pointer goes into the vector and lasts until the vector grows. With no match it records a
// failure and returns a static empty link rather than null.
SeriesRow* on(std::vector<SeriesRow>& links, const std::string& date) {
  for (SeriesRow& l : links) {
    if (l.row && l.row->date == date) return &l;
  }
  ADD_FAILURE() << "no row on " << date;
  static SeriesRow none;
  return &none;
}

struct Case {
  const char* name;
  const std::string* series;
  // Changes the links in place. A null edit also states the expectation that seriesOut reports no
  // change.
  std::function<void(std::vector<SeriesRow>&)> edit;
  Strings has;      // lines the components then hold
  // Matched anywhere, without a line ending, so part of a line such as T150000 will do. Entries in
  // has must be followed by CRLF and so must reach the end of their line.
  Strings hasNot;   // and lines they do not
  int events;       // VEVENTs that go out
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SeriesOutCase : public ::testing::TestWithParam<Case> {};

// Checks one edit in three ways: the text by its lines, the rows by reading it back, and the
// stability by sending what was read a second time.
TEST_P(SeriesOutCase, ReadBackGivesTheBooksRows) {
  const Case& c = GetParam();
  const Read before = readBack(calendarOf(*c.series));
  // Without a stored component there would be no series to write, and the checks after this would
  // mean nothing.
  ASSERT_FALSE(before.component.empty());
  std::vector<SeriesRow> links = before.links;
  if (c.edit) c.edit(links);

  const std::optional<ical::SeriesOut> out = ical::seriesOut(before.component, links, kZone, kStamp);
  ASSERT_TRUE(out.has_value());
  // An edit must be reported even where the number of events stays the same, as with OneDeleted.
  EXPECT_EQ(out->changed, bool(c.edit));
  EXPECT_EQ(count(out->components, "BEGIN:VEVENT\r\n"), c.events) << out->components;
  for (const std::string& line : c.has) EXPECT_THAT(out->components, HasSubstr(line + "\r\n"));
  for (const std::string& line : c.hasNot) EXPECT_THAT(out->components, Not(HasSubstr(line)));
  // Properties before the alarms inside, one UID throughout, and every line
  // fits the format's length.
  EXPECT_EQ(out->components.find("END:VALARM\r\nSEQUENCE"), std::string::npos);
  // Each VEVENT needs one UID line. The CRLF in front limits the match to the start of a line.
  EXPECT_EQ(count(out->components, "\r\nUID:"), c.events);
  // Steps from one CRLF to the next. The length is in bytes without the CRLF, as the format counts
  // it, so a Japanese character in UTF-8 takes three of the 75.
  for (std::size_t at = 0, eol; (eol = out->components.find("\r\n", at)) != std::string::npos; at = eol + 2) {
    EXPECT_LE(eol - at, 75u);
  }

  // Rows are compared instead of text, because the same occurrences can be written in more than
  // one way.
  const Read after = readBack(ical::calendarOfComponents(out->components));
  EXPECT_EQ(after.rows, rowsOf(links)) << out->components;

  // Sent and stored, the same rows say the same again: nothing more to change.
  const std::optional<ical::SeriesOut> again = ical::seriesOut(after.component, after.links, kZone, kStamp);
  ASSERT_TRUE(again.has_value());
  // The links now come from the sent text, so their shapes already include the edit. If this
  // reported a change, the sequence number would rise at every sending.
  EXPECT_FALSE(again->changed);
}

// The weekly series starts as two VEVENTs, the rule and the moved third occurrence. A new changed
// occurrence makes three, deleting the moved one leaves one, and an EXDATE adds none. SEQUENCE
// goes from 2 to 3 when something changed and stays at 2 otherwise.
INSTANTIATE_TEST_SUITE_P(
    Rows, SeriesOutCase,
    ::testing::Values(
        Case{"Unchanged", &kWeekly, nullptr,
             {"RRULE:FREQ=WEEKLY;COUNT=4", "RECURRENCE-ID;TZID=Asia/Tokyo:20260316T100000", "SEQUENCE:2"},
             {"EXDATE", "SEQUENCE:3"}, 2},
        Case{"OneDeleted", &kWeekly, [](auto& l) { on(l, "20260309")->row.reset(); },
             {"EXDATE;TZID=Asia/Tokyo:20260309T100000", "RRULE:FREQ=WEEKLY;COUNT=4", "SEQUENCE:3",
              "LAST-MODIFIED:20260601T030000Z", "DTSTAMP:20260601T030000Z"},
             {"SEQUENCE:2\r\nDTSTART;TZID=Asia/Tokyo:20260302"}, 2},
        Case{"OneMoved", &kWeekly,
             [](auto& l) {
               // Moves the fourth occurrence to another day and time. RECURRENCE-ID must keep the
               // original start, 23 March 10:00, since that is how a reader finds which occurrence
               // is replaced, while DTSTART takes the new one.
               StoredEntry& e = *on(l, "20260323")->row;
               e.date = "20260324";
               e.start = "1400";
               e.end = "1530";
             },
             {"RECURRENCE-ID;TZID=Asia/Tokyo:20260323T100000", "DTSTART;TZID=Asia/Tokyo:20260324T140000",
              "DTEND;TZID=Asia/Tokyo:20260324T153000", "SEQUENCE:3", "CATEGORIES:仕事", "TRIGGER:-PT10M"},
             {"EXDATE"}, 3},
        Case{"TextAndNotesChanged", &kWeekly,
             [](auto& l) {
               // The time stays, so RECURRENCE-ID and DTSTART hold the same value and only the
               // content differs. The notes split into LOCATION and DESCRIPTION.
               StoredEntry& e = *on(l, "20260302")->row;
               e.text = "週次（資料あり）";
               e.notes = "場所: 第二会議室\n資料を持参";
             },
             {"RECURRENCE-ID;TZID=Asia/Tokyo:20260302T100000", "SUMMARY:週次（資料あり）",
              "LOCATION:第二会議室", "DESCRIPTION:資料を持参", "DTSTART;TZID=Asia/Tokyo:20260302T100000"},
             {"EXDATE"}, 3},
        Case{"ChangedOccurrenceChangedAgain", &kWeekly,
             [](auto& l) {
               // This row already stands on 17 March through its own change, but its occurrence is
               // still 16 March 10:00. The existing change is rewritten rather than joined by
               // another, so two events remain and 15:00 is gone.
               StoredEntry& e = *on(l, "20260317")->row;
               e.start = "1600";
               e.end = "1700";
             },
             {"RECURRENCE-ID;TZID=Asia/Tokyo:20260316T100000", "DTSTART;TZID=Asia/Tokyo:20260317T160000",
              "SUMMARY:週次（移動）", "SEQUENCE:3"},
             {"T150000", "EXDATE"}, 2},
        Case{"ChangedOccurrenceDeleted", &kWeekly, [](auto& l) { on(l, "20260317")->row.reset(); },
             {"EXDATE;TZID=Asia/Tokyo:20260316T100000"}, {"RECURRENCE-ID", "週次（移動）"}, 1},
        Case{"FirstDeleted", &kWeekly, [](auto& l) { on(l, "20260302")->row.reset(); },
             {"EXDATE;TZID=Asia/Tokyo:20260302T100000", "DTSTART;TZID=Asia/Tokyo:20260302T100000"}, {}, 2},
        Case{"MultiDayOccurrenceDeleted", &kTrips,
             [](auto& l) {
               // One occurrence is three day rows here. With all three gone a single EXDATE on its
               // first day, 20 March, removes them.
               for (const char* d : {"20260320", "20260321", "20260322"}) on(l, d)->row.reset();
             },
             {"EXDATE;VALUE=DATE:20260320"}, {"RECURRENCE-ID"}, 1},
        Case{"MultiDayOccurrenceRenamed", &kTrips,
             [](auto& l) {
               // All three days get the same text, so they still form one span and go out as one
               // change. DTEND is the day after the last, 9 March for 6 to 8 March. In the next
               // case the trip from 20 March loses its 22nd, which moves DTEND from the 23rd to
               // the 22nd.
               for (const char* d : {"20260306", "20260307", "20260308"}) on(l, d)->row->text = "合宿（延期）";
             },
             {"RECURRENCE-ID;VALUE=DATE:20260306", "DTSTART;VALUE=DATE:20260306",
              "DTEND;VALUE=DATE:20260309", "SUMMARY:合宿（延期）"},
             {"EXDATE"}, 2},
        Case{"MultiDayOccurrenceLosesItsLastDay", &kTrips, [](auto& l) { on(l, "20260322")->row.reset(); },
             {"RECURRENCE-ID;VALUE=DATE:20260320", "DTEND;VALUE=DATE:20260322"}, {"EXDATE"}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// An EXDATE and a RECURRENCE-ID are written as the series writes its start.
struct Form {
  const char* name;
  // Must end in CRLF, as the RRULE line is joined directly to it.
  const char* dtstart;  // the series' DTSTART and DTEND lines
  // A date in the book's zone, which may differ from the one in exdate: 2 March 20:00 in New York
  // (-5) is 3 March 10:00 in Tokyo (+9).
  const char* second;   // the date of the second occurrence's row
  const char* exdate;
  // Names the third occurrence, the one whose text is changed.
  const char* rid;
};
void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }
class SeriesOutForm : public ::testing::TestWithParam<Form> {};

// Deletes the second of three daily occurrences and renames the third, so one output holds both
// kinds of exception.
TEST_P(SeriesOutForm, ExceptionsAreWrittenAsTheStart) {
  const Form& f = GetParam();
  const std::string series = std::string("BEGIN:VEVENT\r\nUID:f@x\r\nDTSTAMP:20260101T000000Z\r\n") +
                             f.dtstart + "RRULE:FREQ=DAILY;COUNT=3\r\nSUMMARY:日々\r\nEND:VEVENT\r\n";
  const Read before = readBack(calendarOf(series));
  // One row for each occurrence, which lets a date pick out an occurrence and the last link stand
  // for the third.
  ASSERT_EQ(before.rows.size(), 3u);
  std::vector<SeriesRow> links = before.links;
  on(links, f.second)->row.reset();
  on(links, before.links.back().row->date)->row->text = "日々（変更）";
  const std::optional<ical::SeriesOut> out = ical::seriesOut(before.component, links, kZone, kStamp);
  ASSERT_TRUE(out.has_value());
  EXPECT_THAT(out->components, HasSubstr(std::string(f.exdate) + "\r\n"));
  EXPECT_THAT(out->components, HasSubstr(std::string(f.rid) + "\r\n"));
  // The form alone is not enough: an exception that missed its occurrence would leave the deleted
  // row or the old text here.
  EXPECT_EQ(readBack(ical::calendarOfComponents(out->components)).rows, rowsOf(links)) << out->components;
}

// The first three forms give 10:00 in Tokyo or a whole day: 01:00 UTC is 10:00 there, and a time
// with no zone is read in the book's own. The last crosses midnight between the zones.
INSTANTIATE_TEST_SUITE_P(
    Starts, SeriesOutForm,
    ::testing::Values(
        Form{"Utc", "DTSTART:20260301T010000Z\r\nDTEND:20260301T020000Z\r\n", "20260302",
             "EXDATE:20260302T010000Z", "RECURRENCE-ID:20260303T010000Z"},
        Form{"Floating", "DTSTART:20260301T100000\r\nDTEND:20260301T110000\r\n", "20260302",
             "EXDATE:20260302T100000", "RECURRENCE-ID:20260303T100000"},
        Form{"Date", "DTSTART;VALUE=DATE:20260301\r\nDTEND;VALUE=DATE:20260302\r\n", "20260302",
             "EXDATE;VALUE=DATE:20260302", "RECURRENCE-ID;VALUE=DATE:20260303"},
        Form{"OtherZone",
             "DTSTART;TZID=America/New_York:20260301T200000\r\nDTEND;TZID=America/New_York:20260301T210000\r\n",
             "20260303", "EXDATE;TZID=America/New_York:20260302T200000",
             "RECURRENCE-ID;TZID=America/New_York:20260303T200000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SeriesOut, EveryOccurrenceDeletedIsTheEventGone) {
  const Read before = readBack(calendarOf(kWeekly));
  std::vector<SeriesRow> links = before.links;
  // Includes the occurrence that was changed on its own, so neither the rule nor the change has
  // anything left to say.
  for (SeriesRow& l : links) l.row.reset();
  const std::optional<ical::SeriesOut> out = ical::seriesOut(before.component, links, kZone, kStamp);
  // A value with empty text means that the event is to go. No value would mean that the series
  // cannot express the rows, which is a different answer.
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->changed);
  EXPECT_EQ(out->components, "");
}

TEST(SeriesOut, ARowAddedToAnOccurrenceAndGoneAgainChangesNothing) {
  const Read before = readBack(calendarOf(kWeekly));
  std::vector<SeriesRow> links = before.links;
  // No shape says that the row did not come with the series, and no row says that it is not in the
  // book now. Such a link differs from nothing, so it must not count as a deleted occurrence.
  links.push_back({on(links, "20260309")->occurrence, false, std::nullopt, std::nullopt});
  const std::optional<ical::SeriesOut> out = ical::seriesOut(before.component, links, kZone, kStamp);
  ASSERT_TRUE(out.has_value());
  EXPECT_FALSE(out->changed);
  EXPECT_THAT(out->components, Not(HasSubstr("SEQUENCE:3")));
}

TEST(SeriesOut, ADeleteUndoneAfterItWentOutTakesItsExdateBack) {
  Read before = readBack(calendarOf(kWeekly));
  std::vector<SeriesRow> links = before.links;
  on(links, "20260309")->row.reset();
  // This output holds an EXDATE for 9 March and serves below as the stored component.
  const std::optional<ical::SeriesOut> sent = ical::seriesOut(before.component, links, kZone, kStamp);
  ASSERT_TRUE(sent.has_value());
  // The row is back with what it was, the EXDATE stored with the series.
  const std::optional<ical::SeriesOut> back = ical::seriesOut(sent->components, before.links, kZone, kStamp);
  ASSERT_TRUE(back.has_value());
  // Every row in before.links equals its shape, so the change can be seen only by comparing the
  // rows with the component, whose EXDATE no longer holds.
  EXPECT_TRUE(back->changed);
  EXPECT_THAT(back->components, Not(HasSubstr("EXDATE")));
  EXPECT_EQ(readBack(ical::calendarOfComponents(back->components)).rows, before.rows);
}

TEST(SeriesOut, AnOccurrenceNoLongerOneSpanGoesAloneAndTheSeriesExcludesIt) {
  const Read trips = readBack(calendarOf(kTrips));
  std::vector<SeriesRow> gap = trips.links;
  // Takes out the middle day. 6 and 8 March remain, and one DTSTART and DTEND cannot leave out the
  // day between them.
  on(gap, "20260307")->row.reset();
  const std::optional<ical::SeriesOut> out = ical::seriesOut(trips.component, gap, kZone, kStamp);
  ASSERT_TRUE(out.has_value());
  EXPECT_THAT(out->components, HasSubstr("EXDATE;VALUE=DATE:20260306\r\n"));
  std::vector<std::int64_t> alone;
  // The ids of the two remaining days, which the caller needs in order to send them as events of
  // their own.
  for (const char* d : {"20260306", "20260308"}) alone.push_back(on(gap, d)->row->id);
  // The order of the ids is left open.
  EXPECT_THAT(out->alone, ::testing::UnorderedElementsAreArray(alone));
  // The series then holds the other trip alone.
  EXPECT_EQ(readBack(ical::calendarOfComponents(out->components)).rows,
            (Strings{"20260320 0000 2400 合宿| ", "20260321 0000 2400 合宿| ", "20260322 0000 2400 合宿| "}));
}

// In each of these seriesOut returns no value, so a caller can tell that the series does not cover
// the rows.
TEST(SeriesOut, WhatCannotBeSaidAsTheSeriesIsLeftToTheRows) {
  const Read weekly = readBack(calendarOf(kWeekly));
  // A row of no occurrence.
  std::vector<SeriesRow> stray = weekly.links;
  // An empty occurrence ties the row to no date of the rule, so neither an EXDATE nor a
  // RECURRENCE-ID could stand for it.
  stray.push_back({"", false, std::nullopt, StoredEntry{99, "20260401", "0900", "1000", "別", " ", "1"}});
  EXPECT_FALSE(ical::seriesOut(weekly.component, stray, kZone, kStamp));
  // No series in the components.
  EXPECT_FALSE(ical::seriesOut("BEGIN:VEVENT\r\nUID:a\r\nDTSTART:20260301T000000Z\r\nEND:VEVENT\r\n",
                               weekly.links, kZone, kStamp));
  // A change of this and every later occurrence, changed again for one.
  const std::string future =
      "BEGIN:VEVENT\r\nUID:weekly@x\r\nDTSTAMP:20260101T000000Z\r\n"
      "DTSTART;TZID=Asia/Tokyo:20260302T100000\r\nDTEND;TZID=Asia/Tokyo:20260302T110000\r\n"
      "RRULE:FREQ=WEEKLY;COUNT=4\r\nSUMMARY:週次\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:weekly@x\r\nDTSTAMP:20260101T000000Z\r\n"
      "RECURRENCE-ID;RANGE=THISANDFUTURE;TZID=Asia/Tokyo:20260316T100000\r\n"
      "DTSTART;TZID=Asia/Tokyo:20260316T130000\r\nDTEND;TZID=Asia/Tokyo:20260316T140000\r\n"
      "SUMMARY:週次（午後）\r\nEND:VEVENT\r\n";
  const Read later = readBack(calendarOf(future));
  std::vector<SeriesRow> moved = later.links;
  // The change from 16 March covers that occurrence and the later one at 13:00. Moving the first
  // alone to 13:30 would need an exception within that range.
  on(moved, "20260316")->row->start = "1330";
  EXPECT_FALSE(ical::seriesOut(later.component, moved, kZone, kStamp));
}

TEST(SeriesOut, AServersWholeCalendarServesAsTheComponents) {
  // What a CalDAV server sends: folded lines, the calendar around the
  // events, a zone of its own.
  const std::string weekly = calendarOf(
      "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:STANDARD\r\nDTSTART:19701025T030000\r\n"
      "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\n"
      "END:STANDARD\r\nBEGIN:DAYLIGHT\r\nDTSTART:19700329T020000\r\n"
      "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
      "END:DAYLIGHT\r\nEND:VTIMEZONE\r\n"
      "BEGIN:VEVENT\r\nUID:berlin@x\r\nDTSTAMP:20260101T000000Z\r\n"
      "DTSTART;TZID=Europe/Berlin:20260320T090000\r\nDTEND;TZID=Europe/Berlin:20260320T100000\r\n"
      "RRULE:FREQ=WEEKLY;COUNT=3\r\nSUMMARY:Standup with a summary long enough that the server\r\n"
      "  folded it\r\nEND:VEVENT\r\n");
  // The continued SUMMARY line begins with two spaces: the first belongs to the fold, the second
  // to the text.
  Read before = readBack(weekly);
  std::vector<SeriesRow> links = before.links;
  // 27 March, 17:00 in Tokyo (Berlin in winter time still), deleted.
  on(links, "20260327")->row.reset();
  // The server's full text is passed here in place of before.component, so seriesOut has to find
  // the events inside the calendar itself.
  const std::optional<ical::SeriesOut> out = ical::seriesOut(weekly, links, kZone, kStamp);
  ASSERT_TRUE(out.has_value());
  // The deleted row stood at 17:00 in Tokyo, but the EXDATE must be in the zone of DTSTART, where
  // it is 09:00.
  EXPECT_THAT(out->components, HasSubstr("EXDATE;TZID=Europe/Berlin:20260327T090000\r\n"));
  // The zone has to travel with the events that name it. The third occurrence, 3 April, falls in
  // Berlin summer time, so its 09:00 is 16:00 in Tokyo and not 17:00.
  EXPECT_THAT(out->components, HasSubstr("TZID:Europe/Berlin\r\n"));
  // The outer calendar is taken off, since calendarOfComponents puts its own around the result and
  // the two would nest.
  EXPECT_THAT(out->components, Not(HasSubstr("VCALENDAR")));
  EXPECT_EQ(readBack(ical::calendarOfComponents(out->components)).rows, rowsOf(links));
}

}  // namespace
}  // namespace hinoteku

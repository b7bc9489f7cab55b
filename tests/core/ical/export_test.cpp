// Writes stored rows as a calendar and reads it back into an empty data file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QBuffer>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "ical/exporter.h"
#include "ical/importer.h"
#include "store/settings.h"
#include "support/testdb.h"

namespace hinoteku {
namespace {

using namespace std::chrono;
using ::testing::HasSubstr;
using ::testing::Not;

// The stamp is fixed, so DTSTAMP doesn't follow the clock: 1 June 2024 plus three hours must come
// out as 20240601T030000Z.
ical::ExportOptions exportIn(const std::string& zone) {
  ical::ExportOptions o;
  o.zone = zone;
  o.stamp = sys_days{2024y / June / 1d} + hours{3};
  return o;
}

// Collects the export in memory and returns its bytes. The counts are copied out only when the
// caller passes a place for them; if the export throws, the result is left as it was.
std::string exported(Book& db, const ical::ExportOptions& o,
                     ical::ExportResult* result = nullptr) {
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  const ical::ExportResult r = ical::exportCalendar(db, buffer, o);
  if (result != nullptr) *result = r;
  return buffer.data().toStdString();
}

// Takes a copy, so the caller's list keeps its order.
std::vector<std::string> sorted(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Rows as the editor and older files leave them: whole days, evenings to
// 2400, odd minutes, no length, notes over lines and characters the format
// escapes, every flag.
void fillTypicalRows(test::TestDb& t) {
  // The round trip and the cancel test both count on seven rows here, so a row added or removed
  // changes the 7 they expect.
  t.insert("20040406", "1000", "1230", "会議", "2", "議題:\n一、予算\n二、人事");
  t.insert("20040407", "0000", "2400", "休み", "3");
  // This row and the next touch at midnight with the same text. They are two rows and must come
  // back as two, not joined into one night.
  t.insert("20040408", "2200", "2400", "夜行バス", "4", "a,b;c\\d");
  t.insert("20040409", "0000", "0600", "夜行バス", "4", "a,b;c\\d");
  t.insert("20040410", "1015", "1015", "電話する", "1");
  t.insert("20041231", "2345", "2400", "年越し", "1", "'引用符' \"二重\"");
  // Each of the 39 characters takes three bytes in UTF-8, so with "SUMMARY:" the line has 125
  // octets and must be folded. The date is a leap day as well.
  t.insert("20240229", "0000", "2400",
           "とても長い件名で七十五オクテットを超えるので折り返しが必要になるはずの予定です", "2");
}

// Export and import are given the same zone, so the local times must return unchanged whether the
// zone is written as a definition, as UTC or with daylight saving.
TEST(Export, OurExportReadBackGivesTheSameRows) {
  for (const char* zone : {"Asia/Tokyo", "America/New_York", "UTC"}) {
    test::TestDb from, to;
    fillTypicalRows(from);
    const std::string text = exported(from.book(), exportIn(zone));
    ical::ImportOptions o;
    o.zone = zone;
    o.today = 2024y / June / 1d;
    const auto r = ical::importText(to.book(), text, "export.ics", o);
    // Sorted on both sides, because the test asks for the same rows and not for the same order.
    EXPECT_EQ(sorted(to.rows()), sorted(from.rows())) << zone << "\n" << text;
    EXPECT_EQ(r.added, 7) << zone;
  }
}

TEST(Export, WritesWhatOtherProgramsLookFor) {
  test::TestDb t;
  fillTypicalRows(t);
  const std::string text = exported(t.book(), exportIn("Asia/Tokyo"));
  EXPECT_THAT(text, HasSubstr("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Hinoteku//Hinoteku 1.00//JA\r\n"));
  EXPECT_THAT(text, HasSubstr("BEGIN:VTIMEZONE\r\nTZID:Asia/Tokyo\r\n"));
  EXPECT_THAT(text, HasSubstr("DTSTAMP:20240601T030000Z\r\n"));
  EXPECT_THAT(text, HasSubstr("DTSTART;TZID=Asia/Tokyo:20040406T100000\r\n"
                              "DTEND;TZID=Asia/Tokyo:20040406T123000\r\n"));
  // A row from 0000 to 2400 becomes a whole-day event. Its end date is exclusive, so the 7th alone
  // ends on the 8th.
  EXPECT_THAT(text, HasSubstr("DTSTART;VALUE=DATE:20040407\r\nDTEND;VALUE=DATE:20040408\r\n"));
  // 2400 is midnight of the next day, across a year end too.
  EXPECT_THAT(text, HasSubstr("DTEND;TZID=Asia/Tokyo:20050101T000000\r\n"));
  // A row without length has a start alone.
  EXPECT_THAT(text, HasSubstr("DTSTART;TZID=Asia/Tokyo:20040410T101500\r\nSUMMARY:電話する\r\n"));
  EXPECT_THAT(text, HasSubstr("X-HINOTEKU-FLAG:4\r\n"));
  // The backslashes are doubled for C++ too: the stored a,b;c\d has to appear in the file as
  // a\,b\;c\\d.
  EXPECT_THAT(text, HasSubstr("DESCRIPTION:a\\,b\\;c\\\\d\r\n"));
  // The single space stands for no notes.
  EXPECT_THAT(text, Not(HasSubstr("DESCRIPTION: \r\n")));
  // The closing line is 13 characters plus CRLF, 15 in all, so nothing may follow it.
  EXPECT_EQ(text.substr(text.size() - 15), "END:VCALENDAR\r\n");
  // Goes from one CRLF to the next, stepping over its two bytes. The lengths are in bytes, which
  // is how the format counts its 75 octets, without the line break.
  for (std::size_t at = 0, next; (next = text.find("\r\n", at)) != std::string::npos; at = next + 2) {
    EXPECT_LE(next - at, 75u) << "line not folded: " << text.substr(at, next - at);
  }
}

TEST(Export, UtcAndUnknownZonesNeedNoTimezone) {
  test::TestDb t;
  t.insert("20040406", "1000", "1230", "会議");
  const std::string utc = exported(t.book(), exportIn("UTC"));
  // The row's 1000 is taken as local time in the chosen zone, so with UTC the digits stay and only
  // the Z is added.
  EXPECT_THAT(utc, HasSubstr("DTSTART:20040406T100000Z\r\n"));
  EXPECT_THAT(utc, Not(HasSubstr("VTIMEZONE")));
  // A zone this machine does not know: the times stay as they are, floating.
  const std::string floating = exported(t.book(), exportIn("Nowhere/Atlantis"));
  EXPECT_THAT(floating, HasSubstr("DTSTART:20040406T100000\r\n"));
  EXPECT_THAT(floating, Not(HasSubstr("VTIMEZONE")));
}

// Each bad row fails for its own reason: a day April doesn't have, an end before its start, and
// text that is no time.
TEST(Export, RowsThatAreNoEventAreCountedNotWritten) {
  test::TestDb t;
  t.insert("20040406", "1000", "1230", "良い");
  t.insert("20040431", "1000", "1100", "四月三十一日");
  t.insert("20040406", "1000", "0900", "逆転");
  t.insert("20040406", "25xx", "2600", "時刻でない");
  ical::ExportResult r;
  const std::string text = exported(t.book(), exportIn("Asia/Tokyo"), &r);
  EXPECT_EQ(r.written, 1);
  EXPECT_EQ(r.leftOut, 3);
  EXPECT_THAT(text, HasSubstr("良い"));
  for (const char* bad : {"四月三十一日", "逆転", "時刻でない"}) EXPECT_THAT(text, Not(HasSubstr(bad)));
}

// Both files hold the same single row, so the row alone can't tell their UIDs apart; the token
// kept in each file's settings has to.
TEST(Export, UidsStayFromOneExportToTheNextAndDifferBetweenFiles) {
  test::TestDb a, b;
  a.insert("20040406", "1000", "1230", "会議");
  b.insert("20040406", "1000", "1230", "会議");
  // Cuts out the first UID line without its CRLF. In a text without a UID, substr throws and the
  // test fails there.
  const auto uidOf = [](const std::string& text) {
    const auto at = text.find("UID:");
    return text.substr(at, text.find("\r\n", at) - at);
  };
  const std::string first = uidOf(exported(a.book(), exportIn("Asia/Tokyo")));
  EXPECT_EQ(uidOf(exported(a.book(), exportIn("Asia/Tokyo"))), first);
  EXPECT_NE(uidOf(exported(b.book(), exportIn("Asia/Tokyo"))), first);
  const auto token = settings::lookup(a.db(), ical::kUidTokenKey);
  // Must stop the test when there is no token, since the next line dereferences it.
  ASSERT_TRUE(token);
  EXPECT_EQ(first, "UID:1-" + *token + "@hinoteku");
}

TEST(Export, RangeIncludesBothEnds) {
  test::TestDb t;
  for (const char* date : {"20240531", "20240601", "20240615", "20240630", "20240701"}) {
    t.insert(date, "1000", "1100", std::string("予定") + date);
  }
  ical::ExportOptions o = exportIn("Asia/Tokyo");
  o.from = 2024y / June / 1d;
  o.to = 2024y / June / 30d;
  ical::ExportResult r;
  const std::string text = exported(t.book(), o, &r);
  // The 1st, 15th and 30th are within the range; the days just outside it, 31 May and 1 July, are
  // not.
  EXPECT_EQ(r.written, 3);
  EXPECT_THAT(text, Not(HasSubstr("予定20240531")));
  EXPECT_THAT(text, HasSubstr("予定20240601"));
  EXPECT_THAT(text, HasSubstr("予定20240630"));
  EXPECT_THAT(text, Not(HasSubstr("予定20240701")));
  // Without an end the range stays open, so 1 July joins the three rows while 31 May is still kept
  // out by the start.
  o.to.reset();
  exported(t.book(), o, &r);
  EXPECT_EQ(r.written, 4);
}

TEST(Export, CancelStopsAndSaysSo) {
  test::TestDb t;
  fillTypicalRows(t);
  ical::ExportOptions o = exportIn("Asia/Tokyo");
  // No real total is negative, so -1 would show that the callback never ran.
  std::int64_t total = -1;
  o.progress = [&](std::int64_t, std::int64_t all) {
    total = all;
    return false;
  };
  ical::ExportResult r;
  exported(t.book(), o, &r);
  EXPECT_TRUE(r.cancelled);
  // The first call already refuses, and it comes before a row is written, yet it is told the full
  // total.
  EXPECT_EQ(r.written, 0);
  EXPECT_EQ(total, 7);
}

// Rows enough for several batches, each its own text, over a few months.
std::int64_t fillBatches(test::TestDb& t, std::size_t batches) {
  // The seven extra rows leave a last batch that isn't full: asking for 3 gives three full batches
  // and a short fourth.
  const std::size_t rows = batches * ical::kExportBatchRows + 7;
  ImportBatch batch;
  for (std::size_t i = 0; i < rows; ++i) {
    // Days run from 01 to 30 and then start over: i = 8 gives "09", i = 9 gives "10" and i = 30
    // gives "01" again. Rows in ID order are therefore not in date order.
    const std::string day = "202406" + std::string(i % 30 < 9 ? "0" : "") + std::to_string(i % 30 + 1);
    batch.items.push_back({{{day, "0900", "1000"}}, {"行" + std::to_string(i), " ", "1"}, std::nullopt});
  }
  t.book().apply(batch);
  return std::int64_t(rows);
}

// A device that takes the first `room` bytes and then fails every write.
class FailingDevice : public QIODevice {
 public:
  // Opens itself, because QIODevice refuses writes to a device that isn't open for them.
  explicit FailingDevice(qint64 room) : room_(room) { open(QIODevice::WriteOnly); }
  qint64 taken() const { return taken_; }

 protected:
  qint64 readData(char*, qint64) override { return -1; }
  qint64 writeData(const char*, qint64 size) override {
    // A block that would pass the limit is refused whole and not counted, so taken_ can't exceed
    // room_.
    if (taken_ + size > room_) {
      return -1;
    }
    taken_ += size;
    return size;
  }

 private:
  qint64 room_;
  qint64 taken_ = 0;
};

TEST(ExportBatches, SeveralBatchesComeOutWholeInOrder) {
  test::TestDb t;
  const std::int64_t rows = fillBatches(t, 3);
  ical::ExportOptions o = exportIn("Asia/Tokyo");
  std::vector<std::int64_t> told;
  o.progress = [&](std::int64_t done, std::int64_t all) {
    told.push_back(done);
    EXPECT_EQ(all, rows);
    return true;
  };
  ical::ExportResult r;
  const std::string text = exported(t.book(), o, &r);
  EXPECT_EQ(r.written, rows);
  EXPECT_FALSE(r.cancelled);
  std::size_t count = 0;
  for (std::size_t at = text.find("BEGIN:VEVENT"); at != std::string::npos;
       at = text.find("BEGIN:VEVENT", at + 1)) {
    ++count;
  }
  EXPECT_EQ(std::int64_t(count), rows);
  // Every row once, in the order of their IDs across the batch borders.
  std::size_t last = 0;
  // Looks at both sides of the first batch border, the start of the third batch and the two ends
  // of the whole.
  for (std::int64_t i : {std::int64_t(0), std::int64_t(ical::kExportBatchRows) - 1,
                         std::int64_t(ical::kExportBatchRows), 2 * std::int64_t(ical::kExportBatchRows),
                         rows - 1}) {
    // The line break belongs to the search, or 行1 would also be found in 行10.
    const std::size_t at = text.find("SUMMARY:行" + std::to_string(i) + "\r\n");
    ASSERT_NE(at, std::string::npos) << i;
    EXPECT_GT(at, last) << i;
    last = at;
  }
  EXPECT_EQ(told.front(), 0);
  // Three full batches and the short one make four calls, and the end makes the fifth.
  EXPECT_EQ(told.size(), 5u) << "once before each batch and once at the end";
  EXPECT_TRUE(text.ends_with("END:VCALENDAR\r\n"));
}

TEST(ExportBatches, ACancelMidWayStopsAfterTheBatchesDone) {
  test::TestDb t;
  fillBatches(t, 3);
  ical::ExportOptions o = exportIn("Asia/Tokyo");
  o.progress = [&](std::int64_t done, std::int64_t) {
    // With N rows to a batch, the calls at 0 and N let the export go on and the one at 2N stops
    // it, so two batches are written.
    return done < 2 * std::int64_t(ical::kExportBatchRows);
  };
  ical::ExportResult r;
  const std::string text = exported(t.book(), o, &r);
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.written, 2 * std::int64_t(ical::kExportBatchRows));
  // A cancelled text lacks its closing line.
  EXPECT_THAT(text, Not(HasSubstr("END:VCALENDAR")));
}

TEST(ExportBatches, AFailingDeviceFailsTheExportWhereverItFails) {
  test::TestDb t;
  fillBatches(t, 3);
  // A complete export gives the size from which the failure points below are measured.
  const qint64 whole = qint64(exported(t.book(), exportIn("Asia/Tokyo")).size());
  // At the header, in the first batch, and in the last.
  for (qint64 room : {qint64(10), whole / 10, whole - 100}) {
    SCOPED_TRACE(room);
    FailingDevice device(room);
    // Caught by hand because the message is checked too: it must not be empty. An exception of
    // another type leaves the test and fails it.
    try {
      ical::exportCalendar(t.book(), device, exportIn("Asia/Tokyo"));
      ADD_FAILURE() << "the export said it succeeded";
    } catch (const std::runtime_error& e) {
      EXPECT_STRNE(e.what(), "");
    }
    EXPECT_LE(device.taken(), room);
  }
}

}  // namespace
}  // namespace hinoteku

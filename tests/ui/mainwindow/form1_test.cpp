/*
 * Opens the main window on a test database with a fixed date as today, drives it by clicks,
 * resizes and stored settings, and reads the results back from its widgets. Rows and settings are
 * written before open() where the window should find them at start-up; what is added later shows
 * up after a relist. The two month panels share one array of cells, 42 each, so a base of 0 or 42
 * picks the panel. Grid rows count the header as row 0, while the list model behind the grid
 * starts at the first entry, so the two numberings differ by one.
 */
#include "mainwindow/form1.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>

#include "calendar/monthgrid.h"
#include "forms/geometry.h"
#include "store/settings.h"
#include "support/testdb.h"
#include "support/widgets/gestures.h"
#include "support/widgets/messagerecorder.h"
#include "mainwindow/daylistmodel.h"
#include "toolkit/daypanel.h"
#include "toolkit/flexgrid.h"
#include "forms/twips.h"

namespace hinoteku {
namespace {

using namespace std::chrono;

// Each test holds its window as a local variable, so the window is gone before the database and
// the recorder, which are members of the fixture.
class Form1Test : public testing::Test {
 protected:
  // A main window whose today is the given day, loaded as at start-up.
  std::unique_ptr<Form1> open(year_month_day day) {
    // The clock hands back the captured day, so no result depends on the date the tests run.
    auto form = std::make_unique<Form1>(db.book(), [day] { return day; });
    form->load();
    return form;
  }

  // Returns an index into Label1 itself, not one relative to base, or -1 when no cell of that
  // panel has the caption. Callers that index with the result must ask for a day which the shown
  // month has.
  static int cellOf(const Form1& form, int base, const QString& caption) {
    for (int i = base; i < base + 42; ++i) {
      if (form.Label1[i]->text() == caption) return i;
    }
    return -1;
  }

  // Joins the time and text columns with a bar, leaving out the header. The trailing empty row is
  // kept and reads "|", so a day with one entry gives two strings.
  static QStringList listed(const Form1& form) {
    QStringList rows;
    for (int r = 1; r < form.MSFlexGrid1->rows(); ++r) {
      rows << form.MSFlexGrid1->textMatrix(r, 0) + "|" + form.MSFlexGrid1->textMatrix(r, 1);
    }
    return rows;
  }

  // Reads the palette rather than painted pixels, so it also works on a window that was not shown.
  static QColor back(const QWidget* w) { return w->palette().color(QPalette::Window); }
  static QColor back(const DayCell* c) { return c->palette().color(QPalette::Window); }

  test::TestDb db;
  test::MessageRecorder messages;
};

TEST_F(Form1Test, FirstStartShowsThisMonthAndNextAtTheOrigin) {
  auto form = open(2004y / December / 15d);
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Hinoteku Ver1.00"));
  EXPECT_EQ(form->Label3[0]->text(), QStringLiteral("2004年12月"));
  EXPECT_EQ(form->Label3[1]->text(), QStringLiteral("2005年01月"));
  EXPECT_EQ(form->pos(), QPoint(0, 0));
  // Sizes are kept in twips, 15 to a pixel: a width of 6375 twips is 425 pixels.
  EXPECT_EQ(form->size(), twipsSize(kClientWidthTwips, kClientHeightTwips));
  EXPECT_EQ(back(form.get()), Colour(Colour::kButtonFace).toQColor(form->palette()));
  // Start-up lists today.
  EXPECT_EQ(form->MSFlexGrid1->textMatrix(0, 1), QStringLiteral("予定内容 【2004年12月15日】"));
  EXPECT_EQ(form->MSFlexGrid1->textMatrix(0, 0), QStringLiteral("時間帯"));
  // The selection is the index of the cell, not the number of the day.
  EXPECT_EQ(form->lastSelection(), cellOf(*form, 0, "15"));
  EXPECT_EQ(form->shownMonth(), 2004y / December);
  EXPECT_EQ(form->listedDate(), 2004y / December / 15d);
  EXPECT_TRUE(messages.messages().isEmpty());
}

TEST_F(Form1Test, NavigationMovesBothPanelsAcrossYearEnds) {
  auto form = open(2004y / December / 15d);
  const QString header = form->MSFlexGrid1->textMatrix(0, 1);
  const std::optional<int> label4 = form->lastSelection();

  form->Command1->click();
  EXPECT_EQ(form->Label3[0]->text(), QStringLiteral("2005年01月"));
  EXPECT_EQ(form->Label3[1]->text(), QStringLiteral("2005年02月"));
  // February 2005 has 28 days, so the right panel must have a 28 and no 29.
  EXPECT_EQ(form->Label1[cellOf(*form, 42, "28")]->text(), "28");
  EXPECT_EQ(cellOf(*form, 42, "29"), -1);

  // Two steps back from January 2005 pass December and end in November, which crosses the year end
  // in the other direction too.
  form->Command2->click();
  form->Command2->click();
  EXPECT_EQ(form->Label3[0]->text(), QStringLiteral("2004年11月"));
  EXPECT_EQ(form->Label3[1]->text(), QStringLiteral("2004年12月"));

  // Goes to the month of the fixed today, here one month ahead of the one shown.
  form->Command4->click();
  EXPECT_EQ(form->Label3[0]->text(), QStringLiteral("2004年12月"));
  EXPECT_EQ(form->Label3[1]->text(), QStringLiteral("2005年01月"));
  // Moving through the months leaves the list alone.
  EXPECT_EQ(form->MSFlexGrid1->textMatrix(0, 1), header);
  EXPECT_EQ(form->listedDate(), 2004y / December / 15d);
  EXPECT_EQ(form->lastSelection(), label4);
}

TEST_F(Form1Test, PanelsShowMarksFromTheDatabase) {
  // Colours are stored as decimal text with red in the lowest byte: 65280 is 0x00FF00, green, and
  // 16711680 is 0xFF0000, which is blue and not red.
  db.setSetting("chcl6", "65280");     // entries: green
  db.setSetting("chcl5", "16711680");  // today: blue
  db.setSetting("chcl7", "12632256");  // background: silver
  db.insert("20040406", "1000", "1200", "歯医者");
  db.insert("20040510", "1000", "1200", "会議");
  auto form = open(2004y / April / 20d);
  const QColor green(0, 255, 0), blue(0, 0, 255), silver(192, 192, 192);
  EXPECT_EQ(back(form->Label1[cellOf(*form, 0, "6")]), green);
  EXPECT_EQ(back(form->Label1[cellOf(*form, 0, "20")]), blue);
  EXPECT_EQ(back(form->Label1[cellOf(*form, 0, "7")]), silver);
  // The right panel shows May and gets its marks from its own month's entries.
  EXPECT_EQ(back(form->Label1[cellOf(*form, 42, "10")]), green);
  EXPECT_EQ(back(form->Label2[0]), silver);
  EXPECT_EQ(back(form->Label3[1]), silver);
  EXPECT_EQ(back(form.get()), silver);
  // 29 April is a holiday: red text.
  EXPECT_EQ(form->Label1[cellOf(*form, 0, "29")]->palette().color(QPalette::WindowText),
            QColor(255, 0, 0));
}

TEST_F(Form1Test, SystemColoursThatDoNotExistOrAreUnusualDoNotTurnTheCalendarBlack) {
  // The stored numbers are signed 32-bit values: -2147483617 plus 2 to the 32nd is 0x8000001F. The
  // high bit marks a system colour, and the low bits are its index.
  db.setSetting("chcl7", "-2147483648");  // 0x80000000, the scroll-bar colour
  db.setSetting("chcl6", "-2147483617");  // 0x8000001F, no such system colour
  db.setSetting("chcl5", "-2147483623");  // 0x80000019, no such system colour
  db.insert("20040406", "1000", "1200", "歯医者");
  auto form = open(2004y / April / 20d);
  const QColor face = form->palette().color(QPalette::Active, QPalette::Button);
  EXPECT_EQ(back(form.get()), face);
  EXPECT_EQ(back(form->Label3[0]), face);
  EXPECT_EQ(back(form->Label1[cellOf(*form, 0, "7")]), face);
  // The two missing ones take the keys' default, no colour.
  EXPECT_EQ(back(form->Label1[cellOf(*form, 0, "6")]), face);
  // The 6th has an entry and the 20th is today, yet both show the background, because a key
  // without a usable colour leaves the cell unmarked.
  EXPECT_EQ(back(form->Label1[cellOf(*form, 0, "20")]), face);
  // Were the button colour of the palette itself black, the comparisons above would also hold for
  // a black calendar; this rules that out.
  EXPECT_NE(back(form.get()), QColor(Qt::black));
}

TEST_F(Form1Test, ResizeKeepsTheWidthAndGivesExtraHeightToTheList) {
  auto form = open(2004y / April / 6d);
  // Qt sends a resize event at once to a visible widget but puts it off for a hidden one, so the
  // window is shown before the loop.
  form->show();
  // The window is 6375 twips wide and at least 3135 high inside its frame;
  // the list is the outer height (510 more) less 2760: 885 at the least.
  const struct {
    int width, height;  // asked for, in pixels
    int heightTwips, gridTwips;
  } cases[] = {{800, 100, 3135, 885}, {100, 400, 6000, 3750}, {425, 700, 10500, 8250}};
  for (const auto& c : cases) {
    form->resize(c.width, c.height);
    EXPECT_EQ(form->width(), px(6375));
    EXPECT_EQ(form->height(), px(c.heightTwips));
    EXPECT_EQ(form->MSFlexGrid1->height(), px(c.gridTwips));
  }
}

TEST_F(Form1Test, GeometryIsStoredAtCloseAndRestored) {
  {
    auto form = open(2004y / April / 6d);
    form->show();
    form->move(150, 90);
    form->resize(form->width(), 300);
    form->close();
  }
  // Positions are stored as text in twips: 150 pixels become 2250 and 90 become 1350. The height
  // is stored with the frame added, so loading has to take the frame off again to come back to
  // 300.
  EXPECT_EQ(settings::lookup(db.db(), "s2l"), std::optional<std::string>(std::to_string(150 * 15)));
  EXPECT_EQ(settings::lookup(db.db(), "s2t"), std::optional<std::string>(std::to_string(90 * 15)));
  EXPECT_EQ(settings::lookup(db.db(), "s2h"),
            std::optional<std::string>(std::to_string(300 * 15 + kFrameHeightTwips)));
  // Three rows are left, position and height; the width is not stored, since it is fixed.
  EXPECT_EQ(db.count("SELECT count(*) FROM パラム"), 3);

  auto again = open(2004y / April / 6d);
  EXPECT_EQ(again->pos(), QPoint(150, 90));
  EXPECT_EQ(again->height(), 300);
  EXPECT_EQ(again->width(), px(kClientWidthTwips));
}

TEST_F(Form1Test, PositionOffEveryScreenMovesToThePrimaryScreen) {
  // In pixels this is -20000 across and 100000 down, a place that meets no screen.
  db.setSetting("s2l", "-300000");
  db.setSetting("s2t", "1500000");
  auto form = open(2004y / April / 6d);
  EXPECT_EQ(form->pos(), QGuiApplication::primaryScreen()->availableGeometry().topLeft());
}

TEST_F(Form1Test, StoredHeightTallerThanTheScreenIsShortenedOntoIt) {
  // 999999 twips are over 66000 pixels. The position, 20 pixels across and 40 down, is on the
  // screen, so the height is what does not fit.
  db.setSetting("s2h", "999999");
  db.setSetting("s2l", "300");
  db.setSetting("s2t", "600");
  auto form = open(2004y / April / 6d);
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // pos() is the corner of the frame while height() leaves the frame out, so the frame is added to
  // get the rectangle that must fit.
  const QRect outer(form->pos(), QSize(px(kFormWidthTwips), form->height() + px(kFrameHeightTwips)));
  EXPECT_TRUE(screen.contains(outer)) << outer.y() << " " << outer.height();
  // An outer rectangle as high as the screen and contained in it must start at the top, so the
  // window also moved up from 40 pixels. Its horizontal place stays as stored.
  EXPECT_EQ(outer.height(), screen.height());
  EXPECT_EQ(form->pos().x(), px(300));
  form->show();
  EXPECT_EQ(form->MSFlexGrid1->height(), px(gridHeight(twipsOf(outer.height()))));
}

TEST_F(Form1Test, WindowHangingOffTheScreenIsMovedWholeOntoIt) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // The left edge is put 100 pixels short of the screen's right edge, and the top 40 pixels above
  // the origin, so the window hangs off on two sides.
  db.setSetting("s2l", std::to_string(twipsOf(screen.right() - 100)));
  db.setSetting("s2t", "-600");
  auto form = open(2004y / April / 6d);
  // QRect::right() is the last column inside the rectangle, hence the 1 added to get the edge. The
  // window moves just far enough to fit, flush right and at the top.
  EXPECT_EQ(form->pos(), QPoint(screen.right() + 1 - px(kFormWidthTwips), screen.top()));
}

TEST_F(Form1Test, DayCellActsOnAClickNotOnThePress) {
  db.insert("20040407", "0900", "1000", "朝会");
  auto form = open(2004y / April / 6d);
  form->show();
  const QString today = form->MSFlexGrid1->textMatrix(0, 1);
  DayCell* seventh = form->Label1[cellOf(*form, 0, "7")];

  // The press stays open until the release below, which falls 30 pixels outside the cell and so
  // ends the gesture without a click.
  test::pressOn(seventh);
  EXPECT_EQ(form->MSFlexGrid1->textMatrix(0, 1), today) << "acted on the press";
  // Dragged off the cell before the release: no click.
  test::releaseAt(seventh, QPoint(seventh->geometry().width() + 30, seventh->geometry().height() / 2));
  EXPECT_EQ(form->MSFlexGrid1->textMatrix(0, 1), today);
  // A release alone is no click either.
  test::releaseAt(seventh, QPoint(seventh->geometry().width() / 2, seventh->geometry().height() / 2));
  EXPECT_EQ(form->MSFlexGrid1->textMatrix(0, 1), today);

  test::clickOn(seventh);
  EXPECT_EQ(form->MSFlexGrid1->textMatrix(0, 1), QStringLiteral("予定内容 【2004年04月07日】"));
  EXPECT_EQ(listed(*form), QStringList({"09:00～10:00|朝会", "|"}));
}

TEST_F(Form1Test, ClickingADayListsItsEntriesInTimeOrder) {
  // The rows go in out of time order, the one starting at 0000 last, so a list in order of
  // insertion would fail. The entry on the 7th must not turn up at all.
  const std::int64_t morning = db.insert("20040406", "0900", "1000", "朝会", "2");
  const std::int64_t meeting = db.insert("20040406", "1330", "1500", "打ち合わせ", "1");
  const std::int64_t trip = db.insert("20040406", "0000", "2400", "出張", "3");
  db.insert("20040407", "0800", "0900", "翌日");
  db.setSetting("chcl2", "255");
  auto form = open(2004y / April / 1d);
  const int cell = cellOf(*form, 0, "6");
  test::clickOn(form->Label1[cell]);

  EXPECT_EQ(form->MSFlexGrid1->textMatrix(0, 1), QStringLiteral("予定内容 【2004年04月06日】"));
  EXPECT_EQ(listed(*form), QStringList({QStringLiteral("00:00～24:00|出張"),
                                        QStringLiteral("09:00～10:00|朝会"),
                                        QStringLiteral("13:30～15:00|打ち合わせ"), "|"}));
  EXPECT_EQ(form->lastSelection(), cell);
  EXPECT_EQ(form->listedDate(), 2004y / April / 6d);
  // The trailing empty row is selected, columns 0 and 1.
  EXPECT_EQ(form->MSFlexGrid1->row(), 4);
  QModelIndexList selected = form->MSFlexGrid1->selectionModel()->selectedIndexes();
  // Qt does not promise an order for selectedIndexes(), so the indexes are sorted before they are
  // compared.
  std::sort(selected.begin(), selected.end());
  ASSERT_EQ(selected.size(), 2);
  EXPECT_EQ(selected[0], form->dayList()->index(3, 0));
  EXPECT_EQ(selected[1], form->dayList()->index(3, 1));
  // Flag 2 takes chcl2; a flag without a colour keeps the list's default.
  EXPECT_EQ(form->MSFlexGrid1->cellData(2, 1, Qt::ForegroundRole).value<QBrush>().color(),
            QColor(255, 0, 0));
  // Grid row 1 is the trip with flag 3, for which no colour was stored.
  EXPECT_FALSE(form->MSFlexGrid1->cellData(1, 1, Qt::ForegroundRole).isValid());
  // Each entry's row carries its ID; the empty row none. Only time and text show.
  const std::vector<std::optional<std::int64_t>> ids = {trip, morning, meeting, std::nullopt};
  // idAt() takes the model row and cellData() the grid row, hence r and r + 1. The IDs are
  // expected in list order, not in the order of insertion.
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(form->dayList()->idAt(r), ids[std::size_t(r)]) << r;
    const QVariant role = form->MSFlexGrid1->cellData(r + 1, 0, DayListModel::IdRole);
    EXPECT_EQ(role.isValid() ? std::optional(role.toLongLong()) : std::nullopt,
              ids[std::size_t(r)]) << r;
  }
  EXPECT_EQ(form->dayList()->columnCount(), 2);
}

TEST_F(Form1Test, GreyBackgroundLandsOnTheTimeColumnWhateverWasClicked) {
  db.insert("20040406", "0900", "1000", "朝会");
  auto form = open(2004y / April / 6d);
  // Leaves the current cell in column 1, so a fill that followed the current column would colour
  // the text instead of the times. The loop below takes in the empty last row as well.
  form->MSFlexGrid1->setRowCol(1, 1);  // the person clicked the text column
  form->Label1_Click(Form1::kRelistListed);
  for (int r = 1; r < form->MSFlexGrid1->rows(); ++r) {
    EXPECT_EQ(form->MSFlexGrid1->cellData(r, 0, Qt::BackgroundRole).value<QBrush>().color(),
              QColor(0xE0, 0xE0, 0xE0));
    EXPECT_FALSE(form->MSFlexGrid1->cellData(r, 1, Qt::BackgroundRole).isValid());
  }
}

TEST_F(Form1Test, EmptyDayShowsOneEmptyRow) {
  db.insert("20040406", "0900", "1000", "朝会");
  auto form = open(2004y / April / 6d);
  // Three rows are the header, one entry and the empty row; on a day without entries the entry's
  // row drops out and two are left.
  EXPECT_EQ(form->MSFlexGrid1->rows(), 3);
  test::clickOn(form->Label1[cellOf(*form, 0, "7")]);
  EXPECT_EQ(form->MSFlexGrid1->rows(), 2);
  EXPECT_EQ(listed(*form), QStringList({"|"}));
}

TEST_F(Form1Test, ClickingAnEmptyCellChangesNothing) {
  db.insert("20040406", "0900", "1000", "朝会");
  auto form = open(2004y / April / 6d);
  const QString header = form->MSFlexGrid1->textMatrix(0, 1);
  const std::optional<int> label4 = form->lastSelection();
  const QStringList rows = listed(*form);
  ASSERT_TRUE(form->Label1[0]->text().isEmpty());  // April 2004 begins on Thursday
  test::clickOn(form->Label1[0]);
  // At most six blanks come before the 1st in a grid of weeks, so April's 30 days end by cell 35
  // and cell 41 is blank.
  test::clickOn(form->Label1[41]);
  EXPECT_EQ(form->MSFlexGrid1->textMatrix(0, 1), header);
  EXPECT_EQ(form->lastSelection(), label4);
  EXPECT_EQ(listed(*form), rows);
}

TEST_F(Form1Test, RightPanelAndRefreshListTheHeaderDate) {
  db.insert("20040505", "1000", "1100", "こどもの日");
  auto form = open(2004y / April / 6d);
  test::clickOn(form->Label1[cellOf(*form, 42, "5")]);
  EXPECT_EQ(form->MSFlexGrid1->textMatrix(0, 1), QStringLiteral("予定内容 【2004年05月05日】"));
  EXPECT_EQ(listed(*form).first(), QStringLiteral("10:00～11:00|こどもの日"));

  // A refresh lists the same date after the calendar has moved on.
  form->Command1->click();
  form->Command1->click();
  db.insert("20040505", "0800", "0900", "朝");
  form->Label1_Click(Form1::kRelistListed);
  EXPECT_EQ(form->MSFlexGrid1->textMatrix(0, 1), QStringLiteral("予定内容 【2004年05月05日】"));
  // The old entry, the one just inserted and the empty row.
  EXPECT_EQ(listed(*form).size(), 3);
  // After a relist the selection holds the relist value in place of a cell index, so it cannot be
  // used to index Label1.
  EXPECT_EQ(form->lastSelection(), Form1::kRelistListed);
  EXPECT_EQ(form->listedDate(), 2004y / May / 5d);
}

TEST_F(Form1Test, BadStoredRowsShowAsWellAsTheyCan) {
  db.insert("20040406", "9", "10", "短い時間", "2");
  db.insert("20040406", "1000", "1100", "旗なし", "");
  db.insert("20040406", "1100", "1200", "旗が9", "9");
  db.insert("20040406", "1200", "1300", "色が壊れている", "3");
  {
    Statement nulls(db.db(),
                    "INSERT INTO スケジュール (日付, 開始時間, 終了時間, スケジュール, 備考, フラグ) "
                    "VALUES ('20040406', NULL, NULL, NULL, NULL, NULL);");
    nulls.run();
  }
  db.setSetting("chcl2", "not a colour");
  db.setSetting("chcl3", "99999999999");
  auto form = open(2004y / April / 6d);
  const QStringList rows = listed(*form);
  ASSERT_EQ(rows.size(), 6);
  // A time is split after its second character, so "9" fills the hours and leaves the minutes
  // empty. NULL times read as empty text and leave just the punctuation.
  EXPECT_TRUE(rows.contains(QStringLiteral("9:～10:|短い時間")));
  EXPECT_TRUE(rows.contains(QStringLiteral(":～:|")));
  EXPECT_TRUE(rows.contains(QStringLiteral("11:00～12:00|旗が9")));
  // Rows 1 to 5 are the entries. None gets a text colour: the flag is missing or has no colour
  // stored, or its colour is not a number or too large for 32 bits.
  for (int r = 1; r <= 5; ++r) {
    EXPECT_FALSE(form->MSFlexGrid1->cellData(r, 1, Qt::ForegroundRole).isValid()) << r;
  }
  EXPECT_TRUE(messages.messages().isEmpty());
}

TEST_F(Form1Test, ReadFailureIsToldAndTheWindowGoesOn) {
  auto form = open(2004y / April / 6d);
  // With the table gone, both the click on a day and the month change fail to read. The failure
  // must end in a message and not in an exception that leaves the click.
  db.db().exec("DROP TABLE スケジュール;");
  test::clickOn(form->Label1[cellOf(*form, 0, "7")]);
  form->Command1->click();
  EXPECT_FALSE(messages.messages().isEmpty());
  EXPECT_TRUE(messages.messages().first().contains(QStringLiteral("失敗")));
}

}  // namespace
}  // namespace hinoteku

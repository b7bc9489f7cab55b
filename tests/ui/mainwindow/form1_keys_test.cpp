/*
 * Presses keys in a shown main window and checks what they did to the listed day, the list, the
 * editor and the database. start() fixes today and shows the window with the calendar focused;
 * from there keys move the listed day, Enter opens the list's current row, and Tab goes on to the
 * list and the buttons. The list header, lastSelection() and the focus frame have to agree on the
 * listed day. Keys act on the focused widget, so the focus has to be right before a key is
 * pressed.
 */
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QRegion>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "editor/form2.h"
#include "mainwindow/form1.h"
#include "support/testdb.h"
#include "calendar/textforms.h"
#include "support/widgets/editorfixture.h"
#include "support/widgets/keys.h"
#include "support/widgets/mainwindowfixture.h"
#include "support/widgets/messagerecorder.h"
#include "toolkit/daypanel.h"
#include "toolkit/flexgrid.h"

// The main window by keyboard: the keys that move the listed day, the focus
// frame, Enter, the tab order, and what a screen reader is told.
namespace hinoteku {
namespace {

using namespace std::chrono;

class Form1KeysTest : public test::MainWindowTest {
 protected:
  // The cells that carry the focus frame.
  std::vector<int> framed() const {
    // Collects from both panels, 84 cells in all, so that a test can tell one frame from two or
    // none.
    std::vector<int> cells;
    for (int i = 0; i < 84; ++i) {
      if (form_->Label1[i]->hasFocusFrame()) cells.push_back(i);
    }
    return cells;
  }

  int cell(int day, int base) const {
    for (int i = base; i < base + 42; ++i) {
      if (form_->Label1[i]->text() == QString::number(day)) return i;
    }
    return -1;
  }

  QString header() const { return form_->MSFlexGrid1->textMatrix(0, 1); }
};

// today is also the day listed at the start. header, left and right are the texts expected once
// every key has been pressed.
struct KeyRun {
  const char* name;
  year_month_day today;
  std::vector<int> keys;
  const char* header;
  const char* left;
  const char* right;
  int base;  // the panel that shows the listed day
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const KeyRun& r, std::ostream* os) { *os << r.name; }

class Form1KeyRuns : public Form1KeysTest, public testing::WithParamInterface<KeyRun> {};

TEST_P(Form1KeyRuns, ListTheDayReachedAndFrameIt) {
  const KeyRun& run = GetParam();
  Form1& form = start(run.today);
  ASSERT_EQ(QApplication::focusWidget(), form.calendar());
  for (int key : run.keys) test::pressKey(key);
  EXPECT_EQ(header().toStdString(), run.header);
  EXPECT_EQ(form.Label3[0]->text().toStdString(), run.left);
  EXPECT_EQ(form.Label3[1]->text().toStdString(), run.right);
  // In 予定内容 【2004年05月01日】 the title, space and bracket take 6 characters and the year and month 8,
  // so the day is the two characters from index 14.
  const int day = header().mid(14, 2).toInt();
  const int listed = cell(day, run.base);
  ASSERT_GE(listed, 0);
  EXPECT_EQ(form.lastSelection(), listed);
  EXPECT_EQ(form.listedDate(), dateOfHeader(header()));
  // Comparing the whole list also rules out a frame left behind on an earlier cell.
  EXPECT_EQ(framed(), std::vector<int>{listed});
}

// Arrows move by a day or a week, the Page keys by a month. Five Downs from 28 April give 5, 12,
// 19 and 26 May and then 2 June, which is out of view, so the panels slide one month and June is
// on the right. Page Down from 31 January 2004 has no 31st to land on and stops at 29 February.
// From 30 November 9999, Page Down reaches 30 December and Right the 31st; the remaining keys
// change nothing.
INSTANTIATE_TEST_SUITE_P(
    Keys, Form1KeyRuns,
    testing::Values(
        KeyRun{"RightAcrossTheMonthEnd", 2004y / April / 30d, {Qt::Key_Right},
               "予定内容 【2004年05月01日】", "2004年04月", "2004年05月", 42},
        KeyRun{"LeftBackIntoTheLeftPanel", 2004y / April / 30d, {Qt::Key_Right, Qt::Key_Left},
               "予定内容 【2004年04月30日】", "2004年04月", "2004年05月", 0},
        KeyRun{"DownPastTheRightPanelSlidesAsNextDoes", 2004y / April / 28d,
               {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down},
               "予定内容 【2004年06月02日】", "2004年05月", "2004年06月", 42},
        KeyRun{"LeftBeforeTheLeftPanelSlidesAsPreviousDoes", 2004y / April / 1d, {Qt::Key_Left},
               "予定内容 【2004年03月31日】", "2004年03月", "2004年04月", 0},
        KeyRun{"UpAcrossTheYearEnd", 2005y / January / 3d, {Qt::Key_Up},
               "予定内容 【2004年12月27日】", "2004年12月", "2005年01月", 0},
        KeyRun{"RightIntoTheNextYearInView", 2004y / December / 31d, {Qt::Key_Right},
               "予定内容 【2005年01月01日】", "2004年12月", "2005年01月", 42},
        KeyRun{"PageDownKeepsTheMonthsLastDay", 2004y / January / 31d, {Qt::Key_PageDown},
               "予定内容 【2004年02月29日】", "2004年02月", "2004年03月", 0},
        KeyRun{"PageUpAcrossTheYearEnd", 2005y / January / 15d, {Qt::Key_PageUp},
               "予定内容 【2004年12月15日】", "2004年12月", "2005年01月", 0},
        KeyRun{"HomeComesBackToToday", 2004y / April / 6d,
               {Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_Right, Qt::Key_Home},
               "予定内容 【2004年04月06日】", "2004年04月", "2004年05月", 0},
        KeyRun{"StopsAtTheLastDayOf9999", 9999y / November / 30d,
               {Qt::Key_PageDown, Qt::Key_Right, Qt::Key_Right, Qt::Key_Down, Qt::Key_PageDown},
               "予定内容 【9999年12月31日】", "9999年11月", "9999年12月", 42},
        KeyRun{"StopsAtTheFirstDayOfYear1", 1y / January / 1d,
               {Qt::Key_Left, Qt::Key_Up, Qt::Key_PageUp},
               "予定内容 【0001年01月01日】", "0001年01月", "0001年02月", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Form1KeysTest, TheFrameChangesNoneOfTheCellsColoursAndGoesWithTheFocus) {
  Form1& form = start(2004y / April / 6d);
  const int today = cell(6, 0);
  DayCell* c = form.Label1[today];
  EXPECT_EQ(framed(), std::vector<int>{today});
  // The palette is kept while the frame is on, to show later that the frame is drawn over the cell
  // and not made by changing its colours.
  const QPalette withFrame = c->palette();
  const QImage framedImage = c->panel()->grab(c->geometry()).toImage();

  test::pressKey(Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), form.MSFlexGrid1);
  EXPECT_TRUE(framed().empty());
  EXPECT_EQ(c->palette(), withFrame);
  const QImage plain = c->panel()->grab(c->geometry()).toImage();
  // Inside the outline every pixel, the day number's included, is as it was.
  const QRect inside = plain.rect().adjusted(2, 2, -2, -2);
  // Two pixels are cut from each side, so the outline may be at most two wide and everything
  // within it must match.
  EXPECT_EQ(framedImage.copy(inside), plain.copy(inside));
  EXPECT_NE(framedImage, plain) << "the frame draws nothing";

  test::pressKey(Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), form.calendar());
  EXPECT_EQ(framed(), std::vector<int>{today});
  // Days picked with the mouse move the frame as well: the selection is the listed day.
  form.Label1_Click(cell(20, 42));
  EXPECT_EQ(framed(), std::vector<int>{cell(20, 42)});
  // A listed day out of sight has no frame.
  form.Command1->click();
  // 20 May is in the right panel. One step puts May on the left, where the day still shows; the
  // second brings June and July, and it is out of view.
  form.Command1->click();
  EXPECT_TRUE(framed().empty());
}

// What a panel repaints, in its own coordinates.
class PaintedRegion : public QObject {
 public:
  // Watches the panel through an event filter, which Qt removes when this object is destroyed.
  explicit PaintedRegion(QWidget* panel) : panel_(panel) { panel->installEventFilter(this); }
  QRegion region;

 protected:
  // Returning false lets the panel go on and paint as usual. The areas of successive paint events
  // add up in region.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == panel_ && event->type() == QEvent::Paint)
      region += static_cast<QPaintEvent*>(event)->region();
    return false;
  }

 private:
  QWidget* panel_;
};

TEST_F(Form1KeysTest, TheKeyboardComingOrGoingRepaintsOnlyTheFramedCell) {
  Form1& form = start(2004y / April / 6d);
  DayCell* c = form.Label1[cell(6, 0)];
  QWidget* left = c->panel();
  QWidget* right = form.Label1[42]->panel();
  // Pass 0 takes the keyboard from the calendar with Tab and pass 1 brings it back with Shift+Tab.
  for (const int key : {0, 1}) {
    PaintedRegion leftPaint(left), rightPaint(right);
    test::pressKey(Qt::Key_Tab, key == 0 ? Qt::NoModifier : Qt::ShiftModifier);
    // Repaints asked for with update() wait in the event queue, so they have to run before the
    // regions are looked at.
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), key == 0 ? static_cast<QWidget*>(form.MSFlexGrid1)
                                                    : form.calendar());
    // The frame's cell, and no other: the calendar under the panels draws nothing.
    EXPECT_TRUE(QRegion(c->geometry()).contains(leftPaint.region.boundingRect()))
        << "painted " << leftPaint.region.boundingRect().width() << "x"
        << leftPaint.region.boundingRect().height();
    EXPECT_TRUE(rightPaint.region.isEmpty());
  }
}

TEST_F(Form1KeysTest, TabVisitsTheCalendarTheListAndTheButtonsInOrder) {
  Form1& form = start(2004y / April / 6d);
  ASSERT_EQ(QApplication::focusWidget(), form.calendar());
  const std::vector<QWidget*> expected = {form.MSFlexGrid1, form.Command3, form.Command1,
                                          form.Command4, form.Command2, form.calendar()};
  // Six stops close the circle: the list, settings, next month, this month, previous month, and
  // the calendar again.
  EXPECT_EQ(test::tabStops(6), expected);
}

TEST_F(Form1KeysTest, TheListKeepsItsColumnsInViewAndTabLeavesIt) {
  db.insert("20040406", "0900", "1000", "朝礼");
  Form1& form = start(2004y / April / 6d);
  test::pressKey(Qt::Key_Tab);
  FlexGrid* grid = form.MSFlexGrid1;
  ASSERT_EQ(QApplication::focusWidget(), grid);
  // The list shows two columns, 0 and 1, so three presses would run past the last one if the
  // cursor could leave it.
  for (int i = 0; i < 3; ++i) test::pressKey(Qt::Key_Right);
  EXPECT_EQ(grid->col(), 1) << "a column out of sight took the cursor";
  EXPECT_EQ(grid->horizontalScrollBar()->value(), 0) << "the list scrolled sideways";
  test::pressKey(Qt::Key_Up);
  EXPECT_EQ(grid->row(), 1);
  EXPECT_EQ(grid->horizontalScrollBar()->value(), 0);
  // The row is selected across its visible columns, as a listed day's last row is.
  EXPECT_TRUE(grid->selectionModel()->isSelected(grid->model()->index(0, 0)));
  // The model has no row for the header, so grid row 1 is model row 0.
  EXPECT_TRUE(grid->selectionModel()->isSelected(grid->model()->index(0, 1)));
  // An item view can use Tab to step from cell to cell; here it must move on to the next control.
  test::pressKey(Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), form.Command3);
}

TEST_F(Form1KeysTest, EnterOpensTheListsCurrentRowAsADoubleClickDoes) {
  const std::int64_t id = db.insert("20040407", "0900", "1000", "朝礼");
  Form1& form = start(2004y / April / 6d);
  test::pressKey(Qt::Key_Right);
  ASSERT_EQ(header(), QStringLiteral("予定内容 【2004年04月07日】"));

  // From the calendar, Enter opens the row the list has current: the empty one.
  test::pressKey(Qt::Key_Return);
  test::flushDeletes();
  ASSERT_NE(form.editor(), nullptr);
  EXPECT_FALSE(form.editor()->updating());
  EXPECT_EQ(form.editor()->Combo1[2]->currentText(), QStringLiteral("07"));
  // The first editor must be gone, or the next Enter would bring it forward and not open the
  // entry.
  form.editor()->close();
  test::flushDeletes();
  ASSERT_EQ(form.editor(), nullptr);

  // In the list, ↑ and Enter open the entry.
  ASSERT_TRUE(test::showActive(&form));
  form.MSFlexGrid1->setFocus();
  test::pressKey(Qt::Key_Up);
  // Keypad Enter here and Return above cover both keys.
  test::pressKey(Qt::Key_Enter, Qt::KeypadModifier);
  ASSERT_NE(form.editor(), nullptr);
  EXPECT_EQ(form.editor()->recordedId(), id);
}

// Delete in the list asks what 削 除 asks; No keeps the entry, Yes deletes
// it as one step that 元に戻す takes back. The empty row has nothing to delete.
TEST_F(Form1KeysTest, DeleteInTheListAsksAndDeletesTheCurrentEntryUndoably) {
  db.insert("20040406", "0900", "1000", "朝礼");
  db.insert("20040406", "1300", "1400", "歯医者");
  const auto both = db.rows();
  Form1& form = start(2004y / April / 6d);
  FlexGrid* grid = form.MSFlexGrid1;
  grid->setFocus();
  // The empty row 3 is current at first, so Up lands on row 2, the later of the two entries.
  test::pressKey(Qt::Key_Up);
  ASSERT_EQ(grid->textMatrix(grid->row(), 1), QStringLiteral("歯医者"));

  messages.answerWith(MessageAnswer::No);
  test::pressKey(Qt::Key_Delete);
  ASSERT_EQ(messages.messages(), QStringList{test::kAskDelete});
  EXPECT_EQ(messages.buttons(), std::vector{MessageButtons::YesNo});
  EXPECT_EQ(db.rows(), both);
  EXPECT_EQ(grid->rows(), 4);
  EXPECT_EQ(grid->textMatrix(grid->row(), 1), QStringLiteral("歯医者"));
  EXPECT_EQ(QApplication::focusWidget(), grid);

  messages.clear();
  messages.answerWith(MessageAnswer::Yes);
  test::pressKey(Qt::Key_Delete);
  EXPECT_EQ(messages.messages(), QStringList{test::kAskDelete});
  EXPECT_EQ(db.rows(), std::vector{both[0]});
  // The list shows what is left, its empty row current, and keeps the keyboard.
  EXPECT_EQ(grid->rows(), 3);
  EXPECT_EQ(grid->textMatrix(1, 1), QStringLiteral("朝礼"));
  // Row 2 is the empty row now that one entry is left, so the next Delete has no entry to act on.
  EXPECT_EQ(grid->row(), 2);
  EXPECT_EQ(QApplication::focusWidget(), grid);

  messages.clear();
  test::pressKey(Qt::Key_Delete);
  EXPECT_TRUE(messages.messages().isEmpty()) << "the empty row asked to be deleted";
  EXPECT_EQ(db.rows().size(), 1U);

  ASSERT_TRUE(form.undoAction()->isEnabled());
  // Undo stores the entry again and relists the day, with 13:00 back below 09:00 in row 2.
  form.undoAction()->trigger();
  EXPECT_EQ(db.rows().size(), 2U);
  EXPECT_EQ(grid->textMatrix(2, 1), QStringLiteral("歯医者"));
}

// While the list has the keyboard a frame shows its current row; it goes
// with the row and with the keyboard.
TEST_F(Form1KeysTest, TheListFramesItsCurrentRowWhileItHasTheKeyboard) {
  db.insert("20040406", "0900", "1000", "朝礼");
  Form1& form = start(2004y / April / 6d);
  FlexGrid* grid = form.MSFlexGrid1;
  const auto frameAround = [grid](int row) {
    QRect rowRect = grid->visualRect(grid->model()->index(row - 1, 0)) |
                    grid->visualRect(grid->model()->index(row - 1, 1));
    const QImage shot = grid->viewport()->grab().toImage();
    // The frame's top edge, at the middle of the row, is in the text colour.
    const QColor text = grid->palette().color(QPalette::Text);
    // Two points are sampled one pixel inside the edge, one on the top side and one on the left,
    // and both must match.
    return shot.pixelColor(rowRect.center().x(), rowRect.top() + 1) == text &&
           shot.pixelColor(rowRect.left() + 1, rowRect.center().y()) == text;
  };
  // Row 2 is the empty row and current from the start, so the missing frame is due to the focus
  // and not to the row.
  EXPECT_FALSE(frameAround(2)) << "a frame shows while the calendar has the keyboard";
  test::pressKey(Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), grid);
  EXPECT_TRUE(frameAround(2));
  EXPECT_FALSE(frameAround(1));
  test::pressKey(Qt::Key_Up);
  EXPECT_TRUE(frameAround(1));
  EXPECT_FALSE(frameAround(2));
  test::pressKey(Qt::Key_Tab);
  EXPECT_FALSE(frameAround(1));
}

TEST_F(Form1KeysTest, AScreenReaderHearsEachDayAndTheButtonsByName) {
  db.insert("20270111", "0900", "1000", "式典", "1", "市民会館\n受付 8:30");
  db.insert("20270120", "1300", "1400", "歯医者");
  Form1& form = start(2027y / January / 11d);
  // The parts come in a fixed order: date, weekday, holiday with its name, entries, today. Parts
  // that do not apply are left out: 1 January has a holiday but no entries, the 20th has entries
  // but no holiday.
  EXPECT_EQ(form.Label1[cell(11, 0)]->accessibleName(),
            QStringLiteral("2027年1月11日 月曜日 祝日 成人の日 予定あり 今日"));
  EXPECT_EQ(form.Label1[cell(1, 0)]->accessibleName(), QStringLiteral("2027年1月1日 金曜日 祝日 元日"));
  EXPECT_EQ(form.Label1[cell(20, 0)]->accessibleName(), QStringLiteral("2027年1月20日 水曜日 予定あり"));
  EXPECT_EQ(form.Label1[cell(11, 42)]->accessibleName(),
            QStringLiteral("2027年2月11日 木曜日 祝日 建国記念の日"));
  EXPECT_EQ(form.Label1[0]->accessibleName(), QString()) << "a cell before the 1st has no day";
  EXPECT_EQ(form.Label1[cell(11, 0)]->toolTip(), QStringLiteral("成人の日"));
  EXPECT_EQ(form.Label1[cell(12, 0)]->toolTip(), QString());
  // While the calendar has the keyboard it is named after the listed day.
  EXPECT_EQ(form.calendar()->accessibleName(), form.Label1[cell(11, 0)]->accessibleName());

  const std::vector<std::pair<QPushButton*, const char*>> buttons = {
      {form.Command1, "次の月"}, {form.Command2, "前の月"}, {form.Command4, "今月"},
      {form.Command3, "設定"}};
  for (const auto& [button, name] : buttons) EXPECT_EQ(button->accessibleName(), QString::fromUtf8(name));
  // The symbols say little when read aloud, so the spoken name is kept apart from the caption.
  EXPECT_EQ(form.Command1->text(), QStringLiteral(">>")) << "the captions stay";
  EXPECT_EQ(form.Command4->text(), QStringLiteral("■"));

  EXPECT_EQ(form.MSFlexGrid1->accessibleName(), QStringLiteral("予定内容 【2027年01月11日】"));
  for (int c : {0, 1}) {
    EXPECT_EQ(form.MSFlexGrid1->cellData(1, c, Qt::ToolTipRole).toString(),
              QStringLiteral("式典\n市民会館\n受付 8:30"));
  }

  // The names follow the months shown.
  form.Command1->click();
  // February has moved to the left panel, so the cell looked up here now stands for 11 February
  // and must not keep January's name.
  EXPECT_EQ(form.Label1[cell(11, 0)]->accessibleName(),
            QStringLiteral("2027年2月11日 木曜日 祝日 建国記念の日"));
  EXPECT_EQ(form.Label1[cell(11, 0)]->toolTip(), QStringLiteral("建国記念の日"));
}

}  // namespace
}  // namespace hinoteku

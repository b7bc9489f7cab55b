/*
 * Makes changes through the editor, the importer, the book or a second connection, then undoes and
 * redoes them in a main window that is really shown. After a step the tests compare what should
 * agree: the database rows, the day list, the marks in the month panels, the state of the undo
 * stack and the messages. Shortcuts need an active window, so it is activated again after an
 * editor or another window has taken its place. Closed editors and menus are deleted later by Qt,
 * so the helpers run the pending deletes before going on.
 */
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QUndoStack>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "mainwindow/daylistmodel.h"
#include "mainwindow/form1.h"
#include "mainwindow/icalendaractions.h"
#include "search/searchwindow.h"
#include "store/book.h"
#include "support/testdb.h"
#include "support/widgets/editorfixture.h"
#include "support/widgets/gestures.h"
#include "support/widgets/keys.h"
#include "support/widgets/messagerecorder.h"
#include "toolkit/daypanel.h"
#include "toolkit/flexgrid.h"

// The main window follows its book: every write, its own or another
// program's, redraws what it touched; Ctrl+Z and Ctrl+Shift+Z (and the
// right-click menu) undo and redo this program's writes; Ctrl+F searches.
namespace hinoteku {
namespace {

using namespace std::chrono;
using namespace test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// SetUp stores this colour and marked() looks for it, so both must use the same constant.
const Colour kScheduled = Colour::rgb(0, 200, 255);  // chcl6

// The window is built on the book of tdb_ and must go first; TearDown resets it, and the order of
// the members would do the same.
class Form1UndoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stored before load(), so that the first drawing already marks days in this colour.
    tdb_.setSetting("chcl6", kScheduled.text());
    form_ = std::make_unique<Form1>(tdb_.book(), [] { return 2004y / April / 6d; });
    form_->load();
    ASSERT_TRUE(showActive(form_.get()));
  }
  void TearDown() override {
    // Runs the deletes still pending while the window exists, then destroys it and runs those that
    // its end has queued.
    flushDeletes();
    form_.reset();
    flushDeletes();
  }

  Form1& main() { return *form_; }
  // Base 0 searches the left panel and 42 the right. A missing day is recorded as a failure, and
  // base is returned so that the caller still has a valid index.
  int cell(int day, int base = 0) {
    for (int i = base; i < base + 42; ++i) {
      if (form_->Label1[i]->text() == QString::number(day)) return i;
    }
    ADD_FAILURE() << "no cell for day " << day;
    return base;
  }
  bool marked(int day, int base = 0) {
    // The stored colour is resolved against the window's own palette, the way the cell's colour
    // has to be for the two to compare equal.
    return form_->Label1[cell(day, base)]->palette().color(QPalette::Window) ==
           kScheduled.toQColor(form_->palette());
  }
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    FlexGrid* grid = form_->MSFlexGrid1;
    // Stops before the last row, the empty one for a new entry, so a day without entries gives an
    // empty vector.
    for (int r = 1; r < grid->rows() - 1; ++r) {
      out.push_back((grid->textMatrix(r, 0) + " " + grid->textMatrix(r, 1)).toStdString());
    }
    return out;
  }

  // Saves a new entry on the listed day through the editor, as a person does.
  void saveThroughTheEditor(const QString& text, const std::array<QString, 4>& times) {
    // The double-click counts rows without the header, so the empty last row is rows() - 2: on an
    // empty day the grid has two rows and this is row 0.
    test::doubleClickCell(form_->MSFlexGrid1, form_->MSFlexGrid1->rows() - 2, 0);
    Form2* e = form_->editor();
    // A failed ASSERT leaves just this helper, not the test that called it.
    ASSERT_NE(e, nullptr);
    setTimes(e, times);
    e->Text1->setText(text);
    e->Command1->click();
    // The closed editor is still waiting to be deleted; once that has run, editor() must be null,
    // and the main window can be made active again for the next shortcut.
    flushDeletes();
    ASSERT_EQ(form_->editor(), nullptr);
    ASSERT_TRUE(showActive(form_.get()));
  }

  // Chooses an entry of the right-click menu on the list.
  void fromMenu(const QString& text) {
    QWidget* at = form_->MSFlexGrid1->viewport();
    // The event is sent straight to the viewport, so the menu is up when sendEvent() returns and
    // no mouse has to be moved.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at->rect().center(),
                            at->mapToGlobal(at->rect().center()));
    QApplication::sendEvent(at, &event);
    QMenu* menu = nullptr;
    // Menus from earlier calls may still be children of the window, so the visible one is taken.
    for (QMenu* m : form_->findChildren<QMenu*>()) {
      if (m->isVisible()) menu = m;
    }
    ASSERT_NE(menu, nullptr);
    for (QAction* a : menu->actions()) {
      if (a->text() == text) {
        menu->close();
        // trigger() does nothing on a disabled action, so without this check the test would fail
        // later and less clearly. The pending deletes run after the trigger, while the action is
        // sure to be there before it.
        ASSERT_TRUE(a->isEnabled()) << text.toStdString() << " is not enabled";
        a->trigger();
        flushDeletes();
        return;
      }
    }
    FAIL() << "no entry " << text.toStdString();
  }

  void undoKey() { pressShortcut(Qt::Key_Z, Qt::ControlModifier); }
  void redoKey() { pressShortcut(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); }

  // A change made by another copy of the program on the same file.
  void elsewhere(const std::string& sql) {
    Database other(tdb_.path(), kTestPassword, Database::Create::Never);
    other.exec(sql);
  }

  TestDb tdb_;
  MessageRecorder messages_;
  std::unique_ptr<Form1> form_;
};

TEST_F(Form1UndoTest, ASaveIsUndoneAndRedoneByKeysAndFromTheMenu) {
  EXPECT_FALSE(main().undoAction()->isEnabled());
  EXPECT_FALSE(main().redoAction()->isEnabled());
  saveThroughTheEditor(QStringLiteral("歯医者"), {"10", "00", "11", "00"});
  ASSERT_THAT(tdb_.rows(), ElementsAre("20040406 1000 1100 歯医者   1"));
  ASSERT_THAT(listed(), ElementsAre("10:00～11:00 歯医者"));
  EXPECT_TRUE(marked(6));
  EXPECT_TRUE(main().undoAction()->isEnabled());

  // The undo must reach the database, the list and the panel, and move the single step from undo
  // to redo.
  undoKey();
  EXPECT_THAT(tdb_.rows(), IsEmpty());
  EXPECT_THAT(listed(), IsEmpty());
  EXPECT_FALSE(marked(6)) << "the panel is drawn again";
  EXPECT_FALSE(main().undoAction()->isEnabled());
  EXPECT_TRUE(main().redoAction()->isEnabled());

  redoKey();
  EXPECT_THAT(tdb_.rows(), ElementsAre("20040406 1000 1100 歯医者   1"));
  EXPECT_THAT(listed(), ElementsAre("10:00～11:00 歯医者"));
  EXPECT_TRUE(marked(6));

  // The menu works on the same stack as the keys, so it can undo what the redo key has just
  // restored.
  fromMenu(QStringLiteral("元に戻す"));
  EXPECT_THAT(tdb_.rows(), IsEmpty());
  EXPECT_THAT(listed(), IsEmpty());
  fromMenu(QStringLiteral("やり直す"));
  EXPECT_THAT(tdb_.rows(), ElementsAre("20040406 1000 1100 歯医者   1"));
  EXPECT_THAT(listed(), ElementsAre("10:00～11:00 歯医者"));
  EXPECT_THAT(messages_.messages(), IsEmpty());
}

TEST_F(Form1UndoTest, UndoGoesBackThroughSavesDeletesAndColoursInTurn) {
  // Inserted directly into the database, so this row is no undo step of its own; the deletion
  // below is the first.
  const std::int64_t kept = tdb_.insert("20040420", "0900", "1000", "朝会");
  // A delete through the editor, a save over three days, a colour change.
  test::clickOn(main().Label1[cell(20)]);
  test::doubleClickCell(main().MSFlexGrid1, 0, 0);
  ASSERT_NE(main().editor(), nullptr);
  // The answer is set up before the click, because the deletion asks its question during the
  // click.
  messages_.answerWith(MessageAnswer::Yes);
  main().editor()->Command2->click();
  flushDeletes();
  ASSERT_THAT(tdb_.rows(), IsEmpty());
  EXPECT_FALSE(marked(20));
  ASSERT_TRUE(showActive(&main()));
  // The 20th is still the listed day, so the new entry goes there.
  saveThroughTheEditor(QStringLiteral("旅行"), {"10", "00", "12", "00"});
  // 7 stands for the key chcl7, and 12632256 is 0xC0C0C0. Applied to the book directly, it shows
  // that the window follows the book and not just its own editor.
  tdb_.book().apply(ChangeColours{{{7, "12632256"}}});  // background: silver
  const QColor silver(0xC0, 0xC0, 0xC0);
  EXPECT_EQ(main().palette().color(QPalette::Window), silver) << "drawn from the book's change";
  EXPECT_EQ(main().undoStack()->count(), 3);

  undoKey();
  EXPECT_NE(main().palette().color(QPalette::Window), silver);
  // No background was stored before the change, so the undo removes the row instead of writing a
  // default into it.
  EXPECT_EQ(tdb_.count("SELECT count(*) FROM パラム WHERE 項目 = 'chcl7';"), 0);
  undoKey();
  EXPECT_THAT(tdb_.rows(), IsEmpty());
  undoKey();
  // The deleted row is back with its own ID, and the day is marked again.
  EXPECT_THAT(tdb_.rows(), ElementsAre("20040420 0900 1000 朝会   1"));
  EXPECT_EQ(tdb_.count("SELECT count(*) FROM スケジュール WHERE ID = " + std::to_string(kept) + ";"), 1);
  EXPECT_TRUE(marked(20));
  EXPECT_THAT(listed(), ElementsAre("09:00～10:00 朝会"));
  // Nothing more to undo: the key does nothing.
  undoKey();
  EXPECT_THAT(tdb_.rows(), ElementsAre("20040420 0900 1000 朝会   1"));
  // Redoes the deletion without asking again: the question appears once in the messages at the
  // end.
  redoKey();
  EXPECT_THAT(tdb_.rows(), IsEmpty());
  EXPECT_THAT(messages_.messages(), ElementsAre(kAskDelete));
}

TEST_F(Form1UndoTest, AnUndoThatMeetsARowChangedSinceIsRefusedAndChangesNothing) {
  saveThroughTheEditor(QStringLiteral("会議"), {"10", "00", "11", "00"});
  ASSERT_THAT(tdb_.rows(), ElementsAre("20040406 1000 1100 会議   1"));
  // Another copy of the program changes the row.
  elsewhere("UPDATE スケジュール SET スケジュール = '会議（変更）';");

  undoKey();
  // The refusal gives one message and leaves the other program's text in place.
  ASSERT_EQ(messages_.messages().size(), 1);
  EXPECT_THAT(messages_.messages()[0].toStdString(), HasSubstr("元に戻せません"));
  EXPECT_THAT(tdb_.rows(), ElementsAre("20040406 1000 1100 会議（変更）   1"));
  // The stack stays where it was: the undo can be tried again.
  EXPECT_TRUE(main().undoAction()->isEnabled());
  EXPECT_FALSE(main().redoAction()->isEnabled());
  // Index 1 means that the save still counts as done.
  EXPECT_EQ(main().undoStack()->index(), 1);

  // Once the row is as the save left it, the undo goes through.
  elsewhere("UPDATE スケジュール SET スケジュール = '会議';");
  fromMenu(QStringLiteral("元に戻す"));
  EXPECT_THAT(tdb_.rows(), IsEmpty());
  EXPECT_EQ(messages_.messages().size(), 1);
}

TEST_F(Form1UndoTest, AnImportOfTenThousandEventsIsUndoneInOneStep) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("many.ics"));
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n";
    for (int i = 0; i < 10000; ++i) {
      // Event i falls on day i modulo 60, counted from 1 April, so the events run to 30 May.
      const sys_days day = sys_days(2004y / April / 1d) + days(i % 60);
      const year_month_day d{day};
      // The number i goes into both places marked %1, which gives each event its own UID and its
      // own text.
      text += QStringLiteral("BEGIN:VEVENT\r\nUID:many-%1@test\r\nDTSTAMP:20040101T000000Z\r\n"
                             "DTSTART:%2%3%4T%5\r\nDTEND:%2%3%4T%6\r\nSUMMARY:予定 %1\r\nEND:VEVENT\r\n")
                  .arg(i)
                  .arg(int(d.year()), 4, 10, QLatin1Char('0'))
                  .arg(unsigned(d.month()), 2, 10, QLatin1Char('0'))
                  .arg(unsigned(d.day()), 2, 10, QLatin1Char('0'))
                  .arg(QStringLiteral("090000"), QStringLiteral("100000"))
                  .toUtf8();
    }
    text += "END:VCALENDAR\r\n";
    file.write(text);
  }
  auto* actions = main().findChild<ICalendarActions*>();
  ASSERT_NE(actions, nullptr);
  // Takes the path directly, so no file dialog comes up.
  actions->importFrom(path);
  ASSERT_EQ(tdb_.count("SELECT count(*) FROM スケジュール;"), 10000);
  EXPECT_TRUE(marked(6));
  // 10000 is 166 times 60 plus 40, so the first 40 days get one event more than the rest. 6 April
  // is the sixth day and one of them.
  EXPECT_EQ(listed().size(), 167u);  // 10,000 over 60 days: the 6th has 167
  EXPECT_EQ(main().undoStack()->count(), 1);
  ASSERT_TRUE(showActive(&main()));

  undoKey();
  EXPECT_EQ(tdb_.count("SELECT count(*) FROM スケジュール;"), 0);
  EXPECT_THAT(listed(), IsEmpty());
  EXPECT_FALSE(marked(6));
  redoKey();
  EXPECT_EQ(tdb_.count("SELECT count(*) FROM スケジュール;"), 10000);
  EXPECT_EQ(listed().size(), 167u);
}

TEST_F(Form1UndoTest, AnotherProgramsWriteRedrawsTheWindowAndIsNotUndoneHere) {
  // The watch is set up before the other book writes, and the check is then called by hand, so the
  // test does not wait for it.
  tdb_.book().watchOtherWriters(3600 * 1000);
  test::clickOn(main().Label1[cell(1, 42)]);  // 1 May, in the right panel
  {
    Book other(tdb_.path(), kTestPassword);
    other.apply(SaveEntry{std::nullopt, {{"20040501", "0900", "1000"}}, {"外から", " ", "1"}});
    other.apply(SaveEntry{std::nullopt, {{"20040410", "0900", "1000"}}, {"十日", " ", "1"}});
  }
  tdb_.book().checkOtherWriters();
  // One check picks up both writes: the listed day shows the new entry, and days in both panels
  // are marked.
  EXPECT_THAT(listed(), ElementsAre("09:00～10:00 外から"));
  EXPECT_TRUE(marked(1, 42));
  EXPECT_TRUE(marked(10));
  // The writes belong to the other book's history, so this window has nothing to undo.
  EXPECT_EQ(main().undoStack()->count(), 0);
  EXPECT_FALSE(main().undoAction()->isEnabled());
}

TEST_F(Form1UndoTest, SearchByKeysAndMenuShowsTheHitsDayAndRow) {
  // The word is in the text of this row and in the note of the 2027 one, so both columns must be
  // searched. The other two rows must not match.
  tdb_.insert("20030105", "0900", "1000", "歯医者", "1", "定期検診");
  tdb_.insert("20040406", "1300", "1400", "買い物");
  const std::int64_t hit = tdb_.insert("20271120", "1000", "1100", "会議", "1", "歯医者の前");
  tdb_.insert("20271120", "0800", "0900", "朝");
  pressShortcut(Qt::Key_F, Qt::ControlModifier);
  SearchWindow* search = main().searchWindow();
  ASSERT_NE(search, nullptr);
  ASSERT_TRUE(showActive(search));
  ASSERT_EQ(QApplication::focusWidget(), search->words());
  // Setting the text is enough to search; the hits are there without Enter, the newest date first.
  search->words()->setText(QStringLiteral("歯医者"));
  ASSERT_EQ(search->model()->rowCount(), 2);
  EXPECT_EQ(search->model()->index(0, 0).data().toString(), QStringLiteral("2027/11/20"));
  EXPECT_EQ(search->model()->index(1, 0).data().toString(), QStringLiteral("2003/01/05"));

  // Enter shows the newest hit's day: its months, the list, the row.
  pressKey(Qt::Key_Return);
  EXPECT_EQ(main().shownMonth(), 2027y / November);
  EXPECT_EQ(main().listedDate(), 2027y / November / 20d);
  EXPECT_EQ(main().MSFlexGrid1->textMatrix(0, 1), QStringLiteral("予定内容 【2027年11月20日】"));
  EXPECT_THAT(listed(), ElementsAre("08:00～09:00 朝", "10:00～11:00 会議"));
  // The grid's row counts the header, so 1 is taken off for the model. The hit is the second entry
  // of its day, so picking the day's first row would fail here.
  EXPECT_EQ(main().dayList()->idAt(main().MSFlexGrid1->row() - 1), hit);

  // A double-click on the other hit; a date in a panel shown stays put.
  test::doubleClickCell(search->hits(), 1, 0);
  EXPECT_EQ(main().shownMonth(), 2003y / January);
  EXPECT_EQ(main().listedDate(), 2003y / January / 5d);

  // 検索… in the menu brings the same window forward.
  ASSERT_TRUE(showActive(&main()));
  fromMenu(QStringLiteral("検索…"));
  EXPECT_EQ(main().searchWindow(), search);

  // A write the window follows searches again.
  tdb_.book().apply(SaveEntry{std::nullopt, {{"20050101", "0900", "1000"}}, {"歯医者 予約", " ", "1"}});
  EXPECT_EQ(search->model()->rowCount(), 3);
  EXPECT_THAT(messages_.messages(), IsEmpty());
}

}  // namespace
}  // namespace hinoteku

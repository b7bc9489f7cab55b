/*
 * Runs a main window over a test database with a fixed today, double-clicks rows of its day list
 * and works the editor's own controls, then checks the stored rows, the list and the cell colours.
 * Tests normally store their settings and rows first, call start() to load and show the window,
 * pick a day with listDay() and open a row with open() or openEmptyRow(). Those two keep the
 * editor in editor_ for the fixture's checks. Grid row 0 is the header.
 */
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QPlainTextEdit>
#include <QTimer>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "editor/form2.h"
#include "mainwindow/form1.h"
#include "support/testdb.h"
#include "support/widgets/editorfixture.h"
#include "support/widgets/gestures.h"
#include "toolkit/daypanel.h"
#include "colour/colour.h"
#include "toolkit/flexgrid.h"

// The main window and the editor it opens from its list: what it hands over,
// and how it redraws and relists after the editor saved or deleted.
namespace hinoteku {
namespace {

using namespace std::chrono;
using namespace test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const Colour kScheduled = Colour::rgb(0, 200, 255);  // chcl6
const Colour kFlag2 = Colour::rgb(0, 128, 0);        // chcl2

class Form2Test : public EditorTest {
 protected:
  // The base clean-up runs while the main window still exists. The window then goes before the
  // inherited database it was built on.
  void TearDown() override {
    EditorTest::TearDown();
    form_.reset();
  }

  // Rows and settings meant for the first display have to be stored before this call; anything
  // added later needs the day listed again.
  Form1& start() {
    form_->load();
    form_->show();
    return *form_;
  }
  Form1& main() { return *form_; }
  FlexGrid* grid() { return form_->MSFlexGrid1; }

  // The cell of day in the panel at base (0 left, 42 right).
  int cell(int day, int base = 0) {
    // Both panels can show the same day number, so the search stays within the 42 cells of one of
    // them. cell(1, 42) finds the 1st in the right panel and not the 1st in the left.
    for (int i = base; i < base + 42; ++i) {
      if (form_->Label1[i]->text() == QString::number(day)) return i;
    }
    ADD_FAILURE() << "no cell for day " << day;
    return base;
  }
  void listDay(int day, int base = 0) { test::clickOn(form_->Label1[cell(day, base)]); }
  QColor back(int index) { return form_->Label1[index]->palette().color(QPalette::Window); }
  QColor shown(Colour c) { return c.toQColor(form_->palette()); }

  // Double-clicks a row of the day list.
  Form2* open(int row) {
    // Grid rows count the header as row 0 while the click helper counts from the first row below
    // it, so open(1) clicks helper row 0.
    test::doubleClickCell(grid(), row - 1, 0);
    // Null if the double-click opened nothing, and the same editor again if one was already open.
    editor_ = form_->editor();
    return editor_;
  }
  Form2* openEmptyRow() { return open(grid()->rows() - 1); }

  // The listed rows as "time text", the trailing empty row left out.
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    // Skips the header and the empty last row. A day with two entries has rows() of 4, so rows 1
    // and 2 are collected.
    for (int r = 1; r < grid()->rows() - 1; ++r) {
      out.push_back((grid()->textMatrix(r, 0) + " " + grid()->textMatrix(r, 1)).toStdString());
    }
    return out;
  }
  // The list ends with one empty row, and it is the one selected.
  void expectEmptyRowSelected() {
    const int last = grid()->rows() - 1;
    EXPECT_TRUE(grid()->textMatrix(last, 0).isEmpty());
    EXPECT_TRUE(grid()->textMatrix(last, 1).isEmpty());
    EXPECT_EQ(grid()->row(), last);
  }
  // The editor has closed and gone, and the main window knows.
  void expectEditorClosed() {
    EditorTest::expectEditorClosed();
    EXPECT_EQ(form_->editor(), nullptr);
  }
  void expectEditorOpen() {
    ASSERT_NO_FATAL_FAILURE(EditorTest::expectEditorOpen());
    EXPECT_EQ(form_->editor(), editor_.data());
  }

  // The lambda stands in for the clock, so today is kToday on whatever date the tests run. tdb_ is
  // inherited and therefore constructed before the window that takes its book.
  std::unique_ptr<Form1> form_ = std::make_unique<Form1>(tdb_.book(), [] { return kToday; });
};

// A filled row hands over its ID and the empty one hands over none, and the editor must agree with
// handedEntry() in both cases. The first editor is closed before the second double-click, because
// an open editor would be reused and keep its old entry.
TEST_F(Form2Test, DoubleClickOpensTheRowsEntryOrANewOneAndLeavesTheMainWindowEnabled) {
  const std::int64_t id = tdb_.insert("20040406", "1000", "1230", "会議", "2", "メモ");
  start();
  Form2* e = open(1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->recordedId(), id);
  EXPECT_EQ(main().handedEntry(), id);
  EXPECT_TRUE(main().isEnabled());
  e->Command3->click();
  expectEditorClosed();

  e = openEmptyRow();
  ASSERT_NE(e, nullptr);
  EXPECT_FALSE(e->updating());
  EXPECT_EQ(e->recordedId(), std::nullopt);
  EXPECT_EQ(main().handedEntry(), std::nullopt);
  EXPECT_TRUE(main().isEnabled());
  EXPECT_THAT(texts(messages_.messages()), IsEmpty());
}

TEST_F(Form2Test, DoubleClickAnywhereOnTheListOpensTheCurrentRow) {
  // A day with no entries: the empty row, and blank grid below it.
  start();
  ASSERT_EQ(grid()->rows(), 2);
  QWidget* viewport = grid()->viewport();
  test::doubleClickAt(viewport, QPoint(viewport->width() / 2, viewport->height() - 2));
  editor_ = main().editor();
  ASSERT_NE(editor_, nullptr) << "below the last row";
  EXPECT_FALSE(editor_->updating());
  EXPECT_EQ(editor_->Combo1[2]->currentText(), QStringLiteral("06"));
  editor_->Command3->click();
  expectEditorClosed();

  // On the header, with a filled row current.
  const std::int64_t id = tdb_.insert("20040406", "1000", "1100", "会議");
  main().Label1_Click(Form1::kRelistListed);
  // The header has no entry of its own, so the ID expected below can come only from the row made
  // current here. The relisting above was needed because the entry was inserted after the window
  // had loaded.
  main().celset(1);
  ASSERT_EQ(grid()->row(), 1);
  QWidget* header = grid()->horizontalHeader()->viewport();
  test::doubleClickAt(header, QPoint(header->width() / 3, header->height() / 2));
  editor_ = main().editor();
  ASSERT_NE(editor_, nullptr) << "on the header";
  EXPECT_EQ(editor_->recordedId(), id);
  EXPECT_THAT(texts(messages_.messages()), IsEmpty());
}

TEST_F(Form2Test, ARightClickOnAFilledRowLeavesTheCurrentRowAndTheBlankBelowOpensANewEntry) {
  tdb_.insert("20040406", "1000", "1100", "会議");
  start();
  expectEmptyRowSelected();
  // If a right-click on the entry moved the current row, the double-click in the blank area would
  // open that entry and not a new one.
  test::rightClickCell(grid(), 0, 1);
  expectEmptyRowSelected();
  // The menu, then Esc, then a double-click below the rows.
  QWidget* viewport = grid()->viewport();
  test::doubleClickAt(viewport, QPoint(viewport->width() / 2, viewport->height() - 2));
  editor_ = main().editor();
  ASSERT_NE(editor_, nullptr);
  EXPECT_FALSE(editor_->updating()) << "the right-clicked entry opened";
  EXPECT_EQ(editor_->recordedId(), std::nullopt);
}

TEST_F(Form2Test, EntryThatCannotBeReadIsToldOnceAndOpensNothing) {
  tdb_.insert("20040406", "1000", "1100", "会議");
  start();
  // The list is already filled, so row 1 can still be double-clicked, but reading its entry now
  // fails on the renamed table. That separates a failed read from an entry that no longer exists.
  tdb_.db().exec("ALTER TABLE スケジュール RENAME TO 退避;");
  EXPECT_EQ(open(1), nullptr);
  flushDeletes();
  EXPECT_EQ(main().editor(), nullptr);
  ASSERT_EQ(messages_.messages().size(), 1) << messages_.messages().join("\n").toStdString();
  EXPECT_THAT(messages_.messages()[0].toStdString(), ::testing::HasSubstr("失敗"));
  EXPECT_THAT(messages_.messages()[0].toStdString(),
              ::testing::Not(::testing::HasSubstr("存在しません")));
  EXPECT_TRUE(main().isEnabled());
}

struct ListedDay {
  const char* name;
  int day;
  int base;  // the panel clicked
  std::array<QString, 3> date;
};

class Form2NewEntry : public Form2Test, public ::testing::WithParamInterface<ListedDay> {};

TEST_P(Form2NewEntry, OpensOnTheListedDate) {
  const ListedDay& c = GetParam();
  tdb_.insert("20040406", "1000", "1230", "会議");
  start();
  listDay(c.day, c.base);
  Form2* e = openEmptyRow();
  ASSERT_NE(e, nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(e->Combo1[i]->currentText(), c.date[i]);
    // Combo1[0] to [2] are the start date and [3] to [5] the end date. A new entry begins and ends
    // on the listed day, so both halves match.
    EXPECT_EQ(e->Combo1[i + 3]->currentText(), c.date[i]);
  }
  for (QComboBox* time : e->Combo2) EXPECT_EQ(time->currentIndex(), -1);
  EXPECT_TRUE(e->Text1->text().isEmpty());
  EXPECT_TRUE(e->RichTextBox1->toPlainText().isEmpty());
  EXPECT_TRUE(e->Option1[0]->isChecked());
  // A new entry has nothing to delete. isVisibleTo() asks whether the button would show along with
  // its editor, so the answer does not depend on the editor being on screen.
  EXPECT_FALSE(e->Command2->isVisibleTo(e));
}

INSTANTIATE_TEST_SUITE_P(
    Days, Form2NewEntry,
    ::testing::Values(ListedDay{"Today", 6, 0, {"2004", "04", "06"}},
                      ListedDay{"AnotherDay", 20, 0, {"2004", "04", "20"}},
                      ListedDay{"RightPanel", 5, 42, {"2004", "05", "05"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Row 2 is another entry and row 3 the empty row. Neither may replace what the open editor holds,
// whether it is still locked or has unsaved changes.
TEST_F(Form2Test, SecondDoubleClickOnLockedEntryOnlyBringsItForward) {
  const std::int64_t id = tdb_.insert("20040406", "0900", "1000", "朝会", "2");
  tdb_.insert("20040406", "1300", "1400", "昼会");
  start();
  Form2* first = open(1);
  const auto locked = snapshot(first);

  ASSERT_EQ(open(2), first);
  ASSERT_EQ(open(3), first);
  EXPECT_EQ(snapshot(first), locked);
  EXPECT_EQ(first->recordedId(), id);

  first->Command4->click();
  first->Text1->setText(QStringLiteral("朝会（変更中）"));
  const auto editing = snapshot(first);
  ASSERT_EQ(open(2), first);
  EXPECT_EQ(snapshot(first), editing);

  int editors = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) editors += qobject_cast<Form2*>(w) != nullptr;
  EXPECT_EQ(editors, 1);
}

TEST_F(Form2Test, SecondDoubleClickOnNewEntryKeepsWhatWasTyped) {
  tdb_.insert("20040406", "0900", "1000", "朝会");
  start();
  Form2* e = openEmptyRow();
  setTimes(e, {"15", "00", "16", "00"});
  e->Text1->setText(QStringLiteral("書きかけ"));
  const auto typed = snapshot(e);
  ASSERT_EQ(open(1), e);
  EXPECT_EQ(snapshot(e), typed);
  EXPECT_FALSE(e->Command2->isVisibleTo(e));
}

// ---- The mode and ID are fixed when the editor opens ---------------------

TEST_F(Form2Test, UpdateSavesTheEntryItOpenedWhateverTheMainWindowDoes) {
  const std::int64_t a = tdb_.insert("20040420", "1000", "1100", "A");
  tdb_.insert("20040421", "1000", "1100", "B");
  start();
  listDay(20);
  Form2* e = open(1);
  e->Command4->click();
  e->Text1->setText(QStringLiteral("A2"));

  // The main window moves on: another day, another entry double-clicked.
  listDay(21);
  ASSERT_EQ(open(1), e);  // hands B's ID over in the main window
  ASSERT_TRUE(main().handedEntry().has_value());
  // Confirms that the ID in the main window is no longer A's. Without that, a save that wrongly
  // used it would go unnoticed.
  ASSERT_NE(main().handedEntry(), a);
  e->Command1->click();

  // rows() gives date, start, end, text, memo and category; without a memo, three spaces stand
  // between text and category. The count after it shows that the text changed under the original
  // ID, which an insert followed by a delete would not give.
  EXPECT_THAT(tdb_.rows(), ElementsAre("20040420 1000 1100 A2   1", "20040421 1000 1100 B   1"));
  EXPECT_EQ(tdb_.count("SELECT count(*) FROM スケジュール WHERE ID = " + std::to_string(a) +
                       " AND スケジュール = 'A2';"),
            1);
  expectEditorClosed();
}

TEST_F(Form2Test, NewEntrySavesOnItsOwnDateWhateverTheMainWindowDoes) {
  tdb_.insert("20040421", "1000", "1100", "B");
  start();
  listDay(20);
  // The editor takes its date from the day listed when it opens, the 20th. Listing the 21st
  // afterwards must not move the entry.
  Form2* e = openEmptyRow();
  setTimes(e, {"09", "00", "09", "30"});
  e->Text1->setText(QStringLiteral("新規"));

  listDay(21);
  ASSERT_EQ(open(1), e);  // hands B's ID over in the main window
  ASSERT_TRUE(main().handedEntry().has_value());
  e->Command1->click();

  EXPECT_THAT(tdb_.rows(), ElementsAre("20040421 1000 1100 B   1", "20040420 0900 0930 新規   1"));
  expectEditorClosed();
}

TEST_F(Form2Test, DeleteRemovesTheEntryItOpenedWhateverTheMainWindowDoes) {
  tdb_.insert("20040420", "1000", "1100", "A");
  tdb_.insert("20040421", "1000", "1100", "B");
  start();
  listDay(20);
  Form2* e = open(1);
  listDay(21);
  ASSERT_EQ(open(1), e);
  // The answer is set before the click because the question comes up, and is answered, inside it.
  messages_.answerWith(MessageAnswer::Yes);
  e->Command2->click();
  EXPECT_THAT(tdb_.rows(), ElementsAre("20040421 1000 1100 B   1"));
  expectEditorClosed();
}

TEST_F(Form2Test, NewEntryOverThreeDaysWritesRowsAndRefreshesBothPanels) {
  tdb_.setSetting("chcl6", kScheduled.text());
  tdb_.setSetting("chcl2", kFlag2.text());
  start();
  listDay(29);
  const int apr29 = cell(29), apr30 = cell(30), may1 = cell(1, 42), may2 = cell(2, 42);
  for (int i : {apr29, apr30, may1}) EXPECT_NE(back(i), shown(kScheduled));

  Form2* e = openEmptyRow();
  setDates(e, {"2004", "04", "29", "2004", "05", "01"});
  setTimes(e, {"10", "00", "12", "30"});
  e->Text1->setText(QStringLiteral("連休の旅行"));
  e->Option1[1]->setChecked(true);
  e->Command1->click();

  EXPECT_THAT(texts(messages_.messages()), IsEmpty());
  // One row per day: the first runs from 1000 to 2400, the middle day is filled from 0000 to 2400,
  // and the last ends at 1230. All three carry the text and the category.
  EXPECT_THAT(tdb_.rows(), ElementsAre("20040429 1000 2400 連休の旅行   2",
                                       "20040430 0000 2400 連休の旅行   2",
                                       "20040501 0000 1230 連休の旅行   2"));
  expectEditorClosed();

  for (int i : {apr29, apr30, may1}) EXPECT_EQ(back(i), shown(kScheduled)) << "cell " << i;
  EXPECT_NE(back(may2), shown(kScheduled));
  EXPECT_NE(back(cell(28)), shown(kScheduled));
  EXPECT_THAT(listed(), ElementsAre("10:00～24:00 連休の旅行"));
  expectEmptyRowSelected();
  EXPECT_EQ(grid()->cellData(1, 1, Qt::ForegroundRole).value<QBrush>().color(), shown(kFlag2));
}

TEST_F(Form2Test, UpdateGrowsAOneDayEntryIntoTwo) {
  const std::int64_t id = tdb_.insert("20040420", "1000", "1200", "打合せ", "1", "メモ");
  tdb_.insert("20040421", "1300", "1400", "別件");
  start();
  listDay(20);
  Form2* e = open(1);
  e->Command4->click();
  choose(e->Combo1[5], QStringLiteral("21"));
  // The end time may be earlier than the start time here because the end date has moved to the
  // 21st.
  setTimes(e, {"10", "00", "09", "00"});
  e->Command1->click();

  EXPECT_THAT(texts(messages_.messages()), IsEmpty());
  EXPECT_THAT(tdb_.rows(), ElementsAre("20040420 1000 2400 打合せ メモ 1",
                                       "20040421 1300 1400 別件   1",
                                       "20040421 0000 0900 打合せ メモ 1"));
  // The first day's part stays in the row with the original ID. The part for the 21st is a further
  // row, which comes after the other entry.
  EXPECT_EQ(tdb_.count("SELECT count(*) FROM スケジュール WHERE ID = " + std::to_string(id) +
                       " AND 終了時間 = '2400';"),
            1);
  expectEditorClosed();
  EXPECT_THAT(listed(), ElementsAre("10:00～24:00 打合せ"));
  expectEmptyRowSelected();
}

class Form2Texts : public Form2Test, public ::testing::WithParamInterface<const char*> {};

// The values hold quotes, SQL text, pattern characters, a backslash and characters outside the
// 16-bit range. The same text goes into Text1 and RichTextBox1, and is compared in the database,
// in the list and in the editor opened again.
TEST_P(Form2Texts, StoredAndListedAsTyped) {
  const QString typed = QString::fromUtf8(GetParam());
  start();
  listDay(20);
  Form2* e = openEmptyRow();
  setTimes(e, {"10", "00", "11", "00"});
  e->Text1->setText(typed);
  e->RichTextBox1->setPlainText(typed);
  e->Command1->click();

  EXPECT_THAT(texts(messages_.messages()), IsEmpty());
  const std::string t = typed.toStdString();
  EXPECT_THAT(tdb_.rows(), ElementsAre("20040420 1000 1100 " + t + " " + t + " 1"));
  EXPECT_THAT(listed(), ElementsAre("10:00～11:00 " + t));
  expectEditorClosed();

  e = open(1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Text1->text(), typed);
  EXPECT_EQ(e->RichTextBox1->toPlainText(), typed);
}

INSTANTIATE_TEST_SUITE_P(Typed, Form2Texts,
                         ::testing::Values("It's Bob's", "say \"hi\"", "絵文字😀と🇯🇵",
                                           "'); DELETE FROM スケジュール; --", "100% _off_",
                                           "back\\slash"));

TEST_F(Form2Test, ThirtyFirstOfAprilIsSavedAsFirstOfMay) {
  tdb_.setSetting("chcl6", kScheduled.text());
  start();
  listDay(20);
  Form2* e = openEmptyRow();
  // April has 30 days, so day 31 runs over by one and becomes 1 May. The range is then 1 to 2 May,
  // which gives two rows, and the marked cell is in the right panel.
  setDates(e, {"2004", "04", "31", "2004", "05", "02"});
  setTimes(e, {"22", "00", "09", "00"});
  e->Text1->setText(QStringLiteral("夜行"));
  e->Command1->click();
  EXPECT_THAT(tdb_.rows(), ElementsAre("20040501 2200 2400 夜行   1", "20040502 0000 0900 夜行   1"));
  EXPECT_EQ(back(cell(1, 42)), shown(kScheduled));
}

TEST_F(Form2Test, DeleteRemovesOnlyThatRowAndTheDayLosesItsMarkWithTheLast) {
  tdb_.setSetting("chcl6", kScheduled.text());
  tdb_.insert("20040420", "0900", "1000", "朝会");
  tdb_.insert("20040420", "1300", "1400", "昼会");
  tdb_.insert("20040421", "0900", "1000", "翌日");
  start();
  listDay(20);
  const int apr20 = cell(20), apr21 = cell(21);
  ASSERT_EQ(back(apr20), shown(kScheduled));
  messages_.answerWith(MessageAnswer::Yes);

  open(1)->Command2->click();
  EXPECT_THAT(texts(messages_.messages()), ElementsAre(kAskDelete.toStdString()));
  EXPECT_THAT(tdb_.rows(), ElementsAre("20040420 1300 1400 昼会   1", "20040421 0900 1000 翌日   1"));
  expectEditorClosed();
  EXPECT_THAT(listed(), ElementsAre("13:00～14:00 昼会"));
  expectEmptyRowSelected();
  EXPECT_EQ(back(apr20), shown(kScheduled));

  open(1)->Command2->click();
  EXPECT_THAT(tdb_.rows(), ElementsAre("20040421 0900 1000 翌日   1"));
  expectEditorClosed();
  EXPECT_THAT(listed(), IsEmpty());
  EXPECT_EQ(grid()->rows(), 2);
  expectEmptyRowSelected();
  EXPECT_NE(back(apr20), shown(kScheduled));
  // The 19th has no entries, so equal colours mean the 20th is back to a plain day's background
  // and not merely to something other than the mark.
  EXPECT_EQ(back(apr20), back(cell(19)));
  EXPECT_EQ(back(apr21), shown(kScheduled));
}

TEST_F(Form2Test, DeleteReloadsTheCellLastClickedForTheMonthNowShown) {
  tdb_.insert("20040420", "1000", "1100", "会議");
  tdb_.insert("20040518", "0900", "1000", "五月の予定");
  start();
  listDay(20);  // cell 23: 20 April, and 18 May once May is on the left
  // 1 April is cell 4, so the 20th is 4 + 19 = 23. With May on the left, 1 May is cell 6, so cell
  // 23 is 6 + 17, the 18th.
  ASSERT_EQ(main().lastSelection(), 23);
  Form2* e = open(1);
  // Moves the panels on a month while the editor still holds the April entry. Deleting it relists
  // by cell index and not by date, which is why the list ends up on 18 May.
  main().Command1->click();
  messages_.answerWith(MessageAnswer::Yes);
  e->Command2->click();
  EXPECT_THAT(tdb_.rows(), ElementsAre("20040518 0900 1000 五月の予定   1"));
  EXPECT_EQ(grid()->textMatrix(0, 1), QStringLiteral("予定内容 【2004年05月18日】"));
  EXPECT_THAT(listed(), ElementsAre("09:00～10:00 五月の予定"));
  expectEmptyRowSelected();
}

// ---- The main window closed while the editor is open ----------------------

TEST_F(Form2Test, SaveAfterTheMainWindowClosedStillWritesAndLeavesItAlone) {
  tdb_.setSetting("chcl6", kScheduled.text());
  start();
  listDay(20);
  Form2* e = openEmptyRow();
  setDates(e, {"2004", "04", "20", "2004", "04", "21"});
  setTimes(e, {"10", "00", "11", "00"});
  e->Text1->setText(QStringLiteral("閉じた後"));
  // close() hides the window but form_ still owns it, so its cells and list can be read
  // afterwards.
  main().close();
  ASSERT_FALSE(main().isVisible());
  const QColor before = back(cell(20));
  const QString header = grid()->textMatrix(0, 1);
  const std::optional<int> index = main().lastSelection();

  e->Command1->click();
  EXPECT_THAT(texts(messages_.messages()), IsEmpty());
  EXPECT_THAT(tdb_.rows(),
              ElementsAre("20040420 1000 2400 閉じた後   1", "20040421 0000 1100 閉じた後   1"));
  expectEditorClosed();
  EXPECT_FALSE(main().isVisible());
  // The entry is in the database by now, but the closed window's list stays as empty as it was.
  EXPECT_THAT(listed(), IsEmpty());
  EXPECT_EQ(grid()->textMatrix(0, 1), header);
  EXPECT_EQ(main().lastSelection(), index);
  EXPECT_EQ(back(cell(20)), before);
}

TEST_F(Form2Test, DeleteAfterTheMainWindowClosedStillDeletesAndLeavesItAlone) {
  tdb_.setSetting("chcl6", kScheduled.text());
  tdb_.insert("20040420", "1000", "1100", "会議");
  start();
  listDay(20);
  Form2* e = open(1);
  main().close();
  messages_.answerWith(MessageAnswer::Yes);
  e->Command2->click();
  EXPECT_THAT(tdb_.rows(), IsEmpty());
  expectEditorClosed();
  EXPECT_FALSE(main().isVisible());
  // The deleted entry stays listed and the day keeps its mark, because the closed window is not
  // redrawn.
  EXPECT_THAT(listed(), ElementsAre("10:00～11:00 会議"));
  EXPECT_EQ(back(cell(20)), shown(kScheduled));
}

TEST_F(Form2Test, ProgramEndsWhenTheEditorClosesAfterTheMainWindow) {
  start();
  Form2* e = openEmptyRow();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // exec() ends when the last visible window closes, so a window left by something else would
    // keep the loop running until the safety timer.
    if (w->isVisible() && w != e && w != &main()) GTEST_SKIP() << "another window is open";
  }
  bool runningWithEditorOnly = false, timedOut = false;
  QTimer::singleShot(0, &main(), [this] { main().close(); });
  // If closing the main window ended the program, this would not fire and runningWithEditorOnly
  // would stay false. Closing the editor is then what ends the loop.
  QTimer::singleShot(100, e, [&] {
    runningWithEditorOnly = true;
    e->Command3->click();
  });
  // Its own timer, so that it dies with the test and never ends a later one.
  QTimer safety;
  safety.setSingleShot(true);
  QObject::connect(&safety, &QTimer::timeout, [&] {
    // Exit code 1 makes the check on exec() fail as well, so a hang ends as a failed test after
    // five seconds.
    timedOut = true;
    QCoreApplication::exit(1);
  });
  safety.start(5000);
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_TRUE(runningWithEditorOnly);
  EXPECT_FALSE(timedOut);
  expectEditorClosed();
}


}  // namespace
}  // namespace hinoteku

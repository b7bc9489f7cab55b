/*
 * Drives the entry editor through its own widgets and checks the stored rows, the messages shown
 * and what the windows display afterwards. EditorTest builds a Form2 directly and counts its
 * signals; Form2Test adds the main window and reaches the editor by double-clicking the day list.
 * Both work on one test database and one message recorder, and hold the editor in a QPointer that
 * turns null when it is destroyed. A closed editor is deleted later, so the posted deletions must
 * be flushed before a test can tell that it has gone. Rows and settings that the main window
 * should load go in before start().
 */
#include "editor/form2.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <QTimer>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calendar/textforms.h"
#include "mainwindow/form1.h"
#include "store/database.h"
#include "store/settings.h"
#include "support/testdb.h"
#include "support/widgets/gestures.h"
#include "support/widgets/messagerecorder.h"
#include "toolkit/clicklabel.h"
#include "toolkit/colour.h"
#include "toolkit/flexgrid.h"

namespace hinoteku {
namespace {

using namespace std::chrono;
using test::MessageRecorder;
using test::TestDb;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The main window's hidden labels, which no other window reads.
QLabel* hiddenLabel(QWidget& window, const char* name) {
  // Looks the label up by object name. The result is null if there is none, and the callers use it
  // unchecked.
  return window.findChild<QLabel*>(QString::fromLatin1(name));
}

// Compared whole with what the recorder caught, so these must match the editor's messages
// character for character.
const QString kNoDate = QStringLiteral("日付が入力されていません。");
const QString kNoTime = QStringLiteral("時間が正しく設定されていません。設定してください。");
const QString kNoText = QStringLiteral("予定内容が入力されていません。入力してください。");
const QString kBadPeriod = QStringLiteral(
    "期間が正しくに設定されていません。期間がないかもしくは逆転しています。再設定してください。");
const QString kAskDelete = QStringLiteral("データを削除します。よろしいですか。");

const Colour kScheduled = Colour::rgb(0, 200, 255);  // chcl6
const Colour kFlag2 = Colour::rgb(0, 128, 0);        // chcl2

std::vector<std::string> texts(const QStringList& list) {
  std::vector<std::string> out;
  for (const QString& s : list) out.push_back(s.toStdString());
  return out;
}

std::vector<std::string> items(const QComboBox* c) {
  std::vector<std::string> out;
  for (int i = 0; i < c->count(); ++i) out.push_back(c->itemText(i).toStdString());
  return out;
}

// Selects by exact text. ASSERT_GE leaves only this helper, so when an item is missing the test is
// marked as failed but its caller carries on with the old selection.
void choose(QComboBox* c, const QString& text) {
  const int at = c->findText(text);
  ASSERT_GE(at, 0) << "no item " << text.toStdString();
  c->setCurrentIndex(at);
}

// Combo1 holds year, month and day of the first day at 0 to 2 and of the last day at 3 to 5.
void setDates(Form2* e, const std::array<QString, 6>& d) {
  for (std::size_t i = 0; i < d.size(); ++i) choose(e->Combo1[i], d[i]);
}

// Combo2 holds the start hour and minute at 0 and 1, and the end hour and minute at 2 and 3.
void setTimes(Form2* e, const std::array<QString, 4>& t) {
  for (std::size_t i = 0; i < t.size(); ++i) choose(e->Combo2[i], t[i]);
}

// Everything a person sees in the editor, to tell that nothing changed.
std::vector<std::string> snapshot(const Form2* e) {
  // The order matters: the first 16 entries (six date parts, four time parts, text, notes, four
  // options) are the entry itself, and the four after them describe the mode.
  // FilledRowShowsItsEntryAndUnlockKeepsIt cuts the list at that point.
  std::vector<std::string> s;
  for (const QComboBox* c : e->Combo1) s.push_back(c->currentText().toStdString());
  for (const QComboBox* c : e->Combo2) s.push_back(c->currentText().toStdString());
  s.push_back(e->Text1->text().toStdString());
  s.push_back(e->RichTextBox1->toPlainText().toStdString());
  for (const QRadioButton* o : e->Option1) s.push_back(o->isChecked() ? "on" : "off");
  s.push_back("mode " + e->Label3->text().toStdString() + " " + e->Label4->text().toStdString());
  s.push_back(e->Text1->isEnabled() ? "enabled" : "locked");
  s.push_back(e->Command1->isVisibleTo(e) ? "save" : "no save");
  s.push_back(e->Command2->isVisibleTo(e) ? "delete" : "no delete");
  return s;
}

// Objects released with deleteLater() normally go when the event loop runs. Most tests here run no
// loop, so the deletions have to be delivered by hand.
void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

constexpr year_month_day kToday = 2004y / April / 6d;
constexpr year_month_day kApril20 = 2004y / April / 20d;

// The editor on its own, opened as the main window opens it, on 6 April 2004;
// it counts what the editor tells the window that opened it.
class EditorTest : public ::testing::Test {
 protected:
  // An editor that closed itself is freed by the flush and leaves a null pointer, which delete
  // ignores. One that the test left open is deleted here, while the database it was built on still
  // exists.
  void TearDown() override {
    flushDeletes();
    delete editor_.data();
  }

  // A new entry on the listed date.
  Form2* openOn(year_month_day listed) { return openWith(std::nullopt, listed); }
  // The stored entry id, listed on the date.
  Form2* openEntry(std::int64_t id, year_month_day listed = kToday) { return openWith(id, listed); }
  // With no id the editor opens for a new entry on the listed date. The counters are connected
  // before the window shows. A second call replaces the pointer, so the earlier editor must have
  // closed by then.
  Form2* openWith(std::optional<std::int64_t> id, std::optional<year_month_day> listed) {
    EditorRequest request{id, listed, kToday, textColours(tdb_.db())};
    editor_ = new Form2(tdb_.db(), request);
    QObject::connect(editor_, &Form2::saved, [this] { ++saved_; });
    QObject::connect(editor_, &Form2::deleted, [this] { ++deleted_; });
    QObject::connect(editor_, &Form2::closed, [this] { ++closed_; });
    editor_->show();
    return editor_;
  }

  // The editor has closed and gone.
  void expectEditorClosed() {
    // Without the flush the pointer would still be set for an editor that is only hidden and
    // waiting for deletion.
    flushDeletes();
    EXPECT_TRUE(editor_.isNull());
  }
  void expectEditorOpen() {
    // Flushing first brings out an editor that was wrongly queued for deletion. The assertion
    // leaves only this helper, so tests that go on to use the editor wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    flushDeletes();
    ASSERT_FALSE(editor_.isNull());
    EXPECT_TRUE(editor_->isVisible());
  }
  // A change made by another copy of the program on the same file.
  void elsewhere(const std::string& sql) {
    // Uses a second connection, which lasts only for this call, so the change reaches the file
    // without passing through the one the editor holds.
    Database other(tdb_.path(), test::kTestPassword, Database::Create::Never);
    other.exec(sql);
  }

  TestDb tdb_;
  MessageRecorder messages_;
  QPointer<Form2> editor_;
  // Connected in openWith() only; an editor opened through the main window leaves them at zero.
  int saved_ = 0, deleted_ = 0, closed_ = 0;
};

// The main window on April 2004, listing today, 6 April, with the editor it opens.
class Form2Test : public EditorTest {
 protected:
  // The editor goes first, while the window that opened it still exists, and then the window,
  // while the database is still open.
  void TearDown() override {
    EditorTest::TearDown();
    form_.reset();
  }

  Form1& start() {
    // Kept out of the fixture's setup so that a test can store rows and colour settings before the
    // window loads them.
    form_->load();
    form_->show();
    return *form_;
  }
  Form1& main() { return *form_; }
  FlexGrid* grid() { return form_->MSFlexGrid1; }

  // The cell of day in the panel at base (0 left, 42 right).
  int cell(int day, int base = 0) {
    // Takes the first label in the panel's 42 cells that shows the number. If none does, the test
    // is marked as failed and the panel's first cell is returned, so that callers still have a
    // valid index.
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
    // List rows count from 1 because row 0 is the header, while the cells of the table widget
    // count from 0. Row 1 of the list is therefore cell row 0.
    test::doubleClickCell(grid(), row - 1, 0);
    // Reads back whichever editor the main window holds now. If one was already open this is that
    // same editor, which is how the tests detect that no second one was made.
    editor_ = form_->editor();
    return editor_;
  }
  Form2* openEmptyRow() { return open(grid()->rows() - 1); }

  // The listed rows as "time text", the trailing empty row left out.
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    // Starts after the header and stops before the empty row, so a day without entries, which has
    // two rows, gives an empty result.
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

  // The clock is passed in and stands at 6 April 2004, so the months shown do not depend on the
  // day the tests run.
  std::unique_ptr<Form1> form_ = std::make_unique<Form1>(tdb_.db(), [] { return kToday; });
};

// ---- Modes and locking ---------------------------------------------------

struct ModeCase {
  const char* name;
  // True opens the stored entry, which starts locked; false opens a new one, which can be edited
  // at once.
  bool filledRow;
  bool unlock;  // presses 更 新 after opening
  bool editable;
  // "Update" for a stored entry, locked or not, and empty for a new one.
  const char* mode;  // the hidden mode marker
};

class Form2Modes : public EditorTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(Form2Modes, ControlsFollowTheMode) {
  const ModeCase& c = GetParam();
  const std::int64_t id = tdb_.insert("20040406", "1000", "1230", "会議", "2", "メモ");
  Form2* e = c.filledRow ? openEntry(id) : openOn(kToday);
  ASSERT_NE(e, nullptr);
  if (c.unlock) e->Command4->click();

  EXPECT_EQ(e->windowTitle(), QStringLiteral("新規／更新"));
  EXPECT_TRUE(e->isVisible());
  for (QComboBox* combo : e->Combo1) EXPECT_EQ(combo->isEnabled(), c.editable);
  for (QComboBox* combo : e->Combo2) EXPECT_EQ(combo->isEnabled(), c.editable);
  for (QRadioButton* option : e->Option1) {
    EXPECT_EQ(option->isEnabled(), c.editable);
    EXPECT_TRUE(option->isVisibleTo(e));
  }
  EXPECT_EQ(e->Text1->isEnabled(), c.editable);
  EXPECT_EQ(e->RichTextBox1->isEnabled(), c.editable);
  for (QLabel* swatch : e->Label5) EXPECT_TRUE(swatch->isVisibleTo(e));

  // 登 録 lies over 更 新: whichever shows is the button under the pointer.
  EXPECT_EQ(e->Command1->isVisibleTo(e), c.editable);
  EXPECT_EQ(e->Command1->geometry(), e->Command4->geometry());
  // The two buttons share one rectangle, and childAt() passes over hidden widgets, so this finds
  // the button that a click would really reach.
  QWidget* atSaveButton = e->childAt(e->Command4->geometry().center());
  EXPECT_EQ(atSaveButton, c.editable ? static_cast<QWidget*>(e->Command1) : e->Command4);
  // Delete is offered only while a stored entry is locked. Unlocking hides it, and a new entry has
  // nothing to delete.
  EXPECT_EQ(e->Command2->isVisibleTo(e), !c.editable);
  EXPECT_TRUE(e->Command3->isVisibleTo(e));
  EXPECT_TRUE(e->Command3->isEnabled());
  EXPECT_TRUE(e->Command1->isEnabled());
  EXPECT_TRUE(e->Command2->isEnabled());
  EXPECT_TRUE(e->Command4->isEnabled());

  // The mode and ID labels stay hidden from the user, but their text is what tells an update from
  // a new entry.
  EXPECT_TRUE(e->Label3->isHidden());
  EXPECT_TRUE(e->Label4->isHidden());
  EXPECT_EQ(e->Label3->text(), QString::fromUtf8(c.mode));
  EXPECT_EQ(e->Label4->text(), c.filledRow ? QString::number(id) : QString());
  EXPECT_THAT(texts(messages_.messages()), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Opened, Form2Modes,
    ::testing::Values(ModeCase{"FilledRowLocked", true, false, false, "Update"},
                      ModeCase{"FilledRowAfterUnlock", true, true, true, "Update"},
                      ModeCase{"EmptyRowNew", false, false, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Form2Test, DoubleClickOpensTheRowsEntryOrANewOneAndLeavesTheMainWindowEnabled) {
  const std::int64_t id = tdb_.insert("20040406", "1000", "1230", "会議", "2", "メモ");
  start();
  Form2* e = open(1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Label3->text(), QStringLiteral("Update"));
  EXPECT_EQ(e->Label4->text(), QString::number(id));
  EXPECT_TRUE(main().isEnabled());
  // The first editor must close before the next double-click, which would otherwise only bring it
  // forward.
  e->Command3->click();
  expectEditorClosed();

  e = openEmptyRow();
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->Label3->text().isEmpty());
  EXPECT_TRUE(e->Label4->text().isEmpty());
  EXPECT_TRUE(main().isEnabled());
  EXPECT_THAT(texts(messages_.messages()), IsEmpty());
}

TEST_F(EditorTest, FilledRowShowsItsEntryAndUnlockKeepsIt) {
  // An earlier entry on the same day, so that an editor filled from the day's first row instead of
  // the given ID would show the wrong text.
  tdb_.insert("20040406", "0900", "1000", "朝会");
  const std::int64_t id = tdb_.insert("20040406", "1000", "1230", "会議", "3", "資料\n二行目");
  Form2* e = openEntry(id);
  const std::vector<std::string> expected = {
      "2004", "04", "06", "2004", "04", "06", "10", "00", "12", "30",
      "会議", "資料\n二行目", "off", "off", "on", "off"};
  std::vector<std::string> seen = snapshot(e);
  // Drops the mode, lock and button entries, which the unlock is meant to change, and keeps the
  // entry's own 16.
  seen.resize(expected.size());
  EXPECT_EQ(seen, expected);

  e->Command4->click();
  seen = snapshot(e);
  seen.resize(expected.size());
  EXPECT_EQ(seen, expected);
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
  // First and last day both start at the listed date, so an untouched new entry covers one day.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(e->Combo1[i]->currentText(), c.date[i]);
    EXPECT_EQ(e->Combo1[i + 3]->currentText(), c.date[i]);
  }
  // Index -1 is no selection: the times have no default and must be chosen before saving.
  for (QComboBox* time : e->Combo2) EXPECT_EQ(time->currentIndex(), -1);
  EXPECT_TRUE(e->Text1->text().isEmpty());
  EXPECT_TRUE(e->RichTextBox1->toPlainText().isEmpty());
  EXPECT_TRUE(e->Option1[0]->isChecked());
  EXPECT_FALSE(e->Command2->isVisibleTo(e));
}

// Base 42 is the right panel, which shows the month after the left one, so day 5 there is 5 May.
INSTANTIATE_TEST_SUITE_P(
    Days, Form2NewEntry,
    ::testing::Values(ListedDay{"Today", 6, 0, {"2004", "04", "06"}},
                      ListedDay{"AnotherDay", 20, 0, {"2004", "04", "20"}},
                      ListedDay{"RightPanel", 5, 42, {"2004", "05", "05"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditorTest, WholeDayRowOpensAsOneDayAndSavesUnchanged) {
  // The middle row of an entry over several days.
  const std::int64_t id = tdb_.insert("20040420", "0000", "2400", "出張");
  const auto before = tdb_.rows();
  Form2* e = openEntry(id, kApril20);
  for (int i = 0; i < 3; ++i) {
    // Each stored row covers a single day, so even a row from the middle of a longer entry opens
    // with equal first and last dates.
    EXPECT_EQ(e->Combo1[i]->currentText(), e->Combo1[i + 3]->currentText());
  }
  EXPECT_EQ(e->Combo1[2]->currentText(), QStringLiteral("20"));
  EXPECT_EQ(e->Combo2[0]->currentText(), QStringLiteral("00"));
  EXPECT_EQ(e->Combo2[1]->currentText(), QStringLiteral("00"));
  EXPECT_EQ(e->Combo2[2]->currentText(), QStringLiteral("24"));
  EXPECT_EQ(e->Combo2[3]->currentText(), QStringLiteral("00"));

  // Only the end may be 24 o'clock; the minutes are on the hour or half past.
  EXPECT_EQ(e->Combo2[0]->findText(QStringLiteral("24")), -1);
  // Start hours run from 00 to 23. The end list has one more, 24, which is needed to show a stored
  // end of "2400".
  EXPECT_EQ(e->Combo2[0]->count(), 24);
  EXPECT_EQ(e->Combo2[2]->count(), 25);
  EXPECT_EQ(e->Combo2[2]->itemText(24), QStringLiteral("24"));
  EXPECT_THAT(items(e->Combo2[1]), ElementsAre("00", "30"));
  EXPECT_THAT(items(e->Combo2[3]), ElementsAre("00", "30"));

  e->Command4->click();
  e->Command1->click();
  EXPECT_THAT(texts(messages_.messages()), IsEmpty());
  // 00:00 to 24:00 on one date must pass the period check and be written back as it was, not
  // turned into 00:00 of the next day.
  EXPECT_EQ(tdb_.rows(), before);
  EXPECT_EQ(saved_, 1);
  EXPECT_EQ(closed_, 1);
  expectEditorClosed();
}

TEST_F(Form2Test, SecondDoubleClickOnLockedEntryOnlyBringsItForward) {
  const std::int64_t id = tdb_.insert("20040406", "0900", "1000", "朝会", "2");
  tdb_.insert("20040406", "1300", "1400", "昼会");
  start();
  Form2* first = open(1);
  const auto locked = snapshot(first);

  // Row 2 is the other entry and row 3 the empty row. Neither may load into the open editor or
  // switch it to a new entry.
  ASSERT_EQ(open(2), first);
  ASSERT_EQ(open(3), first);
  EXPECT_EQ(snapshot(first), locked);
  EXPECT_EQ(first->Label4->text(), QString::number(id));

  first->Command4->click();
  first->Text1->setText(QStringLiteral("朝会（変更中）"));
  const auto editing = snapshot(first);
  ASSERT_EQ(open(2), first);
  EXPECT_EQ(snapshot(first), editing);

  int editors = 0;
  // Counts hidden windows as well, so a second editor that was created but not shown would also be
  // found.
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
  ASSERT_EQ(open(1), e);
  // Empties the ID that the main window hands over on a double-click. If the editor read it at
  // save time, the update would lose its target or become a new entry.
  hiddenLabel(main(), "Label5")->setText(QString());
  e->Command1->click();

  // A row reads date, start, end, text, notes, flag, joined by spaces. Empty notes are stored as
  // one space, which is why three spaces stand between A2 and 1.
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
  Form2* e = openEmptyRow();
  setTimes(e, {"09", "00", "09", "30"});
  e->Text1->setText(QStringLiteral("新規"));

  listDay(21);
  ASSERT_EQ(open(1), e);  // hands B's ID over in the main window
  ASSERT_FALSE(hiddenLabel(main(), "Label5")->text().isEmpty());
  e->Command1->click();

  // The new row comes last although its date is earlier: the rows are listed as they were added,
  // not by date.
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
  // The main window now points at B, but the open editor must still delete A.
  ASSERT_EQ(open(1), e);
  // The answer is set beforehand because the question is asked and answered within the click.
  messages_.answerWith(MessageAnswer::Yes);
  e->Command2->click();
  EXPECT_THAT(tdb_.rows(), ElementsAre("20040421 1000 1100 B   1"));
  expectEditorClosed();
}

// ---- Years outside the lists ---------------------------------------------

struct YearCase {
  const char* name;
  int year, month, day;
  bool stored;  // a stored entry, or a new one on that listed date
  // The years expected at the start and at the end of the list; what lies between is checked only
  // by the count and the order.
  std::vector<std::string> firstYears, lastYears;
  int count;
};

class Form2Years : public EditorTest, public ::testing::WithParamInterface<YearCase> {};

TEST_P(Form2Years, EntryOpensWithItsOwnYearAndSaves) {
  const YearCase& c = GetParam();
  const year_month_day date{year{c.year}, month{unsigned(c.month)}, day{unsigned(c.day)}};
  const std::string key = dateKey(date);
  // The 0 is a filler for new entries, which are opened by date and do not use it.
  const std::int64_t id = c.stored ? tdb_.insert(key, "1000", "1100", "古い予定", "3") : 0;
  const auto before = tdb_.rows();
  Form2* e = c.stored ? openEntry(id, date) : openOn(date);
  ASSERT_NE(e, nullptr);
  EXPECT_THAT(texts(messages_.messages()), IsEmpty());

  const QString year = QString::number(c.year);
  EXPECT_EQ(e->Combo1[0]->currentText(), year);
  EXPECT_EQ(e->Combo1[3]->currentText(), year);
  const std::vector<std::string> years = items(e->Combo1[0]);
  EXPECT_EQ(items(e->Combo1[3]), years);
  ASSERT_EQ(int(years.size()), c.count);
  // Comparing as text is enough because the years all have four digits.
  EXPECT_TRUE(std::is_sorted(years.begin(), years.end()));
  EXPECT_EQ(std::vector(years.begin(), years.begin() + long(c.firstYears.size())), c.firstYears);
  EXPECT_EQ(std::vector(years.end() - long(c.lastYears.size()), years.end()), c.lastYears);

  if (c.stored) {
    e->Command4->click();
  } else {
    // Brings a new entry to the same times, text and flag as the stored one, so both kinds are
    // saved from equal contents.
    setTimes(e, {"10", "00", "11", "00"});
    e->Text1->setText(QStringLiteral("古い予定"));
    e->Option1[2]->setChecked(true);
  }
  e->Command1->click();
  EXPECT_THAT(texts(messages_.messages()), IsEmpty());
  if (c.stored) {
    EXPECT_EQ(tdb_.rows(), before);
  } else {
    EXPECT_THAT(tdb_.rows(), ElementsAre(key + " 1000 1100 古い予定   3"));
  }
  expectEditorClosed();
}

// The fixed list runs from 1999 to 2014, which is 16 years. A year outside it is added alone,
// giving 17: 1990 is followed directly by 1999, and 2014 directly by 2020. A year at either edge
// is already listed and must not appear twice.
INSTANTIATE_TEST_SUITE_P(
    Lists, Form2Years,
    ::testing::Values(
        YearCase{"StoredBeforeTheList", 1990, 6, 15, true, {"1990", "1999", "2000"}, {"2014"}, 17},
        YearCase{"StoredAfterTheList", 2020, 1, 15, true, {"1999"}, {"2014", "2020"}, 17},
        YearCase{"NewBeforeTheList", 1998, 12, 31, false, {"1998", "1999"}, {"2014"}, 17},
        YearCase{"NewAfterTheList", 2015, 1, 1, false, {"1999"}, {"2013", "2014", "2015"}, 17},
        YearCase{"StoredOnTheFirstListedYear", 1999, 1, 1, true, {"1999", "2000"}, {"2014"}, 16},
        YearCase{"StoredOnTheLastListedYear", 2014, 12, 31, true, {"1999"}, {"2014"}, 16}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- An ID whose row has gone ---------------------------------------------

TEST_F(EditorTest, EntryDeletedElsewhereOpensAsNewForTheListedDate) {
  const std::int64_t id = tdb_.insert("20040420", "1000", "1100", "消える予定");
  // The main window still lists it; another copy of the program deleted it.
  elsewhere("DELETE FROM スケジュール WHERE ID = " + std::to_string(id) + ";");
  // The ID is still passed, but its row has gone. The editor says so once and falls back to a new
  // entry on the listed date, open for editing and with empty fields.
  Form2* e = openEntry(id, kApril20);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(messages_.messages().size(), 1);
  EXPECT_THAT(messages_.messages()[0].toStdString(), HasSubstr("存在しません"));

  EXPECT_TRUE(e->Label3->text().isEmpty());
  EXPECT_TRUE(e->Label4->text().isEmpty());
  EXPECT_EQ(e->Combo1[2]->currentText(), QStringLiteral("20"));
  EXPECT_EQ(e->Combo1[5]->currentText(), QStringLiteral("20"));
  for (QComboBox* time : e->Combo2) EXPECT_EQ(time->currentIndex(), -1);
  EXPECT_TRUE(e->Text1->text().isEmpty());
  EXPECT_TRUE(e->Text1->isEnabled());
  EXPECT_TRUE(e->Command1->isVisibleTo(e));
  EXPECT_FALSE(e->Command2->isVisibleTo(e));

  setTimes(e, {"10", "00", "11", "00"});
  e->Text1->setText(QStringLiteral("作り直し"));
  e->Command1->click();
  EXPECT_THAT(tdb_.rows(), ElementsAre("20040420 1000 1100 作り直し   1"));
  // Saving adds a row with an ID of its own; the ID of the deleted row is not taken up again.
  EXPECT_EQ(tdb_.count("SELECT count(*) FROM スケジュール WHERE ID = " + std::to_string(id) + ";"),
            0);
}

// ---- Saving --------------------------------------------------------------

TEST_F(Form2Test, NewEntryOverThreeDaysWritesRowsAndRefreshesBothPanels) {
  tdb_.setSetting("chcl6", kScheduled.text());
  tdb_.setSetting("chcl2", kFlag2.text());
  start();
  listDay(29);
  const int apr29 = cell(29), apr30 = cell(30), may1 = cell(1, 42), may2 = cell(2, 42);
  // The days must start without the colour, or finding it after the save would not show that the
  // panels were refreshed.
  for (int i : {apr29, apr30, may1}) EXPECT_NE(back(i), shown(kScheduled));

  Form2* e = openEmptyRow();
  setDates(e, {"2004", "04", "29", "2004", "05", "01"});
  setTimes(e, {"10", "00", "12", "30"});
  e->Text1->setText(QStringLiteral("連休の旅行"));
  e->Option1[1]->setChecked(true);
  e->Command1->click();

  EXPECT_THAT(texts(messages_.messages()), IsEmpty());
  // One row for each day: the first runs from the start time to 2400, the middle one is the whole
  // day, and the last runs from 0000 to the end time. Text and flag are repeated in each.
  EXPECT_THAT(tdb_.rows(), ElementsAre("20040429 1000 2400 連休の旅行   2",
                                       "20040430 0000 2400 連休の旅行   2",
                                       "20040501 0000 1230 連休の旅行   2"));
  expectEditorClosed();

  for (int i : {apr29, apr30, may1}) EXPECT_EQ(back(i), shown(kScheduled)) << "cell " << i;
  // 2 May and 28 April lie just outside the period and must stay unmarked.
  EXPECT_NE(back(may2), shown(kScheduled));
  EXPECT_NE(back(cell(28)), shown(kScheduled));
  // The list still shows 29 April, so only that day's row appears, ending at 24:00.
  EXPECT_THAT(listed(), ElementsAre("10:00～24:00 連休の旅行"));
  expectEmptyRowSelected();
  const QTableWidgetItem* text = grid()->item(0, 1);  // list row 1, column 1
  ASSERT_NE(text, nullptr);
  // The entry was saved with the second option, stored as flag 2, so its text takes the colour set
  // under chcl2.
  EXPECT_EQ(text->foreground().color(), shown(kFlag2));
}

TEST_F(Form2Test, UpdateGrowsAOneDayEntryIntoTwo) {
  const std::int64_t id = tdb_.insert("20040420", "1000", "1200", "打合せ", "1", "メモ");
  tdb_.insert("20040421", "1300", "1400", "別件");
  start();
  listDay(20);
  Form2* e = open(1);
  e->Command4->click();
  choose(e->Combo1[5], QStringLiteral("21"));
  // An end time earlier than the start time is valid here because the last day is later: 20 April
  // 10:00 to 21 April 09:00.
  setTimes(e, {"10", "00", "09", "00"});
  e->Command1->click();

  EXPECT_THAT(texts(messages_.messages()), IsEmpty());
  EXPECT_THAT(tdb_.rows(), ElementsAre("20040420 1000 2400 打合せ メモ 1",
                                       "20040421 1300 1400 別件   1",
                                       "20040421 0000 0900 打合せ メモ 1"));
  // The first day must reuse the existing row and its ID; only the second day is a new row.
  EXPECT_EQ(tdb_.count("SELECT count(*) FROM スケジュール WHERE ID = " + std::to_string(id) +
                       " AND 終了時間 = '2400';"),
            1);
  expectEditorClosed();
  EXPECT_THAT(listed(), ElementsAre("10:00～24:00 打合せ"));
  expectEmptyRowSelected();
}

TEST_F(EditorTest, EmptyNotesAreStoredAsOneSpaceAndComeBackSo) {
  Form2* e = openOn(kToday);
  setTimes(e, {"10", "00", "11", "00"});
  e->Text1->setText(QStringLiteral("備考なし"));
  e->Command1->click();
  EXPECT_THAT(tdb_.rows(), ElementsAre("20040406 1000 1100 備考なし   1"));
  expectEditorClosed();
  // The table holds a single row, so this query returns its ID.
  e = openEntry(tdb_.count("SELECT ID FROM スケジュール;"));
  ASSERT_NE(e, nullptr);
  // The space that stands for empty notes is shown as it is stored, not turned back into an empty
  // field.
  EXPECT_EQ(e->RichTextBox1->toPlainText(), QStringLiteral(" "));
}

class Form2Texts : public Form2Test, public ::testing::WithParamInterface<const char*> {};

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
  // The same text goes into both the content and the notes, so each column must keep it unchanged.
  EXPECT_THAT(tdb_.rows(), ElementsAre("20040420 1000 1100 " + t + " " + t + " 1"));
  EXPECT_THAT(listed(), ElementsAre("10:00～11:00 " + t));
  expectEditorClosed();

  e = open(1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Text1->text(), typed);
  EXPECT_EQ(e->RichTextBox1->toPlainText(), typed);
}

// Quotes and a piece of SQL must be stored as plain text, per cent, underscore and backslash must
// keep no special meaning, and the emoji need more than one UTF-16 unit each.
INSTANTIATE_TEST_SUITE_P(Typed, Form2Texts,
                         ::testing::Values("It's Bob's", "say \"hi\"", "絵文字😀と🇯🇵",
                                           "'); DELETE FROM スケジュール; --", "100% _off_",
                                           "back\\slash"));

struct RejectCase {
  const char* name;
  bool update;  // on a stored entry after 更 新, or on a new one
  // Spoils one or more fields of an editor that could otherwise be saved.
  std::function<void(Form2*)> change;
  QString message;
};

class Form2Rejects : public EditorTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(Form2Rejects, LeavesTheEditorAsItWasAndWritesNothing) {
  const RejectCase& c = GetParam();
  const std::int64_t id = tdb_.insert("20040420", "1000", "1230", "会議");
  tdb_.insert("20040421", "0900", "1000", "朝会");
  const auto before = tdb_.rows();
  Form2* e = c.update ? openEntry(id, kApril20) : openOn(kApril20);
  ASSERT_NE(e, nullptr);
  if (c.update) {
    e->Command4->click();
  } else {
    // Fills a new entry with valid values, so that the change made next is the only reason to
    // refuse it.
    setTimes(e, {"10", "00", "12", "30"});
    e->Text1->setText(QStringLiteral("会議"));
  }
  c.change(e);
  // Taken after the change and before the save, since the refused save must leave even the faulty
  // fields as they were.
  const auto typed = snapshot(e);

  e->Command1->click();
  // Exactly one message is expected even when several fields are wrong, which fixes the order of
  // the checks.
  EXPECT_THAT(texts(messages_.messages()), ElementsAre(c.message.toStdString()));
  EXPECT_EQ(tdb_.rows(), before);
  ASSERT_NO_FATAL_FAILURE(expectEditorOpen());
  EXPECT_EQ(snapshot(e), typed);
  EXPECT_EQ(saved_, 0);
}

void noTimes(Form2* e) {
  for (QComboBox* c : e->Combo2) c->setCurrentIndex(-1);
}

// The checks run in the order date, time, text, period, and the cases with "Before" in their names
// break two at once to show which comes first. The period is refused when it is empty as well as
// when it is reversed: 10:00 to 10:00 fails just as 12:00 to 10:00 would.
INSTANTIATE_TEST_SUITE_P(
    Fields, Form2Rejects,
    ::testing::Values(
        RejectCase{"NoDay", false, [](Form2* e) { e->Combo1[5]->setCurrentIndex(-1); }, kNoDate},
        RejectCase{"NoDateBeforeNoTime", false,
                   [](Form2* e) {
                     e->Combo1[0]->setCurrentIndex(-1);
                     noTimes(e);
                   },
                   kNoDate},
        RejectCase{"NoTimes", false, noTimes, kNoTime},
        RejectCase{"NoEndMinute", false, [](Form2* e) { e->Combo2[3]->setCurrentIndex(-1); },
                   kNoTime},
        RejectCase{"NoTimeBeforeNoText", false,
                   [](Form2* e) {
                     e->Combo2[0]->setCurrentIndex(-1);
                     e->Text1->clear();
                   },
                   kNoTime},
        RejectCase{"NoText", false, [](Form2* e) { e->Text1->clear(); }, kNoText},
        RejectCase{"NoTextBeforeReversed", false,
                   [](Form2* e) {
                     e->Text1->clear();
                     setTimes(e, {"12", "00", "10", "00"});
                   },
                   kNoText},
        RejectCase{"EqualPeriod", false, [](Form2* e) { setTimes(e, {"10", "00", "10", "00"}); },
                   kBadPeriod},
        RejectCase{"ReversedDays", false,
                   [](Form2* e) { choose(e->Combo1[5], QStringLiteral("19")); }, kBadPeriod},
        RejectCase{"ThirtyFirstOfAprilAfterFirstOfMay", false,
                   [](Form2* e) {
                     // 31 April counts as 1 May, so this is 1 May 10:00 to 1 May 09:00 and
                     // reversed. Compared as typed, 0431 would come before 0501 and the period
                     // would pass.
                     setDates(e, {"2004", "04", "31", "2004", "05", "01"});
                     setTimes(e, {"10", "00", "09", "00"});
                   },
                   kBadPeriod},
        RejectCase{"UpdateWithoutText", true, [](Form2* e) { e->Text1->clear(); }, kNoText},
        RejectCase{"UpdateReversed", true,
                   [](Form2* e) { choose(e->Combo1[3], QStringLiteral("2003")); }, kBadPeriod}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Form2Test, ThirtyFirstOfAprilIsSavedAsFirstOfMay) {
  tdb_.setSetting("chcl6", kScheduled.text());
  start();
  listDay(20);
  Form2* e = openEmptyRow();
  // The first day becomes 1 May, so the entry covers two days, not three, and no row is written
  // for a date that does not exist.
  setDates(e, {"2004", "04", "31", "2004", "05", "02"});
  setTimes(e, {"22", "00", "09", "00"});
  e->Text1->setText(QStringLiteral("夜行"));
  e->Command1->click();
  EXPECT_THAT(tdb_.rows(), ElementsAre("20040501 2200 2400 夜行   1", "20040502 0000 0900 夜行   1"));
  EXPECT_EQ(back(cell(1, 42)), shown(kScheduled));
}

TEST_F(EditorTest, UpdateWhoseRowHasGoneWritesNothingAndSaysSo) {
  const std::int64_t id = tdb_.insert("20040420", "1000", "1100", "会議");
  tdb_.insert("20040425", "1000", "1100", "別件");
  Form2* e = openEntry(id, kApril20);
  e->Command4->click();
  // Stretches the entry over 20 to 22 April. If the added days were written although the first row
  // had gone, they would show up as extra rows.
  choose(e->Combo1[5], QStringLiteral("22"));
  e->Text1->setText(QStringLiteral("三日間の会議"));
  const auto typed = snapshot(e);
  elsewhere("DELETE FROM スケジュール WHERE ID = " + std::to_string(id) + ";");
  // Read after the deletion elsewhere, so the comparison covers only what the save itself does.
  const auto before = tdb_.rows();

  e->Command1->click();
  ASSERT_EQ(messages_.messages().size(), 1);
  EXPECT_THAT(messages_.messages()[0].toStdString(), HasSubstr("削除"));
  EXPECT_EQ(tdb_.rows(), before);
  ASSERT_NO_FATAL_FAILURE(expectEditorOpen());
  EXPECT_EQ(snapshot(e), typed);
  EXPECT_EQ(saved_, 0);
}

// ---- A failure part-way through a save ------------------------------------

struct FailCase {
  bool update;
  // The number completes the date 2004042n, so 0 stands for 20 April and 3 for 23 April.
  int failingRow;  // 0 to 3 of the four days 20 to 23 April
};

class Form2Atomic : public EditorTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(Form2Atomic, FailureAtAnyRowWritesNothing) {
  const FailCase& c = GetParam();
  const std::int64_t id =
      c.update ? tdb_.insert("20040420", "0900", "1000", "元の予定", "2", "元のメモ") : 0;
  tdb_.insert("20040425", "1000", "1100", "別件");
  const auto before = tdb_.rows();
  Form2* e = c.update ? openEntry(id, kApril20) : openOn(kApril20);
  ASSERT_NE(e, nullptr);
  if (c.update) e->Command4->click();
  choose(e->Combo1[5], QStringLiteral("23"));
  setTimes(e, {"10", "00", "12", "00"});
  e->Text1->setText(QStringLiteral("四日間"));
  const auto typed = snapshot(e);

  const std::string day = "'2004042" + std::to_string(c.failingRow) + "'";
  // An update changes the first day's row and inserts the others, while a new entry only inserts,
  // so both statements need a trigger for a failure on any of the days.
  for (const char* when : {"INSERT", "UPDATE"}) {
    // In SQLite, RAISE(ABORT) undoes only the statement that failed and leaves the transaction
    // open. The rows written before it disappear only if the save rolls the transaction back.
    tdb_.db().exec(std::string("CREATE TRIGGER fail_") + when + " BEFORE " + when +
                   " ON スケジュール WHEN NEW.日付 = " + day +
                   " BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  }
  e->Command1->click();
  ASSERT_EQ(messages_.messages().size(), 1);
  EXPECT_THAT(messages_.messages()[0].toStdString(), StartsWith("予定の保存に失敗しました。"));
  // With failingRow 2, for example, 20 and 21 April had already been written when 22 April failed,
  // and neither may remain.
  EXPECT_EQ(tdb_.rows(), before);
  ASSERT_NO_FATAL_FAILURE(expectEditorOpen());
  EXPECT_EQ(snapshot(e), typed);
  EXPECT_EQ(saved_, 0);

  // The same connection takes the next save.
  tdb_.db().exec("DROP TRIGGER fail_INSERT;");
  tdb_.db().exec("DROP TRIGGER fail_UPDATE;");
  messages_.clear();
  // The same editor saves again without anything being retyped, which also shows that the failed
  // transaction is no longer open.
  e->Command1->click();
  EXPECT_THAT(texts(messages_.messages()), IsEmpty());
  EXPECT_EQ(tdb_.count("SELECT count(*) FROM スケジュール WHERE スケジュール = '四日間';"), 4);
  // Four days plus the unrelated entry. In the update cases the original row is one of the four,
  // so the total is the same.
  EXPECT_EQ(tdb_.count("SELECT count(*) FROM スケジュール;"), 5);
  EXPECT_EQ(saved_, 1);
  expectEditorClosed();
}

INSTANTIATE_TEST_SUITE_P(Rows, Form2Atomic,
                         ::testing::Values(FailCase{false, 0}, FailCase{false, 1},
                                           FailCase{false, 2}, FailCase{false, 3},
                                           FailCase{true, 0}, FailCase{true, 1},
                                           FailCase{true, 2}, FailCase{true, 3}),
                         [](const auto& info) {
                           // Rows are numbered from 1 in the test names, so failingRow 0 gives
                           // NewRow1 or UpdateRow1.
                           return std::string(info.param.update ? "Update" : "New") + "Row" +
                                  std::to_string(info.param.failingRow + 1);
                         });

// ---- Deleting ------------------------------------------------------------

TEST_F(EditorTest, DeleteAnsweredNoKeepsTheRow) {
  const std::int64_t id = tdb_.insert("20040420", "1000", "1100", "会議");
  const auto before = tdb_.rows();
  Form2* e = openEntry(id, kApril20);
  const auto locked = snapshot(e);
  messages_.answerWith(MessageAnswer::No);
  e->Command2->click();
  EXPECT_THAT(texts(messages_.messages()), ElementsAre(kAskDelete.toStdString()));
  EXPECT_EQ(tdb_.rows(), before);
  ASSERT_NO_FATAL_FAILURE(expectEditorOpen());
  // After a No the entry is still locked, with the delete button still showing.
  EXPECT_EQ(snapshot(e), locked);
  EXPECT_EQ(deleted_, 0);
}

TEST_F(EditorTest, DeleteClosesTheEditorBeforeItSaysSo) {
  const std::int64_t id = tdb_.insert("20040420", "1000", "1100", "会議");
  Form2* e = openEntry(id, kApril20);
  messages_.answerWith(MessageAnswer::Yes);
  // The main window relists once the editor has gone from the screen.
  bool closedFirst = false;
  // Judged at the moment the signal arrives: by then closed must already have been sent and the
  // window hidden. The editor object still exists here because it is the one sending.
  QObject::connect(e, &Form2::deleted, [&] { closedFirst = closed_ == 1 && !e->isVisible(); });
  e->Command2->click();
  EXPECT_THAT(tdb_.rows(), IsEmpty());
  EXPECT_EQ(deleted_, 1);
  EXPECT_EQ(saved_, 0);
  EXPECT_TRUE(closedFirst);
  expectEditorClosed();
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

  // Row 1 is the 09:00 entry. The 13:00 one keeps the day marked, so the colour may go only after
  // the second deletion.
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
  // The header and the empty row are all that is left.
  EXPECT_EQ(grid()->rows(), 2);
  expectEmptyRowSelected();
  EXPECT_NE(back(apr20), shown(kScheduled));
  // The 19th has no entries, so the 20th must go back to the look of an ordinary day and not
  // merely to some other colour.
  EXPECT_EQ(back(apr20), back(cell(19)));
  EXPECT_EQ(back(apr21), shown(kScheduled));
}

TEST_F(Form2Test, DeleteReloadsTheCellLastClickedForTheMonthNowShown) {
  tdb_.insert("20040420", "1000", "1100", "会議");
  tdb_.insert("20040518", "0900", "1000", "五月の予定");
  start();
  // With weeks starting on Sunday, 1 April 2004 is a Thursday in cell 4, so the 20th is in cell
  // 23. 1 May is a Saturday in cell 6, which puts 18 May in the same cell.
  listDay(20);  // cell 23: 20 April, and 18 May once May is on the left
  ASSERT_EQ(hiddenLabel(main(), "Label4")->text(), QStringLiteral("23"));
  Form2* e = open(1);
  // Moves the main window on by a month while the editor stays open on the April entry.
  main().Command1->click();
  messages_.answerWith(MessageAnswer::Yes);
  e->Command2->click();
  EXPECT_THAT(tdb_.rows(), ElementsAre("20040518 0900 1000 五月の予定   1"));
  // The list is reloaded for the remembered cell, not the remembered date, so after the deletion
  // it shows 18 May, with the header in row 0 to match.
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
  main().close();
  ASSERT_FALSE(main().isVisible());
  // Read after the window has closed, as the state that the save must leave untouched. The day
  // colour was set at the start so that a refresh would be noticed.
  const QColor before = back(cell(20));
  const QString header = grid()->textMatrix(0, 1), index = hiddenLabel(main(), "Label4")->text();

  e->Command1->click();
  EXPECT_THAT(texts(messages_.messages()), IsEmpty());
  EXPECT_THAT(tdb_.rows(),
              ElementsAre("20040420 1000 2400 閉じた後   1", "20040421 0000 1100 閉じた後   1"));
  expectEditorClosed();
  EXPECT_FALSE(main().isVisible());
  // The new entry falls on the listed day, so a closed window that still reacted to the save would
  // show it here.
  EXPECT_THAT(listed(), IsEmpty());
  EXPECT_EQ(grid()->textMatrix(0, 1), header);
  EXPECT_EQ(hiddenLabel(main(), "Label4")->text(), index);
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
  // The deleted entry is still listed and its day still marked, because a closed window is not
  // reloaded.
  EXPECT_THAT(listed(), ElementsAre("10:00～11:00 会議"));
  EXPECT_EQ(back(cell(20)), shown(kScheduled));
}

TEST_F(Form2Test, ProgramEndsWhenTheEditorClosesAfterTheMainWindow) {
  start();
  Form2* e = openEmptyRow();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // Qt ends the event loop when the last visible window closes. Another window left open would
    // keep it running, so the test is skipped then.
    if (w->isVisible() && w != e && w != &main()) GTEST_SKIP() << "another window is open";
  }
  bool runningWithEditorOnly = false, timedOut = false;
  // Both timers wait until exec() runs. The main window closes first; 100 ms later the second
  // timer fires only if the loop outlived it, and it then closes the editor.
  QTimer::singleShot(0, &main(), [this] { main().close(); });
  QTimer::singleShot(100, e, [&] {
    runningWithEditorOnly = true;
    e->Command3->click();
  });
  // Its own timer, so that it dies with the test and never ends a later one.
  QTimer safety;
  safety.setSingleShot(true);
  QObject::connect(&safety, &QTimer::timeout, [&] {
    timedOut = true;
    QCoreApplication::exit(1);
  });
  safety.start(5000);
  // The result is 0 when the loop ends by itself after the last window, and 1 when the five-second
  // timer had to stop it.
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_TRUE(runningWithEditorOnly);
  EXPECT_FALSE(timedOut);
  expectEditorClosed();
}

}  // namespace
}  // namespace hinoteku

/*
 * Exercises the editor window against a test database: how it opens, what it lets the user change,
 * what it refuses, and what it writes or deletes. Tests put rows in, open the editor for a stored
 * entry or a date, set its controls and click its buttons. They then compare the rows, the
 * recorded messages and the counts of the saved, closed and deleted signals. Where nothing may
 * change, rows and control values are captured just before the click and compared after it.
 * Parameterised suites cover the modes, years, refused inputs and failing rows.
 */
#include "editor/form2.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionViewItem>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QPlainTextEdit>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "calendar/textforms.h"
#include "store/database.h"
#include "support/testdb.h"
#include "support/widgets/editorfixture.h"
#include "toolkit/appsetup.h"

// The editor on its own: built from the database and a request, as the main
// window builds it, and watched through what it signals.
namespace hinoteku {
namespace {

using namespace std::chrono;
using namespace test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// These four are compared as whole strings, so they have to match the editor's wording exactly.
// They stand in the order in which the editor checks: date, time, text, period.
const QString kNoDate = QStringLiteral("日付が入力されていません。");
const QString kNoTime = QStringLiteral("時間が正しく設定されていません。設定してください。");
const QString kNoText = QStringLiteral("予定内容が入力されていません。入力してください。");
const QString kBadPeriod = QStringLiteral(
    "期間が正しくに設定されていません。期間がないかもしくは逆転しています。再設定してください。");

// ---- Modes and locking ---------------------------------------------------

struct ModeCase {
  const char* name;
  bool filledRow;
  bool unlock;  // presses 更 新 after opening
  // The expected outcome: whether the fields take changes. It also decides which of the
  // overlapping buttons shows and whether delete is offered.
  bool editable;
};

// Combines the editor fixture with a parameter, so a case gets a fresh database and editor.
class Form2Modes : public EditorTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(Form2Modes, ControlsFollowTheMode) {
  const ModeCase& c = GetParam();
  const std::int64_t id = tdb_.insert("20040406", "1000", "1230", "会議", "2", "メモ");
  Form2* e = c.filledRow ? openEntry(id) : openOn(kToday);
  ASSERT_NE(e, nullptr);
  if (c.unlock) e->Command4->click();

  EXPECT_EQ(e->windowTitle(), QStringLiteral("新規／更新"));
  EXPECT_TRUE(e->isVisible());
  // Locked fields stay enabled, for Tab to reach them, but take no change.
  const auto editable = [](const QWidget* w) { return w->isEnabled() && !isFieldLocked(w); };
  for (QComboBox* combo : e->Combo1) EXPECT_EQ(editable(combo), c.editable);
  for (QComboBox* combo : e->Combo2) EXPECT_EQ(editable(combo), c.editable);
  for (QRadioButton* option : e->Option1) {
    EXPECT_EQ(editable(option), c.editable);
    EXPECT_TRUE(option->isVisibleTo(e));
  }
  EXPECT_EQ(editable(e->Text1), c.editable);
  EXPECT_EQ(editable(e->RichTextBox1), c.editable);
  for (QLabel* swatch : e->Label5) EXPECT_TRUE(swatch->isVisibleTo(e));

  // 登 録 lies over 更 新: whichever shows is the button under the pointer.
  EXPECT_EQ(e->Command1->isVisibleTo(e), c.editable);
  // The buttons share one rectangle, so isVisibleTo alone would not tell which one a click
  // reaches. childAt at its centre gives the widget that a pointer there would hit.
  EXPECT_EQ(e->Command1->geometry(), e->Command4->geometry());
  QWidget* atSaveButton = e->childAt(e->Command4->geometry().center());
  EXPECT_EQ(atSaveButton, c.editable ? static_cast<QWidget*>(e->Command1) : e->Command4);
  EXPECT_EQ(e->Command2->isVisibleTo(e), !c.editable);
  EXPECT_TRUE(e->Command3->isVisibleTo(e));
  EXPECT_TRUE(e->Command3->isEnabled());
  EXPECT_TRUE(e->Command1->isEnabled());
  EXPECT_TRUE(e->Command2->isEnabled());
  EXPECT_TRUE(e->Command4->isEnabled());

  // Unlocking does not change what the editor is working on: a stored entry stays an update under
  // its own ID, while a new one has no ID yet.
  EXPECT_EQ(e->updating(), c.filledRow);
  EXPECT_EQ(e->recordedId(), c.filledRow ? std::optional(id) : std::nullopt);
  EXPECT_THAT(texts(messages_.messages()), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Opened, Form2Modes,
    ::testing::Values(ModeCase{"FilledRowLocked", true, false, false},
                      ModeCase{"FilledRowAfterUnlock", true, true, true},
                      ModeCase{"EmptyRowNew", false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A list that builds its popup before it is opened makes the editor slow to
// open; the lists still show the window's font and their narrow arrow.
TEST_F(EditorTest, ListsBuildTheirPopupOnlyWhenOpened) {
  Form2* e = openOn(kToday);
  ASSERT_NE(e, nullptr);
  std::vector<QComboBox*> lists(e->Combo1.begin(), e->Combo1.end());
  lists.insert(lists.end(), e->Combo2.begin(), e->Combo2.end());
  for (QComboBox* list : lists) {
    // Searches the children rather than calling view(), because view() would itself build the
    // popup this test expects not to exist.
    EXPECT_TRUE(list->findChildren<QAbstractItemView*>().isEmpty());
    EXPECT_EQ(list->font().family(), uiFont(11.25).family());
    EXPECT_DOUBLE_EQ(list->font().pointSizeF(), 11.25);
    QStyleOptionComboBox option;
    option.initFrom(list);
    EXPECT_EQ(list->style()
                  ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, list)
                  .width(),
              13);
  }
  QComboBox* year = e->Combo1[0];
  year->showPopup();
  // After showPopup exactly one view exists, so the search above does find a popup once there is
  // one.
  EXPECT_EQ(year->findChildren<QAbstractItemView*>().size(), 1);
  year->hidePopup();
}

TEST_F(EditorTest, FilledRowShowsItsEntryAndUnlockKeepsIt) {
  // A second entry on the same day, so that opening by ID must pick the right row and not simply
  // the first of the date.
  tdb_.insert("20040406", "0900", "1000", "朝会");
  const std::int64_t id = tdb_.insert("20040406", "1000", "1230", "会議", "3", "資料\n二行目");
  Form2* e = openEntry(id);
  const std::vector<std::string> expected = {
      "2004", "04", "06", "2004", "04", "06", "10", "00", "12", "30",
      "会議", "資料\n二行目", "off", "off", "on", "off"};
  std::vector<std::string> seen = snapshot(e);
  // Compares the first 16 values only: six date parts, four time parts, text, notes and four
  // colour buttons. Flag 3 means the third button is on.
  seen.resize(expected.size());
  EXPECT_EQ(seen, expected);

  e->Command4->click();
  seen = snapshot(e);
  seen.resize(expected.size());
  EXPECT_EQ(seen, expected);
}

TEST_F(EditorTest, WholeDayRowOpensAsOneDayAndSavesUnchanged) {
  // The middle row of an entry over several days.
  const std::int64_t id = tdb_.insert("20040420", "0000", "2400", "出張");
  const auto before = tdb_.rows();
  Form2* e = openEntry(id, kApril20);
  // Items 0 to 2 are the start's year, month and day, and 3 to 5 the end's, so i and i + 3 are the
  // same part of the two dates.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(e->Combo1[i]->currentText(), e->Combo1[i + 3]->currentText());
  }
  EXPECT_EQ(e->Combo1[2]->currentText(), QStringLiteral("20"));
  EXPECT_EQ(e->Combo2[0]->currentText(), QStringLiteral("00"));
  EXPECT_EQ(e->Combo2[1]->currentText(), QStringLiteral("00"));
  EXPECT_EQ(e->Combo2[2]->currentText(), QStringLiteral("24"));
  EXPECT_EQ(e->Combo2[3]->currentText(), QStringLiteral("00"));

  // Only the end may be 24 o'clock; the minutes are on the hour or half past.
  EXPECT_EQ(e->Combo2[0]->findText(QStringLiteral("24")), -1);
  // The start hours run from 00 to 23, which is 24 items. The end hours run to 24, which is 25
  // items with 24 at index 24.
  EXPECT_EQ(e->Combo2[0]->count(), 24);
  EXPECT_EQ(e->Combo2[2]->count(), 25);
  EXPECT_EQ(e->Combo2[2]->itemText(24), QStringLiteral("24"));
  EXPECT_THAT(items(e->Combo2[1]), ElementsAre("00", "30"));
  EXPECT_THAT(items(e->Combo2[3]), ElementsAre("00", "30"));

  e->Command4->click();
  // Saved without a change, 0000 to 2400 must come back as it was, and not as 0000 of the next day
  // or as a second row.
  e->Command1->click();
  EXPECT_THAT(texts(messages_.messages()), IsEmpty());
  EXPECT_EQ(tdb_.rows(), before);
  EXPECT_EQ(saved_, 1);
  EXPECT_EQ(closed_, 1);
  expectEditorClosed();
}

// ---- Years outside the lists ---------------------------------------------

struct YearCase {
  const char* name;
  int year, month, day;
  bool stored;  // a stored entry, or a new one on that listed date
  // The years expected at the two ends of the list. Together with the count they show whether a
  // year was added, and where, without writing out the whole list.
  std::vector<std::string> firstYears, lastYears;
  int count;
};

// Runs the same open, check and save for stored and new entries on dates in and around the listed
// years.
class Form2Years : public EditorTest, public ::testing::WithParamInterface<YearCase> {};

TEST_P(Form2Years, EntryOpensWithItsOwnYearAndSaves) {
  const YearCase& c = GetParam();
  const year_month_day date{year{c.year}, month{unsigned(c.month)}, day{unsigned(c.day)}};
  const std::string key = dateKey(date);
  // A new entry has no row, so the 0 is a filler that is not passed to openEntry.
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
  // Must hold before the next lines, which step from the ends of the list by the lengths of the
  // expected parts; a shorter list would put those iterators out of range.
  ASSERT_EQ(int(years.size()), c.count);
  EXPECT_TRUE(std::is_sorted(years.begin(), years.end()));
  EXPECT_EQ(std::vector(years.begin(), years.begin() + long(c.firstYears.size())), c.firstYears);
  EXPECT_EQ(std::vector(years.end() - long(c.lastYears.size()), years.end()), c.lastYears);

  // A stored entry needs only unlocking. A new one is filled in by hand with the same text and
  // colour, the third button giving flag 3.
  if (c.stored) {
    e->Command4->click();
  } else {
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

// The plain list is 1999 to 2014, 16 years. A year outside it is added alone and in order, making
// 17: 2020 comes straight after 2014, with no 2015 to 2019 between them. The first and last listed
// years add nothing.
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

// Checks that no list cuts its text off, neither in the opened popup nor in the closed box.
TEST_F(EditorTest, EveryItemOfEveryListShowsInFull) {
  Form2* e = openOn(kToday);
  std::vector<QComboBox*> lists(e->Combo1.begin(), e->Combo1.end());
  lists.insert(lists.end(), e->Combo2.begin(), e->Combo2.end());
  for (QComboBox* c : lists) {
    // The popup: each item's cell holds its whole text.
    c->showPopup();
    QAbstractItemView* view = c->view();
    const QFontMetrics fm(view->font());
    // The space an item view leaves beside the text on either side, hence twice in the comparison
    // below.
    const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    int widest = 0;
    for (int i = 0; i < c->count(); ++i) widest = std::max(widest, fm.horizontalAdvance(c->itemText(i)));
    EXPECT_GE(view->viewport()->width(), widest + 2 * margin)
        << "popup of a list " << c->width() << " wide showing " << c->itemText(0).toStdString();
    // The popup draws its items as menu items, which keep room for a check
    // mark: each item gets the width it asks for.
    QStyleOptionViewItem item;
    item.initFrom(view);
    item.rect = QRect();  // what the item needs, not what it was given
    item.font = view->font();
    for (int i = 0; i < c->count(); ++i) {
      // Asks the delegate that draws the items, so whatever it reserves beside the text counts as
      // well; the text width measured above would miss that.
      const QSize wanted = view->itemDelegate()->sizeHint(item, c->model()->index(i, 0));
      EXPECT_GE(view->viewport()->width(), wanted.width())
          << "popup item " << c->itemText(i).toStdString() << " of a list " << c->width()
          << " wide";
    }
    c->hidePopup();

    // The closed box, at the layout's width.
    QStyleOptionComboBox option;
    option.initFrom(c);
    option.editable = false;
    // The closed box loses width to its frame and arrow, so the texts are measured against the
    // field left for them and not against the whole widget.
    const QRect field =
        c->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, c);
    for (int i = 0; i < c->count(); ++i) {
      EXPECT_GE(field.width(), QFontMetrics(c->font()).horizontalAdvance(c->itemText(i)))
          << "closed box showing " << c->itemText(i).toStdString();
    }
  }
}

TEST_F(EditorTest, ALongTextOpensAndIsSavedBackWhole) {
  // One line longer than a line edit holds (32,767 characters), as a pasted file is.
  std::string text;
  while (text.size() < 150000) text += "貼り付けた長い予定 ";
  // One byte per character, so 100000 characters in one line. The text above is 28 bytes for ten
  // characters, repeated 5358 times: 150024 bytes but 53580 characters. Both are well beyond what
  // a box holds.
  const std::string notes(100000, 'n');
  const std::int64_t id = tdb_.insert("20040406", "1000", "1100", text, "1", notes);
  Form2* e = openEntry(id);
  ASSERT_NE(e, nullptr);
  EXPECT_THAT(texts(messages_.messages()), IsEmpty());
  // The box may show just a beginning of the stored text, but what it shows must be exactly that
  // beginning.
  EXPECT_TRUE(QString::fromStdString(text).startsWith(e->Text1->text()));
  EXPECT_TRUE(QString::fromStdString(notes).startsWith(e->RichTextBox1->toPlainText()));

  // Unlocked, the boxes that show only the beginning stay read-only; the
  // rest changes and is saved with the whole texts.
  e->Command4->click();
  EXPECT_TRUE(e->Text1->isReadOnly());
  EXPECT_TRUE(e->RichTextBox1->isReadOnly());
  // Gives the save a real change, so flag 2 in the query below proves that the row was written and
  // not merely left alone.
  e->Option1[1]->setChecked(true);
  e->Command1->click();
  expectEditorClosed();
  // SQLite's length() counts characters, and QString::size() counts UTF-16 units. The two agree
  // here because none of the characters used needs a surrogate pair.
  EXPECT_EQ(tdb_.count("SELECT count(*) FROM スケジュール WHERE フラグ = '2' AND length(スケジュール) = " +
                       std::to_string(QString::fromStdString(text).size()) + " AND length(備考) = " +
                       std::to_string(notes.size()) + ";"),
            1);
}

// A line as long as the editor's boxes take, typed or pasted there, opens
// whole and editable in either field; only a longer one, which an import
// makes, shows its beginning, read-only, and the window says why.
TEST_F(EditorTest, ALineTheEditorCanHoldOpensWholeAndEditable) {
  // The lengths are for one line, in characters. The whole flags say whether the field shows
  // everything and can be edited; the note is what the window must say, or null when no note may
  // show.
  struct Case {
    const char* name;
    int textLine, notesLine;
    bool textWhole, notesWhole;
    const char* note;
  } cases[] = {
      {"a short line each", 10, 10, true, true, nullptr},
      {"just over the old limit", 2001, 2001, true, true, nullptr},
      {"the longest a box takes", 32767, 32767, true, true, nullptr},
      {"notes a line longer", 32767, 32768, true, false, "備考の行が長すぎるため"},
      {"text a line longer", 32768, 100, false, true, "予定内容の行が長すぎるため"},
      {"both longer", 40000, 40000, false, false, "予定内容と備考の行が長すぎるため"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString text = QString(c.textLine, QChar(u'予'));
    // A short line comes first, so the notes as a whole are longer than the line under test. With
    // a line of 32767 the total is above the limit, yet the notes must still open whole.
    const QString notes = QStringLiteral("一行目\n") + QString(c.notesLine, QChar(u'備'));
    const std::int64_t id = tdb_.insert("20040406", "1000", "1100", text.toStdString(), "1",
                                        notes.toStdString());
    Form2* e = openEntry(id);
    ASSERT_NE(e, nullptr);
    e->Command4->click();
    // Whole and read-only are opposites for a field, and the two fields are judged separately: a
    // long notes line must not lock the text, nor the other way round.
    EXPECT_EQ(e->Text1->text() == text, c.textWhole);
    EXPECT_EQ(e->Text1->isReadOnly(), !c.textWhole);
    EXPECT_EQ(e->RichTextBox1->toPlainText() == notes, c.notesWhole);
    EXPECT_EQ(e->RichTextBox1->isReadOnly(), !c.notesWhole);
    EXPECT_EQ(e->partialNote->isVisibleTo(e), c.note != nullptr);
    if (c.note != nullptr) {
      EXPECT_THAT(e->partialNote->text().toStdString(), HasSubstr(c.note));
      EXPECT_THAT(e->partialNote->text().toStdString(), HasSubstr("変更できません"));
    }
    // What is editable is changed and saved; what is not comes back whole.
    if (c.textWhole) e->Text1->setText(QStringLiteral("変えた") + text.left(c.textLine - 3));
    if (c.notesWhole) e->RichTextBox1->setPlainText(QStringLiteral("変えた"));
    e->Command1->click();
    expectEditorClosed();
    // Earlier cases leave their rows in the table, so the row is looked up by its ID.
    Statement row(tdb_.db(), "SELECT スケジュール, 備考 FROM スケジュール WHERE ID = " +
                                 std::to_string(id) + ";");
    ASSERT_TRUE(row.step());
    const QString stored = QString::fromStdString(row.text(0));
    const QString storedNotes = QString::fromStdString(row.text(1));
    // The three new characters replace three old ones, so a line of 32767 is saved at that same
    // length. A text that could not be edited must come back in full and not as the shown
    // beginning.
    EXPECT_EQ(stored, c.textWhole ? QStringLiteral("変えた") + text.left(c.textLine - 3) : text);
    EXPECT_EQ(storedNotes, c.notesWhole ? QStringLiteral("変えた") : notes);
  }
}

// The limit applies to a line and not to the whole: these notes are over 200000 bytes in lines of
// six characters, and they must stay editable.
TEST_F(EditorTest, LongNotesOfShortLinesShowWholeAndEditable) {
  std::string notes;
  while (notes.size() < 200000) notes += "議事録の一行\n";
  const std::int64_t id = tdb_.insert("20040406", "1000", "1100", "会議", "1", notes);
  Form2* e = openEntry(id);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->RichTextBox1->toPlainText().toStdString(), notes);
  e->Command4->click();
  EXPECT_FALSE(e->RichTextBox1->isReadOnly());
  EXPECT_FALSE(e->Text1->isReadOnly());
  e->RichTextBox1->setPlainText(QStringLiteral("短く"));
  e->Command1->click();
  expectEditorClosed();
  EXPECT_EQ(tdb_.count("SELECT count(*) FROM スケジュール WHERE 備考 = '短く';"), 1);
}

// ---- An ID whose row has gone ---------------------------------------------

TEST_F(EditorTest, EntryDeletedElsewhereOpensAsNewForTheListedDate) {
  const std::int64_t id = tdb_.insert("20040420", "1000", "1100", "消える予定");
  // The main window still lists it; another copy of the program deleted it.
  elsewhere("DELETE FROM スケジュール WHERE ID = " + std::to_string(id) + ";");
  Form2* e = openEntry(id, kApril20);
  ASSERT_NE(e, nullptr);
  // A failed size check ends the test, because the next line reads the first message.
  ASSERT_EQ(messages_.messages().size(), 1);
  EXPECT_THAT(messages_.messages()[0].toStdString(), HasSubstr("存在しません"));

  EXPECT_FALSE(e->updating());
  EXPECT_EQ(e->recordedId(), std::nullopt);
  // The row is gone, so the day can only come from the date that was passed in. The times have no
  // such source and stay unchosen.
  EXPECT_EQ(e->Combo1[2]->currentText(), QStringLiteral("20"));
  EXPECT_EQ(e->Combo1[5]->currentText(), QStringLiteral("20"));
  for (QComboBox* time : e->Combo2) EXPECT_EQ(time->currentIndex(), -1);
  EXPECT_TRUE(e->Text1->text().isEmpty());
  EXPECT_FALSE(isFieldLocked(e->Text1));
  EXPECT_TRUE(e->Command1->isVisibleTo(e));
  EXPECT_FALSE(e->Command2->isVisibleTo(e));

  setTimes(e, {"10", "00", "11", "00"});
  e->Text1->setText(QStringLiteral("作り直し"));
  e->Command1->click();
  EXPECT_THAT(tdb_.rows(), ElementsAre("20040420 1000 1100 作り直し   1"));
  // The entry made again is a new row; the deleted ID must not come back to life.
  EXPECT_EQ(tdb_.count("SELECT count(*) FROM スケジュール WHERE ID = " + std::to_string(id) + ";"),
            0);
}

TEST_F(EditorTest, EntryThatCannotBeReadSaysSoOnceAndIsNotToBeShown) {
  const std::int64_t id = tdb_.insert("20040420", "1000", "1100", "読めない予定");
  // With the table renamed, reading the entry fails as a database error, which the editor must
  // tell apart from a row that is simply not there.
  tdb_.db().exec("ALTER TABLE スケジュール RENAME TO 退避;");
  Form2* e = openEntry(id, kApril20);
  ASSERT_NE(e, nullptr);
  // Whoever opens the editor can ask this and refrain from showing it. The failure is reported
  // once, and the editor holds no entry that it could update.
  EXPECT_TRUE(e->unreadable());
  ASSERT_EQ(messages_.messages().size(), 1);
  EXPECT_THAT(messages_.messages()[0].toStdString(), HasSubstr("失敗"));
  EXPECT_FALSE(e->updating());
  EXPECT_EQ(e->recordedId(), std::nullopt);
}

// ---- Saving --------------------------------------------------------------

TEST_F(EditorTest, EmptyNotesAreStoredAsOneSpaceAndComeBackSo) {
  Form2* e = openOn(kToday);
  setTimes(e, {"10", "00", "11", "00"});
  e->Text1->setText(QStringLiteral("備考なし"));
  e->Command1->click();
  EXPECT_THAT(tdb_.rows(), ElementsAre("20040406 1000 1100 備考なし   1"));
  expectEditorClosed();
  // The table holds a single row, so the query's one number is the ID of the entry just saved.
  e = openEntry(tdb_.count("SELECT ID FROM スケジュール;"));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->RichTextBox1->toPlainText(), QStringLiteral(" "));
}

struct RejectCase {
  const char* name;
  bool update;  // on a stored entry after 更 新, or on a new one
  // Applied to an otherwise valid entry, so what it breaks is the only reason for a refusal.
  std::function<void(Form2*)> change;
  QString message;
  // The control that has the keyboard after the message, for what is typed next.
  std::function<QWidget*(Form2*)> focused;
};

// One run per refused input, on a new or a stored entry.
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
    // Brings a new entry to the same text and times as the stored one, so that both kinds of case
    // start from input that would be accepted.
    setTimes(e, {"10", "00", "12", "30"});
    e->Text1->setText(QStringLiteral("会議"));
  }
  c.change(e);
  // Taken after the change, because the refused input itself must stay in the controls to be
  // corrected.
  const auto typed = snapshot(e);

  e->Command1->click();
  EXPECT_THAT(texts(messages_.messages()), ElementsAre(c.message.toStdString()));
  // Asks the editor for its own focus child, which is known even when the window is not the active
  // one.
  EXPECT_EQ(e->focusWidget(), c.focused(e));
  EXPECT_EQ(tdb_.rows(), before);
  // Ends the test if the editor has closed, before the next line reads its controls.
  ASSERT_NO_FATAL_FAILURE(expectEditorOpen());
  EXPECT_EQ(snapshot(e), typed);
  EXPECT_EQ(saved_, 0);
}

// Index -1 leaves a list with nothing chosen, which is how a new entry's times start out.
void noTimes(Form2* e) {
  for (QComboBox* c : e->Combo2) c->setCurrentIndex(-1);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, Form2Rejects,
    ::testing::Values(
        RejectCase{"NoDay", false, [](Form2* e) { e->Combo1[5]->setCurrentIndex(-1); }, kNoDate,
                   [](Form2* e) -> QWidget* { return e->Combo1[5]; }},
        RejectCase{"NoDateBeforeNoTime", false,
                   [](Form2* e) {
                     // Two faults at once: the single expected message shows that the date is
                     // checked before the times.
                     e->Combo1[0]->setCurrentIndex(-1);
                     noTimes(e);
                   },
                   kNoDate,
                   [](Form2* e) -> QWidget* { return e->Combo1[0]; }},
        RejectCase{"NoTimes", false, noTimes, kNoTime,
                   [](Form2* e) -> QWidget* { return e->Combo2[0]; }},
        RejectCase{"NoEndMinute", false, [](Form2* e) { e->Combo2[3]->setCurrentIndex(-1); },
                   kNoTime,
                   [](Form2* e) -> QWidget* { return e->Combo2[3]; }},
        RejectCase{"NoTimeBeforeNoText", false,
                   [](Form2* e) {
                     // The missing hour has to be reported ahead of the missing text, and the
                     // focus goes to the hour.
                     e->Combo2[0]->setCurrentIndex(-1);
                     e->Text1->clear();
                   },
                   kNoTime,
                   [](Form2* e) -> QWidget* { return e->Combo2[0]; }},
        RejectCase{"NoText", false, [](Form2* e) { e->Text1->clear(); }, kNoText,
                   [](Form2* e) -> QWidget* { return e->Text1; }},
        RejectCase{"NoTextBeforeReversed", false,
                   [](Form2* e) {
                     // Empty text together with 12:00 to 10:00 on one day: the text is reported
                     // first, so the period is checked last.
                     e->Text1->clear();
                     setTimes(e, {"12", "00", "10", "00"});
                   },
                   kNoText,
                   [](Form2* e) -> QWidget* { return e->Text1; }},
        RejectCase{"EqualPeriod", false, [](Form2* e) { setTimes(e, {"10", "00", "10", "00"}); },
                   kBadPeriod,
                   [](Form2* e) -> QWidget* { return e->Combo1[3]; }},
        RejectCase{"ReversedDays", false,
                   [](Form2* e) { choose(e->Combo1[5], QStringLiteral("19")); }, kBadPeriod,
                   [](Form2* e) -> QWidget* { return e->Combo1[3]; }},
        RejectCase{"ThirtyFirstOfAprilAfterFirstOfMay", false,
                   [](Form2* e) {
                     // As eight-digit keys, 20040431 sorts before 20040501, so comparing the dates
                     // alone would accept this period. The editor must still refuse it, with 10:00
                     // as the start and 09:00 as the end.
                     setDates(e, {"2004", "04", "31", "2004", "05", "01"});
                     setTimes(e, {"10", "00", "09", "00"});
                   },
                   kBadPeriod,
                   [](Form2* e) -> QWidget* { return e->Combo1[3]; }},
        RejectCase{"UpdateWithoutText", true, [](Form2* e) { e->Text1->clear(); }, kNoText,
                   [](Form2* e) -> QWidget* { return e->Text1; }},
        RejectCase{"UpdateReversed", true,
                   [](Form2* e) { choose(e->Combo1[3], QStringLiteral("2003")); }, kBadPeriod,
                   [](Form2* e) -> QWidget* { return e->Combo1[3]; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditorTest, UpdateWhoseRowHasGoneWritesNothingAndSaysSo) {
  const std::int64_t id = tdb_.insert("20040420", "1000", "1100", "会議");
  tdb_.insert("20040425", "1000", "1100", "別件");
  Form2* e = openEntry(id, kApril20);
  e->Command4->click();
  // Stretches the entry over three days, 20 to 22 April, so a save that went ahead would leave
  // several new rows behind.
  choose(e->Combo1[5], QStringLiteral("22"));
  e->Text1->setText(QStringLiteral("三日間の会議"));
  const auto typed = snapshot(e);
  elsewhere("DELETE FROM スケジュール WHERE ID = " + std::to_string(id) + ";");
  // Taken after the deletion, so it holds only the other entry: the save may neither bring the
  // lost row back nor add days for it.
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
  int failingRow;  // 0 to 3 of the four days 20 to 23 April
};

// Covers new entries and updates, with the failure placed on each of the four days in turn.
class Form2Atomic : public EditorTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(Form2Atomic, FailureAtAnyRowWritesNothing) {
  const FailCase& c = GetParam();
  const std::int64_t id =
      c.update ? tdb_.insert("20040420", "0900", "1000", "元の予定", "2", "元のメモ") : 0;
  // An unrelated entry outside the period, which has to survive both the failed save and the
  // successful one.
  tdb_.insert("20040425", "1000", "1100", "別件");
  const auto before = tdb_.rows();
  Form2* e = c.update ? openEntry(id, kApril20) : openOn(kApril20);
  ASSERT_NE(e, nullptr);
  if (c.update) e->Command4->click();
  choose(e->Combo1[5], QStringLiteral("23"));
  setTimes(e, {"10", "00", "12", "00"});
  e->Text1->setText(QStringLiteral("四日間"));
  const auto typed = snapshot(e);

  // The failing day follows from the row number: 0 gives 20040420 and 3 gives 20040423.
  const std::string day = "'2004042" + std::to_string(c.failingRow) + "'";
  // A trigger for either kind of write, so the test holds whether the editor inserts the day's row
  // or updates an existing one. Each fires only for the chosen date, so the writes for the other
  // days are not stopped.
  for (const char* when : {"INSERT", "UPDATE"}) {
    tdb_.db().exec(std::string("CREATE TRIGGER fail_") + when + " BEFORE " + when +
                   " ON スケジュール WHEN NEW.日付 = " + day +
                   " BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  }
  e->Command1->click();
  ASSERT_EQ(messages_.messages().size(), 1);
  EXPECT_THAT(messages_.messages()[0].toStdString(), StartsWith("予定の保存に失敗しました。"));
  // When a later day fails, the days written before it must be undone too, and an update must
  // still have its original row.
  EXPECT_EQ(tdb_.rows(), before);
  ASSERT_NO_FATAL_FAILURE(expectEditorOpen());
  EXPECT_EQ(snapshot(e), typed);
  EXPECT_EQ(saved_, 0);

  // The same connection takes the next save.
  tdb_.db().exec("DROP TRIGGER fail_INSERT;");
  tdb_.db().exec("DROP TRIGGER fail_UPDATE;");
  // Forgets the failure message, so that the check after the second save sees only what that save
  // reports.
  messages_.clear();
  e->Command1->click();
  EXPECT_THAT(texts(messages_.messages()), IsEmpty());
  EXPECT_EQ(tdb_.count("SELECT count(*) FROM スケジュール WHERE スケジュール = '四日間';"), 4);
  // Four days and the unrelated entry. For an update this also shows that the original row became
  // one of the four and did not stay beside them.
  EXPECT_EQ(tdb_.count("SELECT count(*) FROM スケジュール;"), 5);
  EXPECT_EQ(saved_, 1);
  expectEditorClosed();
}

// Two kinds of entry times four days gives eight runs. Rows are named from one, so FailCase{true,
// 2} becomes UpdateRow3.
INSTANTIATE_TEST_SUITE_P(Rows, Form2Atomic,
                         ::testing::Values(FailCase{false, 0}, FailCase{false, 1},
                                           FailCase{false, 2}, FailCase{false, 3},
                                           FailCase{true, 0}, FailCase{true, 1},
                                           FailCase{true, 2}, FailCase{true, 3}),
                         [](const auto& info) {
                           return std::string(info.param.update ? "Update" : "New") + "Row" +
                                  std::to_string(info.param.failingRow + 1);
                         });

// ---- Deleting ------------------------------------------------------------

TEST_F(EditorTest, DeleteAnsweredNoKeepsTheRow) {
  const std::int64_t id = tdb_.insert("20040420", "1000", "1100", "会議");
  const auto before = tdb_.rows();
  Form2* e = openEntry(id, kApril20);
  const auto locked = snapshot(e);
  // Answers the question that the click below raises; it has to be set first, because the answer
  // is given while the click is still being handled.
  messages_.answerWith(MessageAnswer::No);
  e->Command2->click();
  EXPECT_THAT(texts(messages_.messages()), ElementsAre(kAskDelete.toStdString()));
  EXPECT_EQ(tdb_.rows(), before);
  ASSERT_NO_FATAL_FAILURE(expectEditorOpen());
  // Refusing leaves the entry open and locked, just as it was before the question.
  EXPECT_EQ(snapshot(e), locked);
  EXPECT_EQ(deleted_, 0);
}

TEST_F(EditorTest, DeleteClosesTheEditorBeforeItSaysSo) {
  const std::int64_t id = tdb_.insert("20040420", "1000", "1100", "会議");
  Form2* e = openEntry(id, kApril20);
  messages_.answerWith(MessageAnswer::Yes);
  // The main window relists once the editor has gone from the screen.
  bool closedFirst = false;
  // Evaluated at the moment of the signal: closed must already have been counted and the window be
  // off the screen. Checking after the click could not tell the order.
  QObject::connect(e, &Form2::deleted, [&] { closedFirst = closed_ == 1 && !e->isVisible(); });
  e->Command2->click();
  EXPECT_THAT(tdb_.rows(), IsEmpty());
  EXPECT_EQ(deleted_, 1);
  // A deletion is reported by its own signal and must not count as a save as well.
  EXPECT_EQ(saved_, 0);
  EXPECT_TRUE(closedFirst);
  expectEditorClosed();
}

}  // namespace
}  // namespace hinoteku

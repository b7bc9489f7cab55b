/*
 * Drives the editor window with key presses and a few clicks, and checks where the focus lands,
 * what the fields hold and what reaches the database. A test opens the editor for a date or a
 * stored entry, makes it the active window where keys matter, then acts on whichever widget has
 * the focus. One layout-ordered list of fields serves as the expected tab order and as the set of
 * fields to try while locked. Command4 unlocks a stored entry, Command1 saves, Command2 deletes
 * and Command3 closes.
 */
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/form2.h"
#include "support/widgets/editorfixture.h"
#include "support/widgets/gestures.h"
#include "support/widgets/keys.h"
#include "toolkit/fieldlock.h"

// The editor by keyboard: where the focus starts, the tab order, Enter and Esc.
namespace hinoteku {
namespace {

using namespace test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class EditorKeysTest : public EditorTest {
 protected:
  // Key events go to the widget with the focus, so the window must be active before a test presses
  // anything. Returns the editor so that opening it can be wrapped in one line.
  Form2* activeOn(Form2* e) {
    EXPECT_TRUE(showActive(e));
    return e;
  }
  // Start date, start time, end date, end time, colour, text, notes. The two arrays therefore
  // interleave: Combo1[0..2] with Combo2[0..1], then Combo1[3..5] with Combo2[2..3]. Option1[0]
  // stands for the whole colour group, because Tab stops once in a group, on the checked button; a
  // test with another colour chosen has to swap it.
  static std::vector<QWidget*> fieldsInLayoutOrder(Form2* e) {
    return {e->Combo1[0], e->Combo1[1], e->Combo1[2], e->Combo2[0], e->Combo2[1],
            e->Combo1[3], e->Combo1[4], e->Combo1[5], e->Combo2[2], e->Combo2[3],
            e->Option1[0], e->Text1, e->RichTextBox1};
  }
};

TEST_F(EditorKeysTest, ANewEntryStartsOnTheStartHourAndTabFollowsTheLayout) {
  Form2* e = activeOn(openOn(kToday));
  EXPECT_EQ(QApplication::focusWidget(), e->Combo2[0]);

  e->Combo1[0]->setFocus();
  std::vector<QWidget*> expected = fieldsInLayoutOrder(e);
  // tabStops reports where the focus goes after each press, so the field it starts from is not the
  // first stop. Twelve fields remain, and with the two buttons and the wrap back to the start year
  // that makes 15 presses.
  expected.erase(expected.begin());
  // 削 除 is hidden and 更 新 lies under 登 録.
  expected.insert(expected.end(), {e->Command1, e->Command3, e->Combo1[0]});
  EXPECT_EQ(tabStops(int(expected.size())), expected);
}

TEST_F(EditorKeysTest, ALockedEntryStartsOnUnlockAndThenOnTheStartHour) {
  // Flag 2 is the second colour, so Option1[1] is the checked button and the one Tab reaches.
  const std::int64_t id = tdb_.insert("20040406", "1000", "1230", "会議", "2");
  Form2* e = activeOn(openEntry(id));
  EXPECT_EQ(QApplication::focusWidget(), e->Command4);
  // The locked fields are stops, to be read; of the colours the chosen one.
  std::vector<QWidget*> expected = {e->Command3};
  // Starting from Command4, the stops are Command3, the 13 fields, Command2 and Command4 again: 16
  // presses.
  for (QWidget* w : fieldsInLayoutOrder(e)) expected.push_back(w == e->Option1[0] ? e->Option1[1] : w);
  expected.insert(expected.end(), {e->Command2, e->Command4});
  EXPECT_EQ(tabStops(int(expected.size())), expected);

  pressKey(Qt::Key_Return);
  EXPECT_TRUE(e->Text1->isEnabled()) << "Enter on 更 新 did not unlock";
  EXPECT_EQ(QApplication::focusWidget(), e->Combo2[0]);
  e->RichTextBox1->setFocus();
  EXPECT_EQ(tabStops(3), (std::vector<QWidget*>{e->Command1, e->Command3, e->Combo1[0]}));
}

// A locked field shows, says and keeps its value: neither keys nor the mouse
// change it, and it looks as a disabled field does.
TEST_F(EditorKeysTest, LockedFieldsAreReadOnlyAndLookDisabled) {
  const std::int64_t id = tdb_.insert("20040406", "1000", "1230", "会議", "2", "メモ");
  Form2* e = activeOn(openEntry(id));
  const auto before = snapshot(e);
  // What a screen reader would get from a widget: the read-only state and the description text.
  const auto said = [](QWidget* w) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return std::pair{bool(a->state().readOnly), a->text(QAccessible::Description).toStdString()};
  };
  for (QWidget* field : fieldsInLayoutOrder(e)) {
    QWidget* w = field == e->Option1[0] ? e->Option1[1] : field;
    SCOPED_TRACE(w->accessibleName().toStdString());
    EXPECT_TRUE(isFieldLocked(w));
    w->setFocus(Qt::TabFocusReason);
    // Stops the test here, since otherwise the keys below would go to another widget and the
    // unchanged values would prove nothing.
    ASSERT_EQ(QApplication::focusWidget(), w);
    for (int key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Space, Qt::Key_Home, Qt::Key_End,
                    Qt::Key_Backspace, Qt::Key_Delete}) {
      // A text box inserts the text an event carries, so Space has to bring its character; the
      // other keys act by their code alone.
      pressKey(key, Qt::NoModifier, key == Qt::Key_Space ? QStringLiteral(" ") : QString());
    }
    // Alt+Down is the key that opens a drop-down list.
    pressKey(Qt::Key_Down, Qt::AltModifier);
    pressKey(Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    pressKey(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(snapshot(e), before);
    if (auto* list = qobject_cast<QComboBox*>(w)) {
      EXPECT_FALSE(list->view()->isVisible()) << "a locked list opened";
    }
    // A text box says read-only itself; a list or a colour by its description.
    const bool textBox = w == e->Text1 || w == e->RichTextBox1;
    const bool colour = w == e->Option1[1];
    // Three outcomes are expected: a text box is read-only with no description, a list is
    // read-only with kReadOnlyWords, and the colour button has the words but not the state.
    EXPECT_EQ(said(w), std::pair(!colour, textBox ? std::string() : std::string(kReadOnlyWords)))
        << "as a screen reader hears it";
  }
  // The mouse neither focuses nor changes a locked field.
  e->Command3->setFocus();
  clickOn(e->Combo1[0]);
  clickOn(e->Option1[3]);
  clickOn(e->Text1);
  EXPECT_EQ(QApplication::focusWidget(), e->Command3);
  EXPECT_FALSE(e->Combo1[0]->view()->isVisible());
  EXPECT_EQ(snapshot(e), before);

  // Unfocused, each looks exactly as it did disabled.
  e->Command4->setFocus();
  // The focus was moved to a button first, so that no focus frame differs between the two
  // pictures. Each widget is grabbed locked, then unlocked and disabled, and is put back to locked
  // for the unlocking further down.
  for (QWidget* w : std::vector<QWidget*>{e->Combo1[0], e->Option1[1], e->Text1, e->RichTextBox1}) {
    SCOPED_TRACE(w->accessibleName().toStdString());
    const QImage locked = w->grab().toImage();
    setFieldLocked(w, false);
    w->setEnabled(false);
    EXPECT_TRUE(locked == w->grab().toImage()) << "it looks otherwise than disabled";
    w->setEnabled(true);
    setFieldLocked(w, true);
  }

  // 更 新 gives every field back as it was: editable, silent of read-only.
  e->Command4->click();
  for (QWidget* w : fieldsInLayoutOrder(e)) {
    SCOPED_TRACE(w->accessibleName().toStdString());
    EXPECT_FALSE(isFieldLocked(w));
    EXPECT_NE(w->focusPolicy() & Qt::ClickFocus, 0);
    EXPECT_EQ(said(w), std::pair(false, std::string()));
  }
  e->Text1->setFocus();
  // End puts the cursor behind the stored text, so the typed letter is appended.
  pressKey(Qt::Key_End);
  pressKey(Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
  EXPECT_EQ(e->Text1->text(), QStringLiteral("会議x"));
}

TEST_F(EditorKeysTest, TabInTheNotesMovesOnAndCtrlTabTypesATab) {
  Form2* e = activeOn(openOn(kToday));
  e->RichTextBox1->setFocus();
  pressKey(Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  pressKey(Qt::Key_Tab, Qt::ControlModifier);
  pressKey(Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
  EXPECT_EQ(e->RichTextBox1->toPlainText(), QStringLiteral("a\tb"));
  EXPECT_EQ(QApplication::focusWidget(), e->RichTextBox1);
  // The same key without Ctrl leaves the notes and must not add a second tab to them.
  pressKey(Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), e->Command1);
  EXPECT_EQ(e->RichTextBox1->toPlainText(), QStringLiteral("a\tb"));
}

TEST_F(EditorKeysTest, EnterInTheTextSavesWhileSaveShows) {
  Form2* e = activeOn(openOn(kToday));
  EXPECT_TRUE(e->Command1->isDefault());
  setTimes(e, {"10", "00", "12", "30"});
  e->Option1[1]->setChecked(true);
  e->Text1->setFocus();
  e->Text1->setText(QStringLiteral("会議"));
  pressKey(Qt::Key_Return);
  EXPECT_EQ(saved_, 1);
  expectEditorClosed();
  // Empty notes are stored as one space, which between its two separators makes the three spaces
  // before the flag.
  EXPECT_THAT(tdb_.rows(), ElementsAre("20040406 1000 1230 会議   2"));
}

TEST_F(EditorKeysTest, EnterOnCloseClosesInsteadOfSaving) {
  Form2* e = activeOn(openOn(kToday));
  setTimes(e, {"10", "00", "12", "30"});
  e->Text1->setText(QStringLiteral("会議"));
  // A focused button takes Enter for itself, ahead of the default button, although the entry is
  // complete enough to be saved.
  e->Command3->setFocus();
  pressKey(Qt::Key_Return);
  EXPECT_EQ(saved_, 0);
  EXPECT_EQ(closed_, 1);
  expectEditorClosed();
  EXPECT_THAT(tdb_.rows(), IsEmpty());
}

TEST_F(EditorKeysTest, EscClosesAsCloseDoesAndSavesNothing) {
  const std::int64_t id = tdb_.insert("20040406", "1000", "1230", "会議", "2");
  const auto before = tdb_.rows();
  // The first pass unlocks with Enter on Command4 and changes the text; the second presses Esc on
  // the locked entry. Both must leave the row alone, and closed_ adds up over the two passes.
  for (bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "locked" : "unlocked and changed");
    Form2* e = activeOn(openEntry(id));
    if (!locked) {
      pressKey(Qt::Key_Return);
      e->Text1->setFocus();
      e->Text1->setText(QStringLiteral("変更"));
    }
    pressKey(Qt::Key_Escape);
    EXPECT_EQ(saved_, 0);
    expectEditorClosed();
    EXPECT_EQ(tdb_.rows(), before);
  }
  EXPECT_EQ(closed_, 2);
}

TEST_F(EditorKeysTest, ListsAndColourChoicesAreNamedAfterTheirLabels) {
  // Only names are read and no key is pressed, so the window need not be active.
  Form2* e = openOn(kToday);
  std::vector<std::string> names;
  for (QComboBox* c : e->Combo1) names.push_back(c->accessibleName().toStdString());
  for (QComboBox* c : e->Combo2) names.push_back(c->accessibleName().toStdString());
  EXPECT_THAT(names, ElementsAre("開始 年", "開始 月", "開始 日", "終了 年", "終了 月", "終了 日",
                                 "開始 時", "開始 分", "終了 時", "終了 分"));
  const std::vector<std::string> colours = {"文字色１", "文字色２", "文字色３", "文字色４"};
  for (std::size_t n = 0; n < 4; ++n) {
    EXPECT_EQ(e->Label5[n]->accessibleName().toStdString(), colours[n]);
    EXPECT_EQ(e->Option1[n]->accessibleName().toStdString(), colours[n]);
    EXPECT_EQ(e->Label5[n]->text(), QStringLiteral("■")) << "the swatches keep their caption";
  }
}

}  // namespace
}  // namespace hinoteku

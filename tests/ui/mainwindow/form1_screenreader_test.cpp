#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "editor/form2.h"
#include "mainwindow/form1.h"
#include "settings/form3.h"
#include "support/testdb.h"
#include "support/widgets/editorfixture.h"
#include "support/widgets/gestures.h"
#include "support/widgets/keys.h"
#include "support/widgets/mainwindowfixture.h"
#include "support/widgets/messagerecorder.h"
#include "toolkit/daypanel.h"
#include "toolkit/flexgrid.h"

// What the main window and the editor tell a screen reader, read from the
// accessibility events and interfaces that Qt hands to AT-SPI.
namespace hinoteku {
namespace {

using namespace std::chrono;

class ScreenReaderTest : public test::MainWindowTest {
 protected:
  // The framed cell as a screen reader sees it, or nothing.
  QAccessibleInterface* framedCell() const {
    for (DayCell* c : form_->Label1) {
      if (c->hasFocusFrame()) return QAccessible::queryAccessibleInterface(c->panel())->child(c->index());
    }
    return nullptr;
  }
};

// The keys' place in the calendar is the framed cell, which says it is
// focused (the window announces it to screen readers as each key moves it);
// the other cells are not.
TEST_F(ScreenReaderTest, TheFramedDayIsTheFocusedCell) {
  db.insert("20270101", "0900", "1000", "初詣");
  Form1& form = start(2026y / December / 25d);
  ASSERT_EQ(QApplication::focusWidget(), form.calendar());
  const struct {
    int key;
    const char* name;
  } steps[] = {{Qt::Key_Down, "2027年1月1日 金曜日 祝日 元日 予定あり"},
               {Qt::Key_Right, "2027年1月2日 土曜日"},
               {Qt::Key_PageDown, "2027年2月2日 火曜日"},
               {Qt::Key_Home, "2026年12月25日 金曜日 今日"}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    test::pressKey(s.key);
    QAccessibleInterface* cell = framedCell();
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->text(QAccessible::Name), QString::fromUtf8(s.name));
    EXPECT_TRUE(cell->state().focused);
    EXPECT_TRUE(cell->state().focusable);
  }
  QAccessibleInterface* panel = QAccessible::queryAccessibleInterface(form.Label1[0]->panel());
  int focused = 0;
  for (int i = 0; i < panel->childCount(); ++i) focused += panel->child(i)->state().focused ? 1 : 0;
  EXPECT_EQ(focused, 1);
  // Away from the calendar no cell is focused.
  test::pressKey(Qt::Key_Tab);
  EXPECT_EQ(framedCell(), nullptr);
}

// The empty last row is named after what Enter on it makes; it shows nothing.
TEST_F(ScreenReaderTest, TheEmptyRowIsANewEntry) {
  db.insert("20261225", "1000", "1100", "歯医者");
  Form1& form = start(2026y / December / 25d);
  EXPECT_EQ(form.MSFlexGrid1->cellData(2, 1, Qt::AccessibleTextRole).toString(), QStringLiteral("新しい予定"));
  EXPECT_EQ(form.MSFlexGrid1->textMatrix(2, 1), QString());
  EXPECT_FALSE(form.MSFlexGrid1->cellData(1, 1, Qt::AccessibleTextRole).isValid());
  EXPECT_EQ(form.MSFlexGrid1->textMatrix(1, 1), QStringLiteral("歯医者"));
}

TEST_F(ScreenReaderTest, EnterPressesAFocusedButtonAndAClickGivesTheCalendarTheKeyboard) {
  Form1& form = start(2026y / December / 25d);
  form.Command1->setFocus();
  test::pressKey(Qt::Key_Return);
  EXPECT_EQ(form.Label3[0]->text(), QStringLiteral("2027年01月"));
  form.Command2->setFocus();
  test::pressKey(Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(form.Label3[0]->text(), QStringLiteral("2026年12月"));

  // A click on a day: the keyboard goes to the calendar, which frames it.
  form.Command4->setFocus();
  int day = 0;
  while (form.Label1[day]->text() != QStringLiteral("10")) ++day;
  test::clickOn(form.Label1[day]);
  EXPECT_EQ(QApplication::focusWidget(), form.calendar());
  EXPECT_TRUE(form.Label1[day]->hasFocusFrame());
  test::pressKey(Qt::Key_Right);
  EXPECT_EQ(form.MSFlexGrid1->textMatrix(0, 1), QStringLiteral("予定内容 【2026年12月11日】"));
}

TEST_F(ScreenReaderTest, WindowsHaveTheirRolesAndTheEditorsListsTheirLabelsAndValues) {
  const auto id = db.insert("20261225", "1000", "1100", "歯医者", "1", "駅前");
  Form1& form = start(2026y / December / 25d);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(&form)->role(), QAccessible::Window);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(&form)->text(QAccessible::Name),
            QStringLiteral("Hinoteku Ver1.00"));

  form.MSFlexGrid1->setFocus();
  test::pressKey(Qt::Key_Up);
  test::pressKey(Qt::Key_Return);
  Form2* editor = form.editor();
  ASSERT_NE(editor, nullptr);
  (void)id;
  QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(editor);
  EXPECT_EQ(dialog->role(), QAccessible::Dialog);
  EXPECT_EQ(dialog->text(QAccessible::Name), QStringLiteral("新規／更新"));
  // Locked, it starts on 更 新, which says the entry.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(editor->Command4)->text(QAccessible::Description),
            QStringLiteral("2026年12月25日 10:00～11:00 歯医者 備考 駅前"));
  // Each list is heard by its label and its value, the two year lists apart.
  auto spoken = [](QComboBox* c) { return QAccessible::queryAccessibleInterface(c); };
  EXPECT_EQ(spoken(editor->Combo1[0])->role(), QAccessible::ComboBox);
  EXPECT_EQ(spoken(editor->Combo1[0])->text(QAccessible::Name), QStringLiteral("開始 年 2026"));
  EXPECT_EQ(spoken(editor->Combo1[3])->text(QAccessible::Name), QStringLiteral("終了 年 2026"));
  EXPECT_EQ(spoken(editor->Combo2[0])->text(QAccessible::Value), QStringLiteral("10"));
  editor->Combo1[0]->setCurrentIndex(-1);
  EXPECT_EQ(spoken(editor->Combo1[0])->text(QAccessible::Name), QStringLiteral("開始 年"));
  editor->close();
  test::flushDeletes();

  form.Command3->setFocus();
  test::pressKey(Qt::Key_Return);
  ASSERT_NE(form.settingsWindow(), nullptr);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(form.settingsWindow())->role(), QAccessible::Dialog);
  form.settingsWindow()->close();
  test::flushDeletes();
}

}  // namespace
}  // namespace hinoteku

#include "toolkit/lineaccessible.h"

#include <QAccessible>
#include <QLineEdit>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

// A single-line text box as a screen reader reads it: its line whole,
// whatever the caret and the selection, and its edits refused while it is
// read-only.
namespace hinoteku {
namespace {

// The line at the caret as Orca reads it: the text at the caret's offset
// (the last character's when the caret is at the end), cut to the runs of
// attributes that the box reports from its start on.
std::string lineAsRead(QAccessibleTextInterface* text) {
  const int count = text->characterCount();
  const int caret = text->cursorPosition();
  int start = 0, end = 0;
  const QString line =
      text->textAtOffset(caret == count ? count - 1 : caret, QAccessible::LineBoundary, &start, &end);
  int runsEnd = start;
  for (int offset = start; offset < end;) {
    int runStart = 0, runEnd = 0;
    text->attributes(offset, &runStart, &runEnd);
    runsEnd = std::max(runsEnd, runEnd);
    offset = std::max(offset + 1, runEnd);
  }
  return line.left(runsEnd - start).toStdString();
}

TEST(LineAccessible, AScreenReaderReadsTheLineWholeWhereverTheCaretIs) {
  installLineAccessible();
  QLineEdit box;
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&box);
  ASSERT_NE(a, nullptr);
  QAccessibleTextInterface* text = a->textInterface();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(a->role(), QAccessible::EditableText);

  const struct {
    const char* text;
    int caret;  // -1: all selected, as Tab leaves it
  } cases[] = {{"歯医者", 3}, {"歯医者", -1}, {"歯医者", 0}, {"ラジオ体操", 2}, {"a", 1}, {"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.caret));
    box.setText(QString::fromUtf8(c.text));
    if (c.caret < 0) {
      box.selectAll();
    } else {
      box.setCursorPosition(c.caret);
    }
    EXPECT_EQ(lineAsRead(text), c.text);
    EXPECT_EQ(a->text(QAccessible::Value).toStdString(), c.text);
    int start = -1, end = -1;
    text->selection(0, &start, &end);
    EXPECT_EQ(std::pair(start, end),
              c.caret < 0 ? std::pair(0, int(box.text().size())) : std::pair(0, 0));
    EXPECT_EQ(text->selectionCount(), c.caret < 0 && !box.text().isEmpty() ? 1 : 0);
  }
}

TEST(LineAccessible, EditsGoThroughUnlessTheBoxIsReadOnly) {
  installLineAccessible();
  QLineEdit box(QStringLiteral("歯医者"));
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&box);
  QAccessibleEditableTextInterface* edit = a->editableTextInterface();
  ASSERT_NE(edit, nullptr);
  edit->insertText(3, QStringLiteral("さん"));
  EXPECT_EQ(box.text(), QStringLiteral("歯医者さん"));
  edit->deleteText(0, 1);
  EXPECT_EQ(box.text(), QStringLiteral("医者さん"));
  EXPECT_FALSE(a->state().readOnly);

  box.setReadOnly(true);
  EXPECT_TRUE(a->state().readOnly);
  edit->replaceText(0, 2, QStringLiteral("x"));
  edit->deleteText(0, 1);
  a->setText(QAccessible::Value, QStringLiteral("y"));
  EXPECT_EQ(box.text(), QStringLiteral("医者さん"));
}

}  // namespace
}  // namespace hinoteku

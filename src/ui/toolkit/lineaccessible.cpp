/*
 * Answers a screen reader's questions and edits on a QLineEdit straight from the live widget.
 * installLineAccessible() registers the factory lineAccessible(), which Qt asks for an interface
 * when an assistive client reaches a box. The LineAccessible it returns keeps no copy of text,
 * caret or selection, so it cannot fall out of step with the box. Text is read through shown(), so
 * offsets count the characters displayed, and the three text edits do nothing while the box is
 * read-only.
 */
#include "toolkit/lineaccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QLineEdit>

namespace hinoteku {

namespace {

class LineAccessible : public QAccessibleWidget,
                       public QAccessibleTextInterface,
                       public QAccessibleEditableTextInterface {
 public:
  explicit LineAccessible(QLineEdit* line) : QAccessibleWidget(line, QAccessible::EditableText) {}

  void* interface_cast(QAccessible::InterfaceType t) override {
    // The cast comes before the pointer turns into void*: each base sits at its own address in the
    // object, and a plain this would point the caller at the wrong one.
    if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    if (t == QAccessible::EditableTextInterface) {
      return static_cast<QAccessibleEditableTextInterface*>(this);
    }
    return QAccessibleWidget::interface_cast(t);
  }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return shown();
    return QAccessibleWidget::text(t);
  }
  void setText(QAccessible::Text t, const QString& text) override {
    if (t != QAccessible::Value || line()->isReadOnly()) {
      QAccessibleWidget::setText(t, text);
      return;
    }
    line()->setText(text);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.editable = true;
    s.readOnly = line()->isReadOnly();
    // Every mode but Normal counts as a password, matching the test in shown().
    s.passwordEdit = line()->echoMode() != QLineEdit::Normal;
    s.selectableText = true;
    return s;
  }

  // The text.
  QString text(int startOffset, int endOffset) const override {
    return shown().mid(startOffset, endOffset - startOffset);
  }
  int characterCount() const override { return int(shown().size()); }
  QString attributes(int offset, int* startOffset, int* endOffset) const override {
    // One run of no attributes over the whole text; past its end, none.
    const int count = characterCount();
    // For a text of three characters, offset 1 gives the run 0 to 3 and offset 3 the empty run 3
    // to 3. An empty text takes this branch for every offset.
    if (offset < 0 || offset >= count) {
      *startOffset = *endOffset = offset;
    } else {
      *startOffset = 0;
      *endOffset = count;
    }
    return QString();
  }
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                           int* endOffset) const override {
    // The base class finds the boundaries through text() and characterCount(), so it too works on
    // the shown text. Only -2 is translated first; other offsets go through unchanged.
    return QAccessibleTextInterface::textBeforeOffset(at(offset), type, startOffset, endOffset);
  }
  QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                       int* endOffset) const override {
    return QAccessibleTextInterface::textAtOffset(at(offset), type, startOffset, endOffset);
  }
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                          int* endOffset) const override {
    return QAccessibleTextInterface::textAfterOffset(at(offset), type, startOffset, endOffset);
  }

  // The caret and the selection.
  int cursorPosition() const override { return line()->cursorPosition(); }
  void setCursorPosition(int position) override { line()->setCursorPosition(position); }
  int selectionCount() const override { return line()->hasSelectedText() ? 1 : 0; }
  void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
    *startOffset = *endOffset = 0;
    // An unknown index or no selection leaves the empty range 0 to 0 set above.
    if (selectionIndex != 0 || !line()->hasSelectedText()) return;
    *startOffset = line()->selectionStart();
    *endOffset = line()->selectionEnd();
  }
  void addSelection(int startOffset, int endOffset) override {
    // QLineEdit takes a start and a length, not an end: offsets 2 and 5 select three characters.
    line()->setSelection(startOffset, endOffset - startOffset);
  }
  void setSelection(int selectionIndex, int startOffset, int endOffset) override {
    if (selectionIndex == 0) addSelection(startOffset, endOffset);
  }
  void removeSelection(int selectionIndex) override {
    if (selectionIndex == 0) line()->deselect();
  }
  void scrollToSubstring(int startIndex, int endIndex) override {
    // The box scrolls to follow its caret, so the caret itself is moved; it ends at startIndex and
    // a selection is dropped.
    line()->setCursorPosition(endIndex);
    line()->setCursorPosition(startIndex);
  }

  // Where the characters are on the screen.
  QRect characterRect(int offset) const override {
    const QString text = shown();
    if (offset < 0 || offset >= text.size()) return {};
    const QFontMetrics metrics(line()->font());
    const QRect caret = line()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    const int caretAt = line()->cursorPosition();
    // The caret's rectangle already allows for margins and scrolling, so the character is placed
    // relative to it. With characters 10 pixels wide, the caret at 3 and offset 1, x is 10 - 30,
    // or 20 pixels left of the caret.
    const int x = caret.x() + metrics.horizontalAdvance(text.left(offset)) -
                  metrics.horizontalAdvance(text.left(caretAt));
    const QRect rect(x, caret.y(), metrics.horizontalAdvance(text.mid(offset, 1)), caret.height());
    return QRect(line()->mapToGlobal(rect.topLeft()), rect.size());
  }
  int offsetAtPoint(const QPoint& point) const override {
    return line()->cursorPositionAt(line()->mapFromGlobal(point));
  }

  // The edits, refused while the box is read-only.
  void deleteText(int startOffset, int endOffset) override {
    if (line()->isReadOnly()) return;
    line()->setSelection(startOffset, endOffset - startOffset);
    line()->del();
  }
  void insertText(int offset, const QString& text) override {
    if (line()->isReadOnly()) return;
    line()->setCursorPosition(offset);
    line()->insert(text);
  }
  void replaceText(int startOffset, int endOffset, const QString& text) override {
    if (line()->isReadOnly()) return;
    line()->setSelection(startOffset, endOffset - startOffset);
    // insert() replaces the selected range; with equal offsets nothing is selected and the text
    // goes in at startOffset.
    line()->insert(text);
  }

 private:
  QLineEdit* line() const { return static_cast<QLineEdit*>(widget()); }
  // What the box shows: a password box's dots, not its text.
  QString shown() const {
    return line()->echoMode() == QLineEdit::Normal ? line()->text() : line()->displayText();
  }
  // -2 is the caret's offset.
  int at(int offset) const { return offset == -2 ? line()->cursorPosition() : offset; }
};

QAccessibleInterface* lineAccessible(const QString& className, QObject* object) {
  // Qt tries an object's class name and then those of its base classes, so a subclass without an
  // interface of its own also arrives here as QLineEdit. Returning null lets Qt go on looking.
  if (className == QLatin1String("QLineEdit") && object->isWidgetType()) {
    return new LineAccessible(static_cast<QLineEdit*>(object));
  }
  return nullptr;
}

}  // namespace

void installLineAccessible() {
  // The static's initialiser runs once, so repeated calls register a single factory. Qt keeps an
  // interface once made, so a box queried earlier would stay with the old one.
  static const bool installed = [] {
    QAccessible::installFactory(lineAccessible);
    return true;
  }();
  (void)installed;
}

}  // namespace hinoteku

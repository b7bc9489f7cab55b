#include "toolkit/fieldlock.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVariant>
#include <QWidget>

namespace hinoteku {

namespace {

constexpr const char* kLocked = "hinotekuLocked";
// What the field had before it was locked.
constexpr const char* kPolicy = "hinotekuUnlockedFocusPolicy";
constexpr const char* kPalette = "hinotekuUnlockedPalette";
constexpr const char* kReadOnly = "hinotekuUnlockedReadOnly";
constexpr const char* kDescription = "hinotekuUnlockedDescription";

bool isTextBox(const QWidget* w) {
  return qobject_cast<const QLineEdit*>(w) != nullptr ||
         qobject_cast<const QPlainTextEdit*>(w) != nullptr ||
         qobject_cast<const QTextEdit*>(w) != nullptr;
}

bool readOnly(const QWidget* w) {
  if (const auto* line = qobject_cast<const QLineEdit*>(w)) return line->isReadOnly();
  if (const auto* plain = qobject_cast<const QPlainTextEdit*>(w)) return plain->isReadOnly();
  if (const auto* rich = qobject_cast<const QTextEdit*>(w)) return rich->isReadOnly();
  return false;
}

void setReadOnly(QWidget* w, bool on) {
  if (auto* line = qobject_cast<QLineEdit*>(w)) line->setReadOnly(on);
  if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) plain->setReadOnly(on);
  if (auto* rich = qobject_cast<QTextEdit*>(w)) rich->setReadOnly(on);
}

// The keys a locked field still takes: those that move on, close or press
// the default button; in a text box also those that move the caret, select
// and copy, which a read-only box does not let change anything.
bool passes(const QWidget* field, const QKeyEvent* key) {
  switch (key->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
      return true;
    default:
      break;
  }
  if (!isTextBox(field)) return false;
  switch (key->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      return true;
    default:
      return key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll);
  }
}

// Keeps what would change a locked field from reaching it.
class LockFilter : public QObject {
 public:
  static LockFilter* instance() {
    static LockFilter* filter = new LockFilter;
    return filter;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Only input is held back; the field's other events (paint, polish,
    // show...) pass at once, without a look at its properties.
    bool key = false;
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::Wheel:
      case QEvent::ContextMenu:
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::Drop:
      case QEvent::InputMethod:
        break;
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
        key = true;
        break;
      default:
        return false;
    }
    auto* w = qobject_cast<QWidget*>(watched);
    if (w == nullptr) return false;
    // The events of a text box's viewport are the box's.
    QWidget* field = w->property(kLocked).isValid() ? w : w->parentWidget();
    if (field == nullptr || !field->property(kLocked).toBool()) return false;
    if (!key) return true;
    return w == field && !passes(field, static_cast<QKeyEvent*>(event));
  }
};

// The palette of a disabled field, in every state the window can be in; the
// selection keeps its colours, so that the focus still shows.
QPalette lockedPalette(QPalette palette) {
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    for (int r = 0; r < QPalette::NColorRoles; ++r) {
      const auto role = QPalette::ColorRole(r);
      if (role == QPalette::Highlight || role == QPalette::HighlightedText) continue;
      palette.setBrush(group, role, palette.brush(QPalette::Disabled, role));
    }
  }
  return palette;
}

}  // namespace

bool isFieldLocked(const QWidget* field) { return field->property(kLocked).toBool(); }

void setFieldLocked(QWidget* field, bool locked) {
  if (isFieldLocked(field) == locked) return;
  auto* viewport = qobject_cast<QAbstractScrollArea*>(field) != nullptr
                       ? static_cast<QAbstractScrollArea*>(field)->viewport()
                       : nullptr;
  if (locked) {
    field->setProperty(kPolicy, int(field->focusPolicy()));
    field->setProperty(kPalette, field->testAttribute(Qt::WA_SetPalette)
                                     ? QVariant(field->palette())
                                     : QVariant());
    field->setProperty(kReadOnly, readOnly(field));
    field->setProperty(kDescription, field->accessibleDescription());
    field->setProperty(kLocked, true);
    field->installEventFilter(LockFilter::instance());
    if (viewport != nullptr) viewport->installEventFilter(LockFilter::instance());
    // Tab reaches it; a click, which would change it, does not focus it.
    field->setFocusPolicy(Qt::TabFocus);
    field->setPalette(lockedPalette(field->palette()));
    if (isTextBox(field)) {
      // A text box says it is read-only itself.
      setReadOnly(field, true);
    } else {
      field->setAccessibleDescription(QString::fromUtf8(kReadOnlyWords));
    }
    return;
  }
  field->setProperty(kLocked, false);
  field->removeEventFilter(LockFilter::instance());
  if (viewport != nullptr) viewport->removeEventFilter(LockFilter::instance());
  field->setFocusPolicy(Qt::FocusPolicy(field->property(kPolicy).toInt()));
  const QVariant palette = field->property(kPalette);
  field->setPalette(palette.isValid() ? palette.value<QPalette>() : QPalette());
  if (!palette.isValid()) field->setAttribute(Qt::WA_SetPalette, false);
  if (isTextBox(field)) setReadOnly(field, field->property(kReadOnly).toBool());
  field->setAccessibleDescription(field->property(kDescription).toString());
}

}  // namespace hinoteku

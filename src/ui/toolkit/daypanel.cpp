/*
 * Draws a fixed set of rectangles as text cells within one widget and turns a press and a release
 * on a cell into a click that carries its index. A cell keeps its own look and, when that changes,
 * asks the panel to repaint its rectangle; the paint event then draws the cells the damaged region
 * touches. For screen readers, a factory wraps the panel, and the panel registers a cell's object
 * the first time it is asked for. That object stays until the cell's accessible name changes or
 * the panel goes. The index ties all this together: it is the position in both the cell and the
 * interface id lists.
 */
#include "toolkit/daypanel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QToolTip>

#include <algorithm>

#include "colour/colour.h"

namespace hinoteku {

namespace {

// A cell as screen readers see it: a label with the cell's name, inside
// the panel.
class CellAccessible : public QAccessibleInterface {
 public:
  CellAccessible(DayPanel* panel, int index) : panel_(panel), index_(index) {}

  // The pointer turns null once the panel is destroyed. The methods below use it unchecked, so
  // they count on callers asking here first.
  bool isValid() const override { return panel_ != nullptr; }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return panel_->window()->windowHandle(); }
  QList<std::pair<QAccessibleInterface*, QAccessible::Relation>> relations(
      QAccessible::Relation) const override {
    return {};
  }
  QAccessibleInterface* focusChild() const override { return nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override {
    return QAccessible::queryAccessibleInterface(panel_);
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text t) const override {
    const DayCell* c = panel_->cell(index_);
    switch (t) {
      case QAccessible::Name: return c->accessibleName().isEmpty() ? c->text() : c->accessibleName();
      case QAccessible::Description: return c->toolTip();
      default: return {};
    }
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    const QRect r = panel_->cell(index_)->geometry();
    // Cells lie in the panel's coordinates, while accessibility works in those of the screen.
    return QRect(panel_->mapToGlobal(r.topLeft()), r.size());
  }
  QAccessible::Role role() const override { return QAccessible::StaticText; }
  QAccessible::State state() const override {
    QAccessible::State s;
    s.invisible = !panel_->isVisible();
    // The framed cell is the keyboard's place in the calendar.
    s.focusable = true;
    // A cell is no widget and can't hold Qt's focus, so the drawn frame stands for it.
    s.focused = panel_->cell(index_)->hasFocusFrame();
    return s;
  }

 private:
  QPointer<DayPanel> panel_;
  int index_;
};

// The panel holds its cells rather than child widgets.
class PanelAccessible : public QAccessibleWidget {
 public:
  explicit PanelAccessible(DayPanel* panel) : QAccessibleWidget(panel, QAccessible::Grouping) {}

  int childCount() const override { return panel()->count(); }
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= panel()->count()) return nullptr;
    return panel()->cellInterface(index);
  }
  // Comparing pointers works because a cell gives the same object until it is dropped. Cells
  // passed on the way get registered if they weren't.
  int indexOfChild(const QAccessibleInterface* child) const override {
    for (int i = 0; i < panel()->count(); ++i) {
      if (panel()->cellInterface(i) == child) return i;
    }
    return -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    const int i = panel()->cellAt(panel()->mapFromGlobal(QPoint(x, y)));
    return i < 0 ? nullptr : panel()->cellInterface(i);
  }

 private:
  DayPanel* panel() const { return static_cast<DayPanel*>(widget()); }
};

QAccessibleInterface* panelAccessible(const QString& className, QObject* object) {
  // The string must match the class name with its namespace, or Qt falls back to a plain widget's
  // interface. Null leaves other objects to Qt's other factories.
  if (className == QLatin1String("hinoteku::DayPanel") && object->isWidgetType()) {
    return new PanelAccessible(static_cast<DayPanel*>(object));
  }
  return nullptr;
}

}  // namespace

DayCell::DayCell(DayPanel* panel, int index, QRect rect, const QPalette& palette,
                 const QFont& font)
    : panel_(panel), index_(index), rect_(rect), palette_(palette), font_(font) {}

void DayCell::changed() { panel_->update(rect_); }

void DayCell::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  changed();
}

void DayCell::setColours(const QColor& fore, const QColor& back) {
  if (setTextAndBackground(palette_, fore, back)) changed();
}

void DayCell::setFont(const QFont& font) {
  if (font == font_) return;
  font_ = font;
  changed();
}

// Set the name before calling announceFocus: the other way round, the focus event names an object
// that is then dropped. Nothing is repainted, since the name isn't drawn.
void DayCell::setAccessibleName(const QString& name) {
  if (name == name_) return;
  name_ = name;
  // A cell that names another day is a new object to screen readers: they
  // keep nothing they read of the old day, and a key that moves the keyboard
  // to the same cell in another month reaches a new place.
  panel_->dropInterface(index_);
}

void DayCell::announceFocus() {
  if (!QAccessible::isActive()) return;
  QAccessibleEvent event(panel_->cellInterface(index_), QAccessible::Focus);
  QAccessible::updateAccessibility(&event);
}

void DayCell::setFocusFrame(bool shown) {
  if (focusFrame_ == shown) return;
  focusFrame_ = shown;
  changed();
}

DayPanel::DayPanel(const std::vector<QRect>& cells, const QFont& font, QWidget* parent)
    : QWidget(parent) {
  // The initialiser of a static runs once, so later panels don't install the factory again.
  static const bool factory = [] {
    QAccessible::installFactory(panelAccessible);
    return true;
  }();
  (void)factory;
  cells_.reserve(cells.size());
  for (size_t i = 0; i < cells.size(); ++i) {
    cells_.emplace_back(new DayCell(this, int(i), cells[i], palette(), font));
  }
  // Zero marks a cell with no registered interface yet.
  interfaceIds_.assign(cells.size(), 0);
}

// Cells have no QObject whose end would make Qt discard their interfaces, so the panel does it.
DayPanel::~DayPanel() {
  for (const unsigned id : interfaceIds_) {
    if (id != 0) QAccessible::deleteAccessibleInterface(id);
  }
}

int DayPanel::cellAt(QPoint at) const {
  for (const auto& c : cells_) {
    if (c->rect_.contains(at)) return c->index_;
  }
  return -1;
}

void DayPanel::dropInterface(int index) {
  unsigned& id = interfaceIds_[size_t(index)];
  if (id != 0) QAccessible::deleteAccessibleInterface(id);
  id = 0;
}

// Qt owns the registered object. The pointer holds only until dropInterface, so ask again rather
// than keep it.
QAccessibleInterface* DayPanel::cellInterface(int index) const {
  unsigned& id = interfaceIds_[size_t(index)];
  if (id == 0) {
    id = QAccessible::registerAccessibleInterface(
        new CellAccessible(const_cast<DayPanel*>(this), index));
  }
  return QAccessible::accessibleInterface(id);
}

bool DayPanel::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    const int i = cellAt(help->pos());
    if (i >= 0 && !cells_[size_t(i)]->tip_.isEmpty()) {
      // Given the cell's rectangle, Qt hides the tip when the mouse leaves the cell, even if it
      // stays within the panel.
      QToolTip::showText(help->globalPos(), cells_[size_t(i)]->tip_, this,
                         cells_[size_t(i)]->rect_);
    } else {
      QToolTip::hideText();
      event->ignore();
    }
    return true;
  }
  return QWidget::event(event);
}

void DayPanel::paintCell(QPainter& painter, const DayCell& cell) const {
  const QRect r = cell.rect_;
  painter.fillRect(r, cell.palette_.brush(QPalette::Window));
  if (!cell.text_.isEmpty()) {
    const QStaticText& caption = laidOut(cell.text_, cell.font_);
    // Centred as a label centres its text.
    const QSizeF size = caption.size();
    // A 24 by 12 text in a 40 by 20 cell at (100, 50) starts at (108, 54). One 50 wide starts at
    // 95, left of the cell, and so needs the clip below.
    const QPointF at(r.x() + (r.width() - size.width()) / 2, r.y() + (r.height() - size.height()) / 2);
    const bool overflows = size.width() > r.width() || size.height() > r.height();
    if (overflows) painter.setClipRect(r);
    painter.setFont(cell.font_);
    painter.setPen(cell.palette_.color(QPalette::WindowText));
    painter.drawStaticText(at, caption);
    // Left on, the clip would cut off the cells painted next.
    if (overflows) painter.setClipping(false);
  }
  if (cell.focusFrame_) {
    painter.setPen(QPen(cell.palette_.color(QPalette::WindowText), 1, Qt::DotLine));
    // A one-pixel outline covers a pixel more than its rectangle each way, so 39 by 19 fills a 40
    // by 20 cell. Unadjusted, its right and bottom edges would lie outside the area that changed()
    // repaints.
    painter.drawRect(r.adjusted(0, 0, -1, -1));
  }
}

// Keeps captions by font, then by text, so a repaint needn't lay them out again. Use the result
// before the next call, which may insert an entry and move others.
const QStaticText& DayPanel::laidOut(const QString& text, const QFont& font) const {
  auto inFont = std::find_if(laidOut_.begin(), laidOut_.end(),
                             [&](const auto& entry) { return entry.first == font; });
  if (inFont == laidOut_.end()) inFont = laidOut_.insert(laidOut_.end(), {font, {}});
  auto found = inFont->second.find(text);
  if (found == inFont->second.end()) {
    QStaticText caption(text);
    // Otherwise Qt would guess, and text resembling HTML would be drawn as rich text.
    caption.setTextFormat(Qt::PlainText);
    caption.prepare(QTransform(), font);
    found = inFont->second.insert(text, caption);
  }
  return *found;
}

void DayPanel::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  for (const auto& c : cells_) {
    if (event->region().intersects(c->rect_)) paintCell(painter, *c);
  }
}

void DayPanel::mousePressEvent(QMouseEvent* event) {
  const int i = cellAt(event->position().toPoint());
  if (event->button() != Qt::LeftButton || i < 0) {
    event->ignore();
    return;
  }
  pressed_ = i;
}

void DayPanel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  // A click is a press and a release on the same cell; a press dragged off
  // the cell before its release does nothing, as with a button.
  const int pressed = pressed_;
  // Cleared before the signal, so a release with no new press on a cell emits nothing.
  pressed_ = -1;
  if (pressed >= 0 && cellAt(event->position().toPoint()) == pressed) emit clicked(pressed);
}

}  // namespace hinoteku

/*
 * Plays mouse input by building Qt mouse events and handing them straight to the target widget.
 * Delivery is synchronous: the handlers have run when a function returns, unless they put work off
 * themselves. Day cells are reached through their panel and table cells through the viewport, with
 * positions in the coordinates of that receiver.
 */
#include "support/widgets/gestures.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTableView>

#include "toolkit/daypanel.h"

namespace hinoteku::test {

namespace {

// The button is the one that changed, here the left; held is what remains down after the event, so
// a press passes LeftButton and a release NoButton.
void send(QWidget* target, QEvent::Type type, QPointF at, Qt::MouseButtons held) {
  QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

void clickAt(QWidget* target, QPointF at) {
  send(target, QEvent::MouseButtonPress, at, Qt::LeftButton);
  send(target, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

QPointF middleOf(const QWidget* widget) { return QRectF(widget->rect()).center(); }
QPointF middleOf(const DayCell* cell) { return QRectF(cell->geometry()).center(); }

}  // namespace

void clickOn(QWidget* widget) { clickAt(widget, middleOf(widget)); }

// The panel receives the events, and the cell's geometry is already in its coordinates.
void clickOn(DayCell* cell) { clickAt(cell->panel(), middleOf(cell)); }

void pressOn(DayCell* cell) {
  send(cell->panel(), QEvent::MouseButtonPress, middleOf(cell), Qt::LeftButton);
}

void releaseAt(DayCell* cell, const QPoint& at) {
  // Moves the point from the cell to the panel: (5, 5) in a cell at (40, 20) becomes (45, 25).
  send(cell->panel(), QEvent::MouseButtonRelease, QPointF(cell->geometry().topLeft() + at),
       Qt::NoButton);
}

void doubleClickAt(QWidget* widget, const QPoint& point) {
  const QPointF at(point);
  // The second press of a double-click arrives as a double-click event.
  send(widget, QEvent::MouseButtonPress, at, Qt::LeftButton);
  send(widget, QEvent::MouseButtonRelease, at, Qt::NoButton);
  send(widget, QEvent::MouseButtonDblClick, at, Qt::LeftButton);
  send(widget, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

void rightClickCell(QTableView* table, int row, int column) {
  const QModelIndex index = table->model()->index(row, column);
  // Scroll first, as visualRect() depends on the scroll position.
  table->scrollTo(index);
  const QPointF at(table->visualRect(index).center());
  QWidget* target = table->viewport();
  // Built by hand because send() is fixed to the left button.
  QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::RightButton,
                    Qt::RightButton, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::RightButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(target, &release);
}

void doubleClickCell(QTableView* table, int row, int column) {
  const QModelIndex index = table->model()->index(row, column);
  table->scrollTo(index);
  doubleClickAt(table->viewport(), table->visualRect(index).center());
}

void pressOn(QWidget* widget) {
  send(widget, QEvent::MouseButtonPress, middleOf(widget), Qt::LeftButton);
}

void releaseAt(QWidget* widget, const QPoint& at) {
  send(widget, QEvent::MouseButtonRelease, QPointF(at), Qt::NoButton);
}

}  // namespace hinoteku::test

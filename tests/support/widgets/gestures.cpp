#include "support/widgets/gestures.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTableWidget>

#include "toolkit/daypanel.h"

namespace hinoteku::test {

namespace {

void send(QWidget* target, QEvent::Type type, QPointF at, Qt::MouseButtons held) {
  QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

}  // namespace

void clickOn(QWidget* widget) {
  const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
  send(widget, QEvent::MouseButtonPress, at, Qt::LeftButton);
  send(widget, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

void clickOn(DayCell* cell) {
  const QPointF at = QRectF(cell->geometry()).center();
  send(cell->panel(), QEvent::MouseButtonPress, at, Qt::LeftButton);
  send(cell->panel(), QEvent::MouseButtonRelease, at, Qt::NoButton);
}

void pressOn(DayCell* cell) {
  send(cell->panel(), QEvent::MouseButtonPress, QRectF(cell->geometry()).center(), Qt::LeftButton);
}

void releaseAt(DayCell* cell, const QPoint& at) {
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

void doubleClickCell(QTableWidget* table, int row, int column) {
  const QModelIndex index = table->model()->index(row, column);
  table->scrollTo(index);
  doubleClickAt(table->viewport(), table->visualRect(index).center());
}

void pressOn(QWidget* widget) {
  send(widget, QEvent::MouseButtonPress, QPointF(widget->width() / 2.0, widget->height() / 2.0),
       Qt::LeftButton);
}

void releaseAt(QWidget* widget, const QPoint& at) {
  send(widget, QEvent::MouseButtonRelease, QPointF(at), Qt::NoButton);
}

}  // namespace hinoteku::test

#include "toolkit/clicklabel.h"

#include <QMouseEvent>
#include <QPainter>

namespace hinoteku {

void ClickLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pressed_ = true;
  QLabel::mousePressEvent(event);
}

void ClickLabel::setFocusFrame(bool shown) {
  if (focusFrame_ == shown) return;
  focusFrame_ = shown;
  update();
}

void ClickLabel::paintEvent(QPaintEvent* event) {
  QLabel::paintEvent(event);
  if (!focusFrame_) return;
  QPainter painter(this);
  painter.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DotLine));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void ClickLabel::mouseReleaseEvent(QMouseEvent* event) {
  // A click is a press and a release on the same cell; a press dragged off
  // the cell before its release does nothing, as with a button.
  const bool click = pressed_ && event->button() == Qt::LeftButton &&
                     rect().contains(event->position().toPoint());
  if (event->button() == Qt::LeftButton) pressed_ = false;
  QLabel::mouseReleaseEvent(event);
  if (click) emit clicked();
}

void paintLabel(QLabel* label, const QColor& fore, const QColor& back) {
  QPalette pal = label->palette();
  if (pal.color(QPalette::WindowText) == fore && pal.color(QPalette::Window) == back) return;
  pal.setColor(QPalette::WindowText, fore);
  pal.setColor(QPalette::Window, back);
  label->setPalette(pal);
}

}  // namespace hinoteku

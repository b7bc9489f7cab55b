#include "toolkit/clicklabel.h"

#include <QMouseEvent>

namespace hinoteku {

void ClickLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit clicked();
  QLabel::mousePressEvent(event);
}

void paintLabel(QLabel* label, const QColor& fore, const QColor& back) {
  QPalette pal = label->palette();
  if (pal.color(QPalette::WindowText) == fore && pal.color(QPalette::Window) == back) return;
  pal.setColor(QPalette::WindowText, fore);
  pal.setColor(QPalette::Window, back);
  label->setPalette(pal);
}

}  // namespace hinoteku

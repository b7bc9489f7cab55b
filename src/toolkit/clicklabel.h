#pragma once

#include <QLabel>

namespace hinoteku {

// A label that reports clicks, for the day cells.
class ClickLabel : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;

 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

// Sets a label's text and background colours through its palette.
void paintLabel(QLabel* label, const QColor& fore, const QColor& back);

}  // namespace hinoteku

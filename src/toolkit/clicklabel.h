#pragma once

#include <QLabel>

namespace hinoteku {

// A label that reports clicks (press and release on it), for the day cells.
class ClickLabel : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;

 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool pressed_ = false;
};

// Sets a label's text and background colours through its palette.
void paintLabel(QLabel* label, const QColor& fore, const QColor& back);

}  // namespace hinoteku

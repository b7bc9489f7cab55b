#pragma once

#include <QLabel>

namespace hinoteku {

// A label that reports clicks (press and release on it), for the day cells.
class ClickLabel : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;

  // A thin outline inside the cell, in its text colour, that marks the
  // keyboard's place; the cell's colours stay as they are.
  void setFocusFrame(bool shown);
  bool hasFocusFrame() const { return focusFrame_; }

 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool focusFrame_ = false;
  bool pressed_ = false;
};

// Sets a label's text and background colours through its palette.
void paintLabel(QLabel* label, const QColor& fore, const QColor& back);

}  // namespace hinoteku

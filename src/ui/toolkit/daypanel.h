#pragma once

#include <QFont>
#include <QHash>
#include <QPalette>
#include <QRect>
#include <QStaticText>
#include <QString>
#include <QWidget>

#include <memory>
#include <utility>
#include <vector>

class QAccessibleInterface;

namespace hinoteku {

class DayPanel;

// One day cell of a panel: a caption, its colours and font, a name for screen
// readers and a tooltip, as a label would have them, but drawn by its panel
// with the others in one pass.
class DayCell {
 public:
  QString text() const { return text_; }
  void setText(const QString& text);
  const QPalette& palette() const { return palette_; }
  // The text (WindowText) and background (Window) colours.
  void setColours(const QColor& fore, const QColor& back);
  const QFont& font() const { return font_; }
  void setFont(const QFont& font);
  QString accessibleName() const { return name_; }
  void setAccessibleName(const QString& name);
  QString toolTip() const { return tip_; }
  void setToolTip(const QString& tip) { tip_ = tip; }

  // A thin dotted outline inside the cell, in its text colour, that marks
  // the keyboard's place; the cell's colours stay as they are.
  void setFocusFrame(bool shown);
  bool hasFocusFrame() const { return focusFrame_; }
  // Tells screen readers that the keyboard is on this cell: the framed cell
  // reports itself focused.
  void announceFocus();

  // Where the cell lies in its panel.
  QRect geometry() const { return rect_; }
  DayPanel* panel() const { return panel_; }
  int index() const { return index_; }

 private:
  friend class DayPanel;
  DayCell(DayPanel* panel, int index, QRect rect, const QPalette& palette, const QFont& font);
  void changed();

  DayPanel* panel_;
  int index_;
  QRect rect_;
  QString text_;
  QPalette palette_;
  QFont font_;
  QString name_, tip_;
  bool focusFrame_ = false;
};

// A panel of day cells painted as one widget. A click (press and release on
// the same cell) is reported with the cell's index; the space between the
// cells is the parent's. Screen readers see each cell as a label.
class DayPanel : public QWidget {
  Q_OBJECT
 public:
  // The cells' rectangles, in the panel's own coordinates.
  DayPanel(const std::vector<QRect>& cells, const QFont& font, QWidget* parent);
  ~DayPanel() override;

  int count() const { return int(cells_.size()); }
  DayCell* cell(int index) { return cells_[size_t(index)].get(); }
  const DayCell* cell(int index) const { return cells_[size_t(index)].get(); }
  // The cell under a point of the panel, or -1.
  int cellAt(QPoint at) const;
  // The accessible interface of a cell, made when first asked for.
  QAccessibleInterface* cellInterface(int index) const;

 signals:
  void clicked(int index);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  friend class DayCell;
  void paintCell(class QPainter& painter, const DayCell& cell) const;
  // Forgets a cell's accessible interface; the next one asked for is new.
  void dropInterface(int index);
  // A caption laid out in a font, once: a panel shows the same few dozen.
  const QStaticText& laidOut(const QString& text, const QFont& font) const;

  std::vector<std::unique_ptr<DayCell>> cells_;
  mutable std::vector<unsigned> interfaceIds_;
  mutable std::vector<std::pair<QFont, QHash<QString, QStaticText>>> laidOut_;
  int pressed_ = -1;
};

}  // namespace hinoteku

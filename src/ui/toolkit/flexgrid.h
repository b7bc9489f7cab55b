#pragma once

#include <QTableView>

namespace hinoteku {

// A table view in the manner of a flex grid: row 0 is the header row, data
// rows count from 1, and the current cell is set by row and column. What it
// shows comes from its model. While it has the keyboard, a frame around the
// current row's visible cells shows where the keys act.
class FlexGrid : public QTableView {
  Q_OBJECT
 public:
  explicit FlexGrid(QWidget* parent = nullptr);

  // Rows including the header row.
  int rows() const;

  int row() const { return currentIndex().isValid() ? currentIndex().row() + 1 : 0; }
  int col() const { return currentIndex().column(); }
  void setRowCol(int row, int col);

  // The text of a cell, the header's for row 0.
  QString textMatrix(int row, int col) const;
  // What the model holds for a cell in a role; row 0 is the header row.
  QVariant cellData(int row, int col, int role) const;

  // Selects columns fromCol to toCol of the current row.
  void selectInRow(int fromCol, int toCol);

  // Keeps the first column in view.
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

 signals:
  // Enter on the current row.
  void returnPressed();
  // Delete on the current row.
  void deletePressed();
  // A double-click anywhere on the grid: a cell, below the last row or the
  // header row.
  void DblClick();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Tells screen readers that the keyboard is on the current cell.
  void announceCurrent();
  // Where the frame of the keyboard's row lies in the viewport; empty while
  // the grid has no keyboard.
  QRect focusFrame() const;
};

}  // namespace hinoteku

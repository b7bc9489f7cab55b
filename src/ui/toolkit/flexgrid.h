#pragma once

#include <QTableWidget>

namespace hinoteku {

// A table in the manner of a flex grid: row 0 is the fixed header row, data
// rows count from 1, and the current cell is set by row and column.
class FlexGrid : public QTableWidget {
  Q_OBJECT
 public:
  FlexGrid(int cols, QWidget* parent = nullptr);

  // Rows including the header row. Setting 1 drops every data row with its
  // texts and colours; raising it appends empty rows.
  int rows() const { return rowCount() + 1; }
  void setRows(int rows);

  int row() const { return currentRow() + 1; }
  int col() const { return currentColumn(); }
  void setRowCol(int row, int col);

  QString textMatrix(int row, int col) const;
  void setTextMatrix(int row, int col, const QString& text);

  // Puts a new item with its text, colours and tooltip into a data cell
  // without moving the current cell, so that filling a list is one change
  // per cell.
  void setCell(int row, int col, const QString& text, const QBrush& back = {},
               const QBrush& fore = {}, const QString& toolTip = {});

  // Selects columns fromCol to toCol of the current row.
  void selectInRow(int fromCol, int toCol);

  // Keeps the first column in view: the last columns may hold data out of sight.
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

 signals:
  // Enter on the current row.
  void returnPressed();
  // A double-click anywhere on the grid: a cell, below the last row or the
  // header row.
  void DblClick();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QTableWidgetItem* cellItem(int row, int col);
};

}  // namespace hinoteku

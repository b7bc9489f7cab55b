#include "toolkit/flexgrid.h"

#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QMouseEvent>

namespace hinoteku {

FlexGrid::FlexGrid(int cols, QWidget* parent) : QTableWidget(0, cols, parent) {
  verticalHeader()->hide();
  horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::ContiguousSelection);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWordWrap(false);
  // A grid cell shows what fits and cuts the rest, without an ellipsis.
  setTextElideMode(Qt::ElideNone);
  // Tab leaves the grid; the arrows move inside it.
  setTabKeyNavigation(false);
  setStyleSheet(QStringLiteral("QTableView::item { padding: 0px 1px; }"));
  for (int c = 0; c < cols; ++c) setHorizontalHeaderItem(c, new QTableWidgetItem);
  horizontalHeader()->viewport()->installEventFilter(this);
}

void FlexGrid::mouseDoubleClickEvent(QMouseEvent* event) {
  QTableWidget::mouseDoubleClickEvent(event);
  if (event->button() == Qt::LeftButton) emit DblClick();
}

bool FlexGrid::eventFilter(QObject* watched, QEvent* event) {
  if (watched == horizontalHeader()->viewport() && event->type() == QEvent::MouseButtonDblClick &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    emit DblClick();
    return true;
  }
  return QTableWidget::eventFilter(watched, event);
}

void FlexGrid::setRows(int rows) {
  if (rows <= 1) {
    setRowCount(0);
    return;
  }
  setRowCount(rows - 1);
}

void FlexGrid::setRowCol(int row, int col) {
  if (row >= 1) setCurrentCell(row - 1, col, QItemSelectionModel::NoUpdate);
}

QString FlexGrid::textMatrix(int row, int col) const {
  const QTableWidgetItem* it = row == 0 ? horizontalHeaderItem(col) : item(row - 1, col);
  return it != nullptr ? it->text() : QString();
}

QTableWidgetItem* FlexGrid::cellItem(int row, int col) {
  if (row == 0) return horizontalHeaderItem(col);
  QTableWidgetItem* it = item(row - 1, col);
  if (it == nullptr) {
    it = new QTableWidgetItem;
    setItem(row - 1, col, it);
  }
  return it;
}

void FlexGrid::setTextMatrix(int row, int col, const QString& text) {
  if (row < 0 || row >= rows() || col < 0 || col >= columnCount()) return;
  cellItem(row, col)->setText(text);
}

void FlexGrid::setCell(int row, int col, const QString& text, const QBrush& back,
                       const QBrush& fore, const QString& toolTip) {
  if (row < 1 || row >= rows() || col < 0 || col >= columnCount()) return;
  auto* it = new QTableWidgetItem(text);
  if (back.style() != Qt::NoBrush) it->setBackground(back);
  if (fore.style() != Qt::NoBrush) it->setForeground(fore);
  if (!toolTip.isEmpty()) it->setToolTip(toolTip);
  setItem(row - 1, col, it);
}

void FlexGrid::selectInRow(int fromCol, int toCol) {
  if (currentRow() < 0) return;
  clearSelection();
  setRangeSelected(QTableWidgetSelectionRange(currentRow(), fromCol, currentRow(), toCol), true);
}

void FlexGrid::scrollTo(const QModelIndex& index, ScrollHint hint) {
  const int left = horizontalScrollBar()->value();
  QTableWidget::scrollTo(index, hint);
  horizontalScrollBar()->setValue(left);
}

void FlexGrid::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentRow() >= 0) {
    event->accept();
    emit returnPressed();
    return;
  }
  const int before = currentRow();
  QTableWidget::keyPressEvent(event);
  if (currentRow() == before || currentRow() < 0) return;
  // A row reached by the keys is selected across its visible columns, as a placed cursor is.
  int first = -1, last = -1;
  for (int c = 0; c < columnCount(); ++c) {
    if (isColumnHidden(c)) continue;
    if (first < 0) first = c;
    last = c;
  }
  if (first >= 0) selectInRow(first, last);
}

}  // namespace hinoteku

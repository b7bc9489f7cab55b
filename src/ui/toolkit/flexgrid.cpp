#include "toolkit/flexgrid.h"

#include <QAccessible>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

namespace hinoteku {

FlexGrid::FlexGrid(QWidget* parent) : QTableView(parent) {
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
  horizontalHeader()->viewport()->installEventFilter(this);
}

int FlexGrid::rows() const { return model() != nullptr ? model()->rowCount() + 1 : 1; }

void FlexGrid::mousePressEvent(QMouseEvent* event) {
  // The right button opens the window's menu and leaves the current row
  // where it was, so that the next double-click opens what was current.
  if (event->button() == Qt::RightButton) {
    event->accept();
    return;
  }
  QTableView::mousePressEvent(event);
}

void FlexGrid::mouseDoubleClickEvent(QMouseEvent* event) {
  QTableView::mouseDoubleClickEvent(event);
  if (event->button() == Qt::LeftButton) emit DblClick();
}

bool FlexGrid::eventFilter(QObject* watched, QEvent* event) {
  if (watched == horizontalHeader()->viewport() && event->type() == QEvent::MouseButtonDblClick &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    emit DblClick();
    return true;
  }
  return QTableView::eventFilter(watched, event);
}

void FlexGrid::setRowCol(int row, int col) {
  if (row < 1 || model() == nullptr) return;
  const QModelIndex at = model()->index(row - 1, col);
  if (at.isValid()) selectionModel()->setCurrentIndex(at, QItemSelectionModel::NoUpdate);
}

QVariant FlexGrid::cellData(int row, int col, int role) const {
  if (model() == nullptr) return {};
  if (row == 0) return model()->headerData(col, Qt::Horizontal, role);
  return model()->index(row - 1, col).data(role);
}

QString FlexGrid::textMatrix(int row, int col) const {
  return cellData(row, col, Qt::DisplayRole).toString();
}

void FlexGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  if (hasFocus()) {
    QTableView::currentChanged(current, previous);
    // The row frame moves with it, across both columns.
    viewport()->update();
    return;
  }
  // A table view announces its new current cell as focused even while the
  // keyboard is elsewhere, and a screen reader would follow it there; the
  // cell is announced when the keyboard comes in.
  QAbstractItemView::currentChanged(current, previous);
}

void FlexGrid::focusInEvent(QFocusEvent* event) {
  QTableView::focusInEvent(event);
  viewport()->update();
  // After the grid's own announcement, which names the grid only.
  QTimer::singleShot(0, this, [this] {
    if (hasFocus()) announceCurrent();
  });
}

void FlexGrid::focusOutEvent(QFocusEvent* event) {
  QTableView::focusOutEvent(event);
  viewport()->update();
}

QRect FlexGrid::focusFrame() const {
  if (!hasFocus() || !currentIndex().isValid() || model() == nullptr) return {};
  QRect frame;
  for (int c = 0; c < model()->columnCount(); ++c) {
    if (!isColumnHidden(c)) frame |= visualRect(model()->index(currentIndex().row(), c));
  }
  return frame.intersected(viewport()->rect());
}

void FlexGrid::paintEvent(QPaintEvent* event) {
  QTableView::paintEvent(event);
  const QRect frame = focusFrame();
  if (frame.isEmpty()) return;
  // Two pixels in the text colour, inside the row, seen on its selection
  // colour and on the grid's light grey alike.
  QPainter painter(viewport());
  painter.setPen(QPen(palette().color(QPalette::Text), 2));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(frame.adjusted(1, 1, -1, -1));
}

void FlexGrid::announceCurrent() {
  if (!QAccessible::isActive() || !currentIndex().isValid()) return;
  QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(this);
  QAccessibleTableInterface* table = grid != nullptr ? grid->tableInterface() : nullptr;
  if (table == nullptr) return;
  QAccessibleInterface* cell = table->cellAt(currentIndex().row(), currentIndex().column());
  if (cell == nullptr) return;
  QAccessibleEvent event(cell, QAccessible::Focus);
  QAccessible::updateAccessibility(&event);
}

void FlexGrid::selectInRow(int fromCol, int toCol) {
  const QModelIndex current = currentIndex();
  if (!current.isValid()) return;
  const QItemSelection cells(model()->index(current.row(), fromCol),
                             model()->index(current.row(), toCol));
  selectionModel()->select(cells, QItemSelectionModel::ClearAndSelect);
}

void FlexGrid::scrollTo(const QModelIndex& index, ScrollHint hint) {
  const int left = horizontalScrollBar()->value();
  QTableView::scrollTo(index, hint);
  horizontalScrollBar()->setValue(left);
}

void FlexGrid::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      currentIndex().isValid()) {
    event->accept();
    emit returnPressed();
    return;
  }
  if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier &&
      currentIndex().isValid()) {
    event->accept();
    emit deletePressed();
    return;
  }
  const int before = currentIndex().row();
  QTableView::keyPressEvent(event);
  if (currentIndex().row() == before || !currentIndex().isValid() || model() == nullptr) return;
  // A row reached by the keys is selected across its visible columns, as a placed cursor is.
  int first = -1, last = -1;
  for (int c = 0; c < model()->columnCount(); ++c) {
    if (isColumnHidden(c)) continue;
    if (first < 0) first = c;
    last = c;
  }
  if (first >= 0) selectInRow(first, last);
}

}  // namespace hinoteku

#include "mainwindow/daylistmodel.h"

namespace hinoteku {

DayListModel::DayListModel(QObject* parent) : QAbstractTableModel(parent) {}

void DayListModel::setRows(std::vector<Row> rows, const QBrush& timeBack) {
  beginResetModel();
  rows_ = std::move(rows);
  timeBack_ = rows_.empty() ? QBrush() : timeBack;
  endResetModel();
}

void DayListModel::setHeader(int column, const QString& text) {
  if (column < 0 || column >= int(header_.size()) || header_[std::size_t(column)] == text) return;
  header_[std::size_t(column)] = text;
  emit headerDataChanged(Qt::Horizontal, column, column);
}

std::optional<std::int64_t> DayListModel::idAt(int row) const {
  if (row < 0 || row >= int(rows_.size())) return std::nullopt;
  return rows_[std::size_t(row)].id;
}

int DayListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(rows_.size()) + 1;
}

int DayListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(header_.size());
}

QVariant DayListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
  const bool isEntry = index.row() < int(rows_.size());
  if (role == Qt::BackgroundRole) {
    return index.column() == 0 && timeBack_.style() != Qt::NoBrush ? QVariant(timeBack_)
                                                                    : QVariant();
  }
  if (!isEntry) {
    // A screen reader names the empty row after what Enter on it makes.
    if (role == Qt::AccessibleTextRole && index.column() == 1) return QStringLiteral("新しい予定");
    return {};
  }
  const Row& r = rows_[std::size_t(index.row())];
  switch (role) {
    case Qt::DisplayRole: return index.column() == 0 ? r.time : r.text;
    case Qt::ForegroundRole:
      return index.column() == 1 && r.fore.style() != Qt::NoBrush ? QVariant(r.fore) : QVariant();
    case Qt::ToolTipRole: return r.toolTip.isEmpty() ? QVariant() : QVariant(r.toolTip);
    case IdRole: return QVariant::fromValue(qint64(r.id));
    default: return {};
  }
}

QVariant DayListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= int(header_.size())) return {};
  if (role == Qt::DisplayRole) return header_[std::size_t(section)];
  return {};
}

}  // namespace hinoteku

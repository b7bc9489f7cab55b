#include "mainwindow/daylistmodel.h"

#include "calendar/textforms.h"
#include "entry/entry.h"
#include "forms/daylist.h"

namespace hinoteku {

DayListModel::DayListModel(QObject* parent) : QAbstractTableModel(parent) {}

void DayListModel::setEntries(std::vector<StoredEntry> entries, const FlagBrushes& flags,
                              const QBrush& timeBack) {
  beginResetModel();
  entries_ = std::move(entries);
  flags_ = flags;
  timeBack_ = entries_.empty() ? QBrush() : timeBack;
  endResetModel();
}

void DayListModel::setHeader(int column, const QString& text) {
  if (column < 0 || column >= int(header_.size()) || header_[std::size_t(column)] == text) return;
  header_[std::size_t(column)] = text;
  emit headerDataChanged(Qt::Horizontal, column, column);
}

std::optional<std::int64_t> DayListModel::idAt(int row) const {
  if (row < 0 || row >= int(entries_.size())) return std::nullopt;
  return entries_[std::size_t(row)].id;
}

int DayListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(entries_.size()) + 1;
}

int DayListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(header_.size());
}

QVariant DayListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
  const bool isEntry = index.row() < int(entries_.size());
  if (role == Qt::BackgroundRole) {
    return index.column() == 0 && timeBack_.style() != Qt::NoBrush ? QVariant(timeBack_)
                                                                    : QVariant();
  }
  if (!isEntry) {
    // A screen reader names the empty row after what Enter on it makes.
    if (role == Qt::AccessibleTextRole && index.column() == 1) return QStringLiteral("新しい予定");
    return {};
  }
  const StoredEntry& e = entries_[std::size_t(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return index.column() == 0 ? timeRangeText(e.start, e.end) : listedText(e.text);
    case Qt::ForegroundRole: {
      if (index.column() != 1) return {};
      const std::optional<int> flag = flagIndex(e.flag);
      if (!flag || flags_[std::size_t(*flag)].style() == Qt::NoBrush) return {};
      return flags_[std::size_t(*flag)];
    }
    case Qt::ToolTipRole: {
      const QString tip = rowToolTip(e);
      return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    case IdRole: return QVariant::fromValue(qint64(e.id));
    default: return {};
  }
}

QVariant DayListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= int(header_.size())) return {};
  if (role == Qt::DisplayRole) return header_[std::size_t(section)];
  return {};
}

}  // namespace hinoteku

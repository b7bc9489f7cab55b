/*
 * Serves one day's entries to a table view, fetching them through a reader callback only as rows
 * are asked for. setDay() swaps in a new day and empties the block cache; after that, data() and
 * idAt() both go through entryAt(), which fills the cache by way of readBlock(). read() fills it
 * ahead of drawing and lets a reader's exception out, whereas entryAt() swallows it, since a view
 * asks in the middle of painting.
 */
#include "mainwindow/daylistmodel.h"

#include <exception>

#include "calendar/textforms.h"
#include "entry/entry.h"
#include "forms/daylist.h"

namespace hinoteku {

DayListModel::DayListModel(QObject* parent) : QAbstractTableModel(parent) {}

void DayListModel::setDay(int count, Reader read, const FlagBrushes& flags,
                          const QBrush& timeBack) {
  // A reset makes views drop their current row and selection, so the caller has to select a row
  // again afterwards, as Form1 does with celset().
  beginResetModel();
  count_ = std::max(count, 0);
  read_ = std::move(read);
  blocks_.clear();
  flags_ = flags;
  timeBack_ = count_ == 0 ? QBrush() : timeBack;
  endResetModel();
}

void DayListModel::readBlock(int block) const {
  if (blocks_.count(block) != 0 || !read_) return;
  const int first = block * kBlockRows;
  // The last block is cut to the day's count: with 130 entries, block 2 starts at row 128 and asks
  // for 2 rows. If the reader throws, nothing is stored, so the block counts as unread and is
  // tried again.
  std::vector<StoredEntry> rows = read_(first, std::min(kBlockRows, count_ - first));
  blocks_.emplace(block, std::move(rows));
}

void DayListModel::read(int first, int last) {
  first = std::max(first, 0);
  last = std::min(last, count_);
  if (first >= last) return;
  // last is exclusive, hence last - 1: rows 60 to 63 (last = 64) touch block 0 alone.
  for (int b = first / kBlockRows; b <= (last - 1) / kBlockRows; ++b) readBlock(b);
}

// The pointer goes into the cached block. Adding other blocks to the map doesn't move it, but the
// next setDay() invalidates it.
const StoredEntry* DayListModel::entryAt(int row) const {
  if (row < 0 || row >= count_) return nullptr;
  const int block = row / kBlockRows;
  try {
    readBlock(block);
  } catch (const std::exception&) {
    // Drawn empty for now; the next draw reads it again, and the failure is
    // told when the day is listed again.
    return nullptr;
  }
  const auto it = blocks_.find(block);
  if (it == blocks_.end()) return nullptr;
  const std::size_t at = std::size_t(row % kBlockRows);
  // Rows gone since the day was counted are drawn empty.
  return at < it->second.size() ? &it->second[at] : nullptr;
}

void DayListModel::setHeader(int column, const QString& text) {
  if (column < 0 || column >= int(header_.size()) || header_[std::size_t(column)] == text) return;
  header_[std::size_t(column)] = text;
  emit headerDataChanged(Qt::Horizontal, column, column);
}

std::optional<std::int64_t> DayListModel::idAt(int row) const {
  const StoredEntry* e = entryAt(row);
  if (e == nullptr) return std::nullopt;
  return e->id;
}

int DayListModel::rowCount(const QModelIndex& parent) const {
  // The extra row is the empty one, at index count_.
  return parent.isValid() ? 0 : count_ + 1;
}

int DayListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(header_.size());
}

QVariant DayListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
  if (role == Qt::BackgroundRole) {
    return index.column() == 0 && timeBack_.style() != Qt::NoBrush ? QVariant(timeBack_)
                                                                    : QVariant();
  }
  if (index.row() == count_) {
    // A screen reader names the empty row after what Enter on it makes.
    if (role == Qt::AccessibleTextRole && index.column() == 1) return QStringLiteral("新しい予定");
    return {};
  }
  // Roles without an answer leave here, before entryAt() could cause a read of the book.
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ForegroundRole:
    case Qt::ToolTipRole:
    case IdRole: break;
    default: return {};
  }
  const StoredEntry* e = entryAt(index.row());
  if (e == nullptr) return {};
  switch (role) {
    case Qt::DisplayRole:
      return index.column() == 0 ? timeRangeText(e->start, e->end) : listedText(e->text);
    case Qt::ForegroundRole: {
      if (index.column() != 1) return {};
      const std::optional<int> flag = flagIndex(e->flag);
      if (!flag || flags_[std::size_t(*flag)].style() == Qt::NoBrush) return {};
      return flags_[std::size_t(*flag)];
    }
    case Qt::ToolTipRole: {
      const QString tip = rowToolTip(*e);
      return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    // Only IdRole gets this far.
    default: return QVariant::fromValue(qint64(e->id));
  }
}

QVariant DayListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= int(header_.size())) return {};
  if (role == Qt::DisplayRole) return header_[std::size_t(section)];
  return {};
}

}  // namespace hinoteku

#pragma once

#include <QAbstractTableModel>
#include <QBrush>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "store/schedule.h"

namespace hinoteku {

// The entries of the listed day: one row per entry, time range and text,
// then one empty row that stands for a new entry. Each entry's row carries
// its stored ID under IdRole; the empty row has none.
//
// The model knows how many entries the day has and reads them, in the
// order the reader gives, a block of rows at a time when a row of the block
// is first asked for; a row's texts, colour and tooltip are made when the
// view asks for them. A view draws the rows it shows, so a day of thousands
// of entries costs what its visible rows cost.
class DayListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // The stored ID of a row's entry, a qint64; nothing on the empty row.
  static constexpr int IdRole = Qt::UserRole + 1;
  // The rows read together.
  static constexpr int kBlockRows = 64;

  // The text colours of flags 1 to 4; no brush keeps the list's default.
  using FlagBrushes = std::array<QBrush, 4>;
  // Reads count of the day's entries from the first-th on (0 is the first);
  // it may throw when the book cannot be read.
  using Reader = std::function<std::vector<StoredEntry>(int first, int count)>;

  explicit DayListModel(QObject* parent = nullptr);

  // Lists a day of count entries, read through read. The time column, the
  // empty row included, is drawn on the grey given, while there is at least
  // one entry.
  void setDay(int count, Reader read, const FlagBrushes& flags, const QBrush& timeBack);
  // Reads the blocks of rows first to last - 1 that are not read yet; what
  // the reader throws comes through, and those rows stay unread.
  void read(int first, int last);
  // The caption over a column: 0 the time, 1 the text.
  void setHeader(int column, const QString& text);

  // The stored ID of the entry on a row (0 is the first); nothing for the
  // empty row, a row that is not there or one that cannot be read.
  std::optional<std::int64_t> idAt(int row) const;
  int entryCount() const { return count_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  // The entry on a row, its block read first when it is not yet; nothing
  // when the row is not an entry's or cannot be read.
  const StoredEntry* entryAt(int row) const;
  void readBlock(int block) const;

  int count_ = 0;
  Reader read_;
  // The blocks read, by their number (block b holds rows b * kBlockRows on).
  mutable std::map<int, std::vector<StoredEntry>> blocks_;
  FlagBrushes flags_;
  QBrush timeBack_;
  std::array<QString, 2> header_;
};

}  // namespace hinoteku

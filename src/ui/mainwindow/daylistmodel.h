#pragma once

#include <QAbstractTableModel>
#include <QBrush>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "store/schedule.h"

namespace hinoteku {

// The entries of the listed day: one row per entry, time range and text,
// then one empty row that stands for a new entry. Each entry's row carries
// its stored ID under IdRole; the empty row has none.
//
// The model keeps the entries as they were read, in the order given, and
// makes a row's texts, colour and tooltip only when the view asks for them:
// a view draws the rows it shows, so a day of thousands of entries costs what
// its visible rows cost.
class DayListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // The stored ID of a row's entry, a qint64; nothing on the empty row.
  static constexpr int IdRole = Qt::UserRole + 1;

  // The text colours of flags 1 to 4; no brush keeps the list's default.
  using FlagBrushes = std::array<QBrush, 4>;

  explicit DayListModel(QObject* parent = nullptr);

  // Replaces the rows in one go, in the order given. The time column, the
  // empty row included, is drawn on the grey given, while there is at least
  // one entry.
  void setEntries(std::vector<StoredEntry> entries, const FlagBrushes& flags,
                  const QBrush& timeBack);
  // The caption over a column: 0 the time, 1 the text.
  void setHeader(int column, const QString& text);

  // The stored ID of the entry on a row (0 is the first); nothing for the
  // empty row or a row that is not there.
  std::optional<std::int64_t> idAt(int row) const;
  int entryCount() const { return int(entries_.size()); }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<StoredEntry> entries_;
  FlagBrushes flags_;
  QBrush timeBack_;
  std::array<QString, 2> header_;
};

}  // namespace hinoteku

#pragma once

#include <QAbstractTableModel>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "store/book.h"
#include "store/schedule.h"

class QLabel;
class QLineEdit;
class QTableView;

namespace hinoteku {

// The entries a search found, newest first: the date, the time range and the
// text of each, with the whole text and 備考 as the tooltip and the stored ID
// under IdRole. A hit's row is read (with Read) only when it is shown, so
// that ten thousand hits list as fast as a few.
class SearchHitsModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  static constexpr int IdRole = Qt::UserRole + 1;

  // The whole stored row of a hit; nothing when it is gone or unreadable.
  using Read = std::function<std::optional<StoredEntry>(std::int64_t id)>;

  explicit SearchHitsModel(Read read, QObject* parent = nullptr);

  // Takes the hits in any order and lists them newest first.
  void setHits(std::vector<SearchHit> hits);
  const SearchHit* hit(int row) const;
  // The hit's stored row, read once; nothing when it is gone.
  const StoredEntry* entry(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  Read read_;
  std::vector<SearchHit> hits_;
  mutable std::unordered_map<std::int64_t, std::optional<StoredEntry>> read_rows_;
};

// "2004/04/06" for a stored date key; the key as it is when it is no date.
QString hitDateText(const std::string& key);

// The small window of 検索: words typed at the top, every entry whose text or
// 備考 holds them below, newest first. Enter or a double-click on a hit
// shows its day.
class SearchWindow : public QWidget {
  Q_OBJECT
 public:
  // Finds the entries that hold every word of the text; an exception of the
  // book's is told in a message and lists nothing.
  using Search = std::function<std::vector<SearchHit>(const QString& words)>;

  // The most hits a search lists.
  static constexpr std::size_t kMostHits = 10000;

  SearchWindow(Search search, SearchHitsModel::Read read, QWidget* parent);

  // Searches again for the words shown, after the book changed; a failure is
  // told only when asked.
  void searchAgain(bool tellFailure = true);

  QLineEdit* words() const { return words_; }
  QTableView* hits() const { return hits_; }
  QLabel* count() const { return count_; }
  SearchHitsModel* model() const { return model_; }

 signals:
  // A hit was chosen: its date (when it is one) and its stored ID.
  void chosen(std::chrono::year_month_day date, std::int64_t id);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(class QKeyEvent* event) override;

 private:
  void run(bool tellFailure = true);
  void choose(int row);

  Search search_;
  QLineEdit* words_ = nullptr;
  QTableView* hits_ = nullptr;
  QLabel* count_ = nullptr;
  SearchHitsModel* model_ = nullptr;
};

}  // namespace hinoteku

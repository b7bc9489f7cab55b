/*
 * Runs a search as words are typed and lists the hits in a table, telling listeners which hit was
 * chosen. Each change of the text goes through run(), which hands the found hits to the model,
 * refreshes the count and selects the first row. The model sorts the light hits at once and
 * fetches a full row only when a cell or tooltip needs it, keeping the answer until the next
 * setHits(). Double-clicks and Enter meet in choose(), which emits the signal; the event filter
 * lets the list be steered while the words keep the focus.
 */
#include "search/searchwindow.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>

#include <algorithm>

#include "calendar/textforms.h"
#include "forms/daylist.h"
#include "forms/twips.h"
#include "ical/eventmapping.h"
#include "store/dberror.h"
#include "toolkit/appsetup.h"
#include "toolkit/messagebox.h"

namespace hinoteku {

SearchHitsModel::SearchHitsModel(Read read, QObject* parent)
    : QAbstractTableModel(parent), read_(std::move(read)) {}

void SearchHitsModel::setHits(std::vector<SearchHit> hits) {
  // The latest date first, and on a day the latest start first; the newest
  // row first where both are equal.
  std::stable_sort(hits.begin(), hits.end(), [](const SearchHit& a, const SearchHit& b) {
    if (a.date != b.date) return a.date > b.date;
    if (a.start != b.start) return a.start > b.start;
    return a.id > b.id;
  });
  beginResetModel();
  hits_ = std::move(hits);
  // Drops the rows read for the old hits, so an entry edited since is read afresh. Pointers given
  // out earlier by hit() and entry() end here.
  read_rows_.clear();
  endResetModel();
}

const SearchHit* SearchHitsModel::hit(int row) const {
  // Any row out of range gives null, also the -1 of an invalid index, so callers may pass a row
  // unchecked.
  return row >= 0 && row < int(hits_.size()) ? &hits_[std::size_t(row)] : nullptr;
}

const StoredEntry* SearchHitsModel::entry(int row) const {
  const SearchHit* h = hit(row);
  if (h == nullptr) return nullptr;
  // The empty slot goes in before the read, so a row that is gone or failed is remembered as such
  // and not read again on each repaint. Later insertions don't move the map's elements, so a
  // returned pointer stays good until setHits().
  auto [it, isNew] = read_rows_.try_emplace(h->id);
  if (isNew && read_) {
    try {
      it->second = read_(h->id);
    } catch (const DbError&) {
      // Shown with its date and time alone; the search tells a failing file.
    }
  }
  return it->second ? &*it->second : nullptr;
}

int SearchHitsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(hits_.size());
}

int SearchHitsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant SearchHitsModel::data(const QModelIndex& index, int role) const {
  const SearchHit* h = index.isValid() ? hit(index.row()) : nullptr;
  if (h == nullptr) return {};
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        // The date comes from the hit itself and needs no read; the other two columns stay blank
        // when entry() has nothing.
        case 0: return hitDateText(h->date);
        case 1: {
          const StoredEntry* e = entry(index.row());
          return e ? timeRangeText(e->start, e->end) : QString();
        }
        default: {
          const StoredEntry* e = entry(index.row());
          return e ? listedText(e->text) : QString();
        }
      }
    case Qt::ToolTipRole: {
      const StoredEntry* e = entry(index.row());
      return e ? rowToolTip(*e) : QVariant();
    }
    case IdRole: return QVariant::fromValue(qint64(h->id));
    default: return {};
  }
}

QVariant SearchHitsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case 0: return QStringLiteral("日付");
    case 1: return QStringLiteral("時間帯");
    case 2: return QStringLiteral("予定内容");
    default: return {};
  }
}

QString hitDateText(const std::string& key) {
  // Only the length is tested: "20040406" becomes "2004/04/06", while a key of 7 characters is
  // shown unchanged.
  if (key.size() != 8) return QString::fromStdString(key);
  return QString::fromStdString(key.substr(0, 4) + "/" + key.substr(4, 2) + "/" + key.substr(6, 2));
}

SearchWindow::SearchWindow(Search search, SearchHitsModel::Read read, QWidget* parent)
    : QWidget(parent, Qt::Window), search_(std::move(search)) {
  setObjectName(QStringLiteral("SearchWindow"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("検索"));
  setFont(uiFont(9));
  setFixedSize(twipsSize(6375, 3900));

  words_ = new QLineEdit(this);
  words_->setGeometry(twipsRect(120, 120, 4935, 300));
  words_->setAccessibleName(QStringLiteral("検索する言葉"));
  words_->installEventFilter(this);
  count_ = new QLabel(this);
  count_->setGeometry(twipsRect(5160, 150, 1095, 255));
  count_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  model_ = new SearchHitsModel(std::move(read), this);
  hits_ = new QTableView(this);
  hits_->setObjectName(QStringLiteral("hits"));
  hits_->setModel(model_);
  hits_->setGeometry(twipsRect(120, 540, 6135, 3240));
  hits_->verticalHeader()->hide();
  hits_->verticalHeader()->setDefaultSectionSize(px(240));
  hits_->horizontalHeader()->setFixedHeight(px(240));
  hits_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  hits_->horizontalHeader()->setHighlightSections(false);
  hits_->horizontalHeader()->setStretchLastSection(true);
  hits_->setColumnWidth(0, px(1100));
  hits_->setColumnWidth(1, px(1250));
  hits_->setSelectionBehavior(QAbstractItemView::SelectRows);
  hits_->setSelectionMode(QAbstractItemView::SingleSelection);
  hits_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  hits_->setWordWrap(false);
  // Tab moves on to the next control instead of from cell to cell.
  hits_->setTabKeyNavigation(false);
  hits_->setAccessibleName(QStringLiteral("検索結果"));
  hits_->installEventFilter(this);
  connect(hits_, &QTableView::doubleClicked, this,
          [this](const QModelIndex& index) { choose(index.row()); });
  connect(words_, &QLineEdit::textChanged, this, [this] { run(); });
  words_->setFocus();
}

void SearchWindow::searchAgain(bool tellFailure) { run(tellFailure); }

void SearchWindow::run(bool tellFailure) {
  const QString text = words_->text();
  std::vector<SearchHit> found;
  // Blank words skip the search: the list empties and the count shows no text, not a zero.
  if (!text.trimmed().isEmpty()) {
    try {
      // A DbError leaves found empty, so the old hits are cleared whether or not the failure is
      // told.
      found = search_(text);
    } catch (const DbError& e) {
      if (tellFailure) showMessage(this, QStringLiteral("検索に失敗しました。\n") + QString::fromStdString(describe(e)));
    }
  }
  model_->setHits(std::move(found));
  QString count;
  if (!text.trimmed().isEmpty()) {
    // A full list may not hold every match: 9999 rows read "9999 件", 10000 read "10000 件以上".
    count = QString::number(model_->rowCount()) +
            (std::size_t(model_->rowCount()) >= kMostHits ? QStringLiteral(" 件以上")
                                                          : QStringLiteral(" 件"));
  }
  count_->setText(count);
  // The model's reset cleared the current row; choosing the first gives Enter and the arrow keys a
  // place to start, also after searchAgain().
  if (model_->rowCount() > 0) hits_->selectRow(0);
}

void SearchWindow::choose(int row) {
  const SearchHit* h = model_->hit(row);
  if (h == nullptr) return;
  // A key that is no date emits nothing. The signal carries values, and h is not used after it, so
  // a slot may search again and replace the hits.
  if (const auto date = ical::dateOfKey(h->date)) emit chosen(*date, h->id);
}

bool SearchWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
  if (watched == words_) {
    // Enter takes the hit chosen in the list, the first one unless the list
    // was moved; ↓ and ↑ move the list's choice without leaving the words.
    if (enter) {
      choose(hits_->currentIndex().isValid() ? hits_->currentIndex().row() : 0);
      return true;
    }
    if (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up || key->key() == Qt::Key_PageDown ||
        key->key() == Qt::Key_PageUp) {
      // The list gets an event of its own, as this one is still being delivered to the words. The
      // copy passes this filter again with hits_ as watched and, not being Enter, goes on to the
      // table.
      QKeyEvent copy(key->type(), key->key(), key->modifiers());
      QCoreApplication::sendEvent(hits_, &copy);
      return true;
    }
  } else if (watched == hits_ && enter) {
    // With no current row this passes -1, which choose() ignores.
    choose(hits_->currentIndex().row());
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void SearchWindow::keyPressEvent(QKeyEvent* event) {
  // Reached when the focused control leaves the key unhandled. Closing also deletes the window,
  // through WA_DeleteOnClose.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace hinoteku

/*
 * Drives the search window by typed words, keys and double-clicks, with the store replaced by two
 * lambdas over the fixture's fields. Setting the words runs the first lambda, which logs them and
 * returns hits holding only ID, date and start; the second reads one entry by ID when a row's text
 * is needed. Tests fill found_ and gone_ before setting the words, since the hits are built during
 * the search. Results are read back from the model's cells, the count label, the recorded messages
 * and the chosen signal.
 */
#include "search/searchwindow.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "store/dberror.h"
#include "support/widgets/gestures.h"
#include "support/widgets/keys.h"
#include "support/widgets/messagerecorder.h"

namespace hinoteku {
namespace {

using namespace std::chrono;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

StoredEntry entry(std::int64_t id, const char* date, const char* start, const char* end,
                  const char* text, const char* notes = " ") {
  return {id, date, start, end, text, notes, "1"};
}

class SearchWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<SearchWindow>(
        [this](const QString& words) {
          // Logged before the failure check, so a search that throws still counts as asked.
          asked_.push_back(words);
          if (fail_) throw DbError(11, "database disk image is malformed");
          std::vector<SearchHit> hits;
          // Hits go back in the order of found_, unsorted, so the newest-first order the tests see
          // is made by the window.
          for (const StoredEntry& e : found_) hits.push_back({e.id, e.date, e.start});
          // These IDs have no entry in found_, so the read below answers nullopt for them, as for
          // a row deleted after the search.
          hits.insert(hits.end(), gone_.begin(), gone_.end());
          return hits;
        },
        [this](std::int64_t id) -> std::optional<StoredEntry> {
          // Counts reads that find nothing too.
          ++reads_;
          for (const StoredEntry& e : found_) {
            if (e.id == id) return e;
          }
          return std::nullopt;
        },
        nullptr);
    // The test owns the window, closed or not.
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    QObject::connect(window_.get(), &SearchWindow::chosen,
                     [this](year_month_day date, std::int64_t id) { chosen_.push_back({date, id}); });
  }

  // Joins the three columns of each row, as in "2004/04/06|10:00～11:00|歯医者". Asking for the text
  // makes the model read rows, so a test that counts reads_ should not call this first.
  QStringList shown() const {
    QStringList rows;
    const SearchHitsModel* m = window_->model();
    for (int r = 0; r < m->rowCount(); ++r) {
      rows << m->index(r, 0).data().toString() + "|" + m->index(r, 1).data().toString() + "|" +
                  m->index(r, 2).data().toString();
    }
    return rows;
  }

  test::MessageRecorder messages_;
  std::vector<StoredEntry> found_;
  // Looked at on each search, so a test can let one search succeed and the next fail.
  bool fail_ = false;
  std::vector<QString> asked_;
  int reads_ = 0;
  // Hits whose rows are gone by the time they are shown.
  std::vector<SearchHit> gone_;
  std::vector<std::pair<year_month_day, std::int64_t>> chosen_;
  // Declared last and so destroyed first: its callbacks and the chosen connection use the fields
  // above.
  std::unique_ptr<SearchWindow> window_;
};

TEST_F(SearchWindowTest, TypedWordsListEveryHitNewestFirstWithDateAndTime) {
  // The expected order of IDs is 2, 3, 1, 4: the two entries of 20040406 show that the later start
  // comes first within a day.
  found_ = {entry(1, "20040406", "1000", "1100", "歯医者", "予約票"),
            entry(2, "20270111", "0900", "1000", "歯医者 定期"),
            entry(3, "20040406", "1300", "1400", "歯医者 二回目"),
            entry(4, "19991231", "0000", "2400", "大晦日 歯医者")};
  ASSERT_TRUE(test::showActive(window_.get()));
  EXPECT_EQ(window_->windowTitle(), QStringLiteral("検索"));
  EXPECT_EQ(QApplication::focusWidget(), window_->words());
  window_->words()->setText(QStringLiteral("歯医者"));

  EXPECT_EQ(asked_.back(), QStringLiteral("歯医者"));
  EXPECT_THAT(shown(), ElementsAre(QStringLiteral("2027/01/11|09:00～10:00|歯医者 定期"),
                                   QStringLiteral("2004/04/06|13:00～14:00|歯医者 二回目"),
                                   QStringLiteral("2004/04/06|10:00～11:00|歯医者"),
                                   QStringLiteral("1999/12/31|00:00～24:00|大晦日 歯医者")));
  EXPECT_EQ(window_->count()->text(), QStringLiteral("4 件"));
  // The whole text and 備考 as the tooltip; the ID under its role.
  EXPECT_EQ(window_->model()->index(2, 2).data(Qt::ToolTipRole).toString(),
            QStringLiteral("歯医者\n予約票"));
  EXPECT_EQ(window_->model()->index(0, 0).data(SearchHitsModel::IdRole).toLongLong(), 2);
  // The first hit is already current, which is what lets Enter choose it straight from the words.
  EXPECT_EQ(window_->hits()->currentIndex().row(), 0);

  // No words, no search and no hits.
  const std::size_t searches = asked_.size();
  // Blanks alone count as no words. The four old hits must go, and the count turns empty rather
  // than "0 件", which is kept for a search that matched nothing.
  window_->words()->setText(QStringLiteral("  "));
  EXPECT_EQ(asked_.size(), searches);
  EXPECT_THAT(shown(), IsEmpty());
  EXPECT_EQ(window_->count()->text(), QString());
  EXPECT_THAT(messages_.messages(), IsEmpty());
}

TEST_F(SearchWindowTest, EnterOrADoubleClickChoosesAHitsDay) {
  // Newest first, these become row 0 with ID 6, row 1 with ID 5 and row 2 with ID 7; the IDs
  // expected below follow from that.
  found_ = {entry(5, "20040406", "1000", "1100", "会議"), entry(6, "20040501", "0900", "1000", "会議"),
            entry(7, "20040301", "0900", "1000", "会議")};
  ASSERT_TRUE(test::showActive(window_.get()));
  window_->words()->setText(QStringLiteral("会議"));

  // Enter in the words takes the first hit.
  test::pressKey(Qt::Key_Return);
  ASSERT_EQ(chosen_.size(), 1u);
  EXPECT_EQ(chosen_[0], std::pair(2004y / May / 1d, std::int64_t(6)));

  // ↓ moves the choice without leaving the words.
  test::pressKey(Qt::Key_Down);
  EXPECT_EQ(QApplication::focusWidget(), window_->words());
  // Qt reports the number pad's Enter as a key apart from Return, so both are tried.
  test::pressKey(Qt::Key_Enter, Qt::KeypadModifier);
  ASSERT_EQ(chosen_.size(), 2u);
  EXPECT_EQ(chosen_[1], std::pair(2004y / April / 6d, std::int64_t(5)));

  // In the list, Enter and a double-click.
  window_->hits()->setFocus();
  // The current row is still 1 from the earlier ↓, so this one reaches row 2, ID 7.
  test::pressKey(Qt::Key_Down);
  test::pressKey(Qt::Key_Return);
  ASSERT_EQ(chosen_.size(), 3u);
  EXPECT_EQ(chosen_[2].second, 7);
  test::doubleClickCell(window_->hits(), 1, 2);
  ASSERT_EQ(chosen_.size(), 4u);
  EXPECT_EQ(chosen_[3].second, 5);

  // Nothing found: Enter chooses nothing.
  found_.clear();
  window_->words()->setFocus();
  // found_ is read only during a search, so it takes new words to empty the list.
  window_->words()->setText(QStringLiteral("会議室"));
  test::pressKey(Qt::Key_Return);
  EXPECT_EQ(chosen_.size(), 4u);
  EXPECT_EQ(window_->count()->text(), QStringLiteral("0 件"));

  // Esc closes the window.
  test::pressKey(Qt::Key_Escape);
  // The window can still be asked after closing because SetUp turned off WA_DeleteOnClose.
  EXPECT_FALSE(window_->isVisible());
}

TEST_F(SearchWindowTest, AFailedSearchIsToldAndListsNothing) {
  found_ = {entry(5, "20040406", "1000", "1100", "会議")};
  window_->words()->setText(QStringLiteral("会"));
  // The first search has to list a row, or the empty list after the failure would prove nothing.
  ASSERT_EQ(shown().size(), 1);
  fail_ = true;
  window_->words()->setText(QStringLiteral("会議"));
  EXPECT_THAT(shown(), IsEmpty());
  ASSERT_EQ(messages_.messages().size(), 1);
  EXPECT_TRUE(messages_.messages()[0].startsWith(QStringLiteral("検索に失敗しました。")));
}

TEST_F(SearchWindowTest, ManyHitsListAtOnceAndOnlyTheRowsShownAreRead) {
  for (int i = 1; i <= 5000; ++i) found_.push_back(entry(i, "20040406", "1000", "1100", "会議"));
  // Dated 2030, later than the 5000 others, so this hit sorts to row 0.
  gone_ = {{9001, "20300101", "0900"}};
  ASSERT_TRUE(test::showActive(window_.get()));
  window_->words()->setText(QStringLiteral("会議"));
  // Lets the pending paint run; drawing the rows is what reads them.
  QApplication::processEvents();
  EXPECT_EQ(window_->count()->text(), QStringLiteral("5001 件"));
  EXPECT_GT(reads_, 0) << "the rows in view are read to be drawn";
  // A loose bound: far below 5001, yet free of how many rows fit the view.
  EXPECT_LT(reads_, 100) << "the rows out of view are not";
  // A row gone since the search shows its date alone.
  EXPECT_EQ(window_->model()->index(0, 0).data().toString(), QStringLiteral("2030/01/01"));
  EXPECT_EQ(window_->model()->index(0, 1).data().toString(), QString());
  EXPECT_EQ(window_->model()->index(0, 2).data().toString(), QString());
  EXPECT_EQ(window_->model()->index(0, 0).data(SearchHitsModel::IdRole).toLongLong(), 9001);
  // Each row is read once however often it is drawn.
  const int reads = reads_;
  window_->hits()->viewport()->repaint();
  // Row 1 was in view and so already read; its text must now come without another call.
  EXPECT_EQ(window_->model()->index(1, 2).data().toString(), QStringLiteral("会議"));
  EXPECT_EQ(reads_, reads);
}

TEST(SearchHitDate, ShowsAStoredKeyAsADate) {
  EXPECT_EQ(hitDateText("20040406"), QStringLiteral("2004/04/06"));
  // April has 30 days, yet the key is only split into its parts, not checked against the calendar.
  EXPECT_EQ(hitDateText("20040431"), QStringLiteral("2004/04/31")) << "stored as chosen";
  // A key too short to split is shown unchanged.
  EXPECT_EQ(hitDateText("2004"), QStringLiteral("2004"));
}

}  // namespace
}  // namespace hinoteku

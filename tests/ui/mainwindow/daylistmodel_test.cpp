#include "mainwindow/daylistmodel.h"

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "forms/daylist.h"
#include "mainwindow/form1.h"
#include "store/book.h"
#include "store/database.h"
#include "support/testdb.h"
#include "support/widgets/editorfixture.h"
#include "support/widgets/gestures.h"
#include "support/widgets/keys.h"
#include "support/widgets/mainwindowfixture.h"
#include "toolkit/flexgrid.h"

// The day list as the main window shows it: what each row says, in which
// order and colour, where the cursor is, and what clicks and keys do on a day
// of thousands of entries.
namespace hinoteku {
namespace {

using namespace std::chrono;

constexpr const char* kDay = "20040406";

class DayListTest : public test::MainWindowTest {
 protected:
  // n entries on the listed day, written in no order of time: start times
  // run down from late in the day, several share one, flags 1 to 4 and one
  // that is not a flag, every third with notes.
  std::vector<std::int64_t> fill(int n) {
    std::vector<std::int64_t> ids;
    Transaction t(db.db());
    for (int i = 0; i < n; ++i) {
      const int minutes = (n - i) * 7 % (24 * 60);
      char start[8];
      std::snprintf(start, sizeof start, "%02d%02d", minutes / 60, minutes % 60);
      const std::string notes = i % 3 == 0 ? "備考" + std::to_string(i) : " ";
      ids.push_back(db.insert(kDay, start, "2400", "予定" + std::to_string(i),
                              std::to_string(1 + i % 5), notes));
    }
    t.commit();
    db.setSetting("chcl1", "255");
    db.setSetting("chcl2", "65280");
    db.setSetting("chcl3", "16711680");
    return ids;
  }

  FlexGrid* grid() const { return form_->MSFlexGrid1; }

  // The data row (1 on) of a stored entry, 0 when it is not listed.
  int rowOf(std::int64_t id) const {
    for (int r = 0; r < form_->dayList()->entryCount(); ++r) {
      if (form_->dayList()->idAt(r) == id) return r + 1;
    }
    return 0;
  }

  void clickRow(int row) {
    const QModelIndex at = grid()->model()->index(row - 1, 1);
    grid()->scrollTo(at);
    QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, grid()->visualRect(at).center());
  }

  // The columns selected, as (row, column) of the grid.
  std::vector<std::pair<int, int>> selected() const {
    std::vector<std::pair<int, int>> cells;
    for (const QModelIndex& i : grid()->selectionModel()->selectedIndexes()) {
      cells.emplace_back(i.row() + 1, i.column());
    }
    std::sort(cells.begin(), cells.end());
    return cells;
  }
};

struct DaySize {
  const char* name;
  int entries;
};

void PrintTo(const DaySize& d, std::ostream* os) { *os << d.name; }

class DayListSizes : public DayListTest, public testing::WithParamInterface<DaySize> {};

// Each row says what the list said when it built every row's texts at once
// (dayListRows and rowToolTip over the same stored rows), in the query's
// order, and the cursor ends on the trailing empty row, scrolled into view.
TEST_P(DayListSizes, RowsSayWhatTheStoredRowsSayAndTheEmptyRowIsCurrent) {
  const int n = GetParam().entries;
  fill(n);
  Form1& form = start(2004y / April / 6d);
  const std::vector<StoredEntry> stored = db.book().entriesOn(kDay);
  ASSERT_EQ(int(stored.size()), n);
  const std::vector<ListRow> old = dayListRows(stored, db.book().textColours());

  ASSERT_EQ(grid()->rows(), n + 2);
  EXPECT_FALSE(grid()->isSortingEnabled());
  for (int r = 0; r < n; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(grid()->textMatrix(r + 1, 0), old[std::size_t(r)].time);
    EXPECT_EQ(grid()->textMatrix(r + 1, 1), old[std::size_t(r)].text);
    const QVariant fore = grid()->cellData(r + 1, 1, Qt::ForegroundRole);
    EXPECT_EQ(fore.isValid() ? std::optional(fore.value<QBrush>().color()) : std::nullopt,
              old[std::size_t(r)].fore
                  ? std::optional(old[std::size_t(r)].fore->toQColor(grid()->palette()))
                  : std::nullopt);
    EXPECT_FALSE(grid()->cellData(r + 1, 0, Qt::ForegroundRole).isValid());
    EXPECT_EQ(grid()->cellData(r + 1, 1, Qt::ToolTipRole).toString(),
              rowToolTip(stored[std::size_t(r)]));
    EXPECT_EQ(grid()->cellData(r + 1, 0, DayListModel::IdRole).toLongLong(),
              old[std::size_t(r)].id);
    EXPECT_EQ(form.dayList()->idAt(r), old[std::size_t(r)].id);
    if (r > 0) {
      EXPECT_LE(stored[std::size_t(r - 1)].start, stored[std::size_t(r)].start);
    }
  }
  // The empty row: no text, no ID, named for a screen reader.
  const int empty = n + 1;
  EXPECT_EQ(grid()->textMatrix(empty, 0), QString());
  EXPECT_EQ(grid()->textMatrix(empty, 1), QString());
  EXPECT_FALSE(grid()->cellData(empty, 0, DayListModel::IdRole).isValid());
  EXPECT_FALSE(form.dayList()->idAt(n).has_value());
  EXPECT_EQ(grid()->cellData(empty, 1, Qt::AccessibleTextRole).toString(),
            QStringLiteral("新しい予定"));
  // The time column is grey while the day has entries, the empty row's too.
  EXPECT_EQ(grid()->cellData(empty, 0, Qt::BackgroundRole).isValid(), n > 0);

  EXPECT_EQ(grid()->row(), empty);
  EXPECT_EQ(selected(), (std::vector<std::pair<int, int>>{{empty, 0}, {empty, 1}}));
  const QRect emptyRow = grid()->visualRect(grid()->model()->index(empty - 1, 0));
  EXPECT_TRUE(grid()->viewport()->rect().contains(emptyRow)) << "the empty row is out of view";
  EXPECT_EQ(grid()->verticalScrollBar()->value(), grid()->verticalScrollBar()->maximum());
  // Every row is one line high, wherever it lies.
  const int first = grid()->rowHeight(0);
  EXPECT_EQ(grid()->rowHeight(n), first);
  EXPECT_EQ(grid()->rowHeight(n / 2), first);
}

INSTANTIATE_TEST_SUITE_P(Days, DayListSizes,
                         testing::Values(DaySize{"EmptyDay", 0}, DaySize{"OneRow", 1},
                                         DaySize{"TwoThousandRows", 2000}),
                         [](const auto& info) { return std::string(info.param.name); });

// A row clicked stays selected while the window draws again: month moves,
// the panels redrawn, the list scrolled away and back and repainted. A
// double-click then hands that row's entry to the editor.
TEST_F(DayListTest, ASelectedRowStaysSelectedThroughRedrawsAndOpensItsEntry) {
  const std::vector<std::int64_t> ids = fill(2000);
  Form1& form = start(2004y / April / 6d);
  const int row = rowOf(ids[700]);
  ASSERT_GT(row, 0);
  const QString text = grid()->textMatrix(row, 1);
  clickRow(row);
  ASSERT_EQ(grid()->row(), row);
  // A click selects the cell clicked.
  const auto chosen = std::vector<std::pair<int, int>>{{row, 1}};
  ASSERT_EQ(selected(), chosen);

  form.Command1_Click();
  form.Command2_Click();
  form.redrawPanels();
  grid()->verticalScrollBar()->setValue(0);
  grid()->viewport()->repaint();
  grid()->verticalScrollBar()->setValue(grid()->verticalScrollBar()->maximum());
  grid()->viewport()->repaint();
  EXPECT_EQ(grid()->row(), row);
  EXPECT_EQ(selected(), chosen);
  EXPECT_EQ(grid()->textMatrix(row, 1), text);
  EXPECT_EQ(form.listedDate(), 2004y / April / 6d);

  test::doubleClickCell(grid(), row - 1, 1);
  test::flushDeletes();
  ASSERT_NE(form.editor(), nullptr);
  EXPECT_EQ(form.handedEntry(), ids[700]);
  EXPECT_EQ(form.editor()->recordedId(), ids[700]);
}

// Delete on a row deep in a long day asks first; Yes deletes that entry and
// no other, and the list shows the rest with its empty row current.
TEST_F(DayListTest, DeleteOnARowOfALongDayDeletesThatEntryAfterAsking) {
  const std::vector<std::int64_t> ids = fill(2000);
  start(2004y / April / 6d);
  const int row = rowOf(ids[1500]);
  ASSERT_GT(row, 0);
  const QString before = grid()->textMatrix(row - 1, 1);
  const QString after = grid()->textMatrix(row + 1, 1);
  clickRow(row);
  grid()->setFocus();
  ASSERT_EQ(grid()->row(), row);

  messages.answerWith(MessageAnswer::No);
  test::pressKey(Qt::Key_Delete);
  EXPECT_EQ(messages.messages(), QStringList{test::kAskDelete});
  EXPECT_EQ(db.book().entriesOn(kDay).size(), 2000U);
  EXPECT_EQ(grid()->row(), row);

  messages.clear();
  messages.answerWith(MessageAnswer::Yes);
  test::pressKey(Qt::Key_Delete);
  EXPECT_EQ(messages.messages(), QStringList{test::kAskDelete});
  const std::vector<StoredEntry> left = db.book().entriesOn(kDay);
  ASSERT_EQ(left.size(), 1999U);
  EXPECT_TRUE(std::none_of(left.begin(), left.end(),
                           [&](const StoredEntry& e) { return e.id == ids[1500]; }));
  EXPECT_EQ(rowOf(ids[1500]), 0);
  EXPECT_EQ(grid()->rows(), 2001);
  EXPECT_EQ(grid()->textMatrix(row - 1, 1), before);
  EXPECT_EQ(grid()->textMatrix(row, 1), after);
  EXPECT_EQ(grid()->row(), 2000);
  EXPECT_EQ(QApplication::focusWidget(), grid());
}

}  // namespace
}  // namespace hinoteku

#include "toolkit/daypanel.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QToolTip>

#include <tuple>
#include <vector>

#include "toolkit/appsetup.h"

namespace hinoteku {
namespace {

// Three cells in a row, 21 × 15 pixels with a gap of 3, as a month's cells lie.
class DayPanelTest : public ::testing::Test {
 protected:
  DayPanelTest() {
    window_.resize(120, 40);
    panel_ = new DayPanel({QRect(0, 0, 21, 15), QRect(24, 0, 21, 15), QRect(48, 0, 21, 15)},
                          uiFont(12), &window_);
    panel_->setGeometry(10, 10, 69, 15);
    window_.show();
  }

  // The cells clicked while the action ran.
  template <typename Action>
  std::vector<int> clicksDuring(Action action) {
    std::vector<int> got;
    const auto connection =
        QObject::connect(panel_, &DayPanel::clicked, [&got](int i) { got.push_back(i); });
    action();
    QObject::disconnect(connection);
    return got;
  }

  void mouse(QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
    QMouseEvent event(type, QPointF(at), panel_->mapToGlobal(QPointF(at)), button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button),
                      Qt::NoModifier);
    QApplication::sendEvent(panel_, &event);
    accepted_ = event.isAccepted();
  }
  QPoint centre(int i) const { return panel_->cell(i)->geometry().center(); }

  QWidget window_;
  DayPanel* panel_ = nullptr;
  bool accepted_ = false;
};

// A click is a press and a release on the same cell, with the left button;
// the gaps between the cells and the other buttons are left to the window.
TEST_F(DayPanelTest, ReportsAClickOnlyForAPressAndReleaseOnOneCell) {
  const struct {
    const char* what;
    QPoint press, release;
    Qt::MouseButton button;
    std::vector<int> clicked;
  } cases[] = {
      {"on the second cell", centre(1), centre(1), Qt::LeftButton, {1}},
      {"on a cell's last pixel", QPoint(44, 14), QPoint(44, 14), Qt::LeftButton, {1}},
      {"pressed on one, released on another", centre(0), centre(2), Qt::LeftButton, {}},
      {"dragged off into the gap", centre(0), QPoint(22, 7), Qt::LeftButton, {}},
      {"pressed in the gap", QPoint(22, 7), QPoint(22, 7), Qt::LeftButton, {}},
      {"with the right button", centre(2), centre(2), Qt::RightButton, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(clicksDuring([&] {
                mouse(QEvent::MouseButtonPress, c.press, c.button);
                mouse(QEvent::MouseButtonRelease, c.release, c.button);
              }),
              c.clicked);
  }
  // A release alone is no click.
  EXPECT_TRUE(clicksDuring([&] { mouse(QEvent::MouseButtonRelease, centre(0)); }).empty());
  // What falls between the cells goes on to the window.
  mouse(QEvent::MouseButtonPress, QPoint(22, 7));
  EXPECT_FALSE(accepted_);
}

// Each cell is drawn exactly as a centred label with its colours and font
// would draw it, and the frame marks the keyboard's place in its text colour.
TEST_F(DayPanelTest, DrawsEachCellAsALabelWouldAndItsFocusFrame) {
  const QColor fore(255, 0, 0), back(0, 128, 0);
  const QFont bold = uiFont(12, true);
  panel_->cell(0)->setText(QStringLiteral("7"));
  panel_->cell(0)->setColours(fore, back);
  panel_->cell(1)->setText(QStringLiteral("28"));
  panel_->cell(1)->setColours(Qt::blue, Qt::white);
  panel_->cell(1)->setFont(bold);
  panel_->cell(2)->setColours(Qt::black, Qt::yellow);

  for (int i = 0; i < panel_->count(); ++i) {
    SCOPED_TRACE(i);
    const DayCell* cell = panel_->cell(i);
    QLabel label(cell->text());
    label.setAlignment(Qt::AlignCenter);
    label.setAutoFillBackground(true);
    label.setFont(cell->font());
    label.setPalette(cell->palette());
    label.resize(cell->geometry().size());
    EXPECT_EQ(panel_->grab(cell->geometry()).toImage().convertToFormat(QImage::Format_RGB32),
              label.grab().toImage().convertToFormat(QImage::Format_RGB32));
  }

  panel_->cell(0)->setFocusFrame(true);
  const QImage framed = panel_->grab(panel_->cell(0)->geometry()).toImage();
  // A dotted line along each edge, the inside as it was.
  auto dots = [&](QPoint from, QPoint step, int n) {
    int count = 0;
    for (int i = 0; i < n; ++i) count += framed.pixelColor(from + i * step) == fore;
    return count;
  };
  for (const auto& [from, step, n] : {std::tuple{QPoint(0, 0), QPoint(1, 0), 21},
                                      std::tuple{QPoint(0, 14), QPoint(1, 0), 21},
                                      std::tuple{QPoint(0, 0), QPoint(0, 1), 15},
                                      std::tuple{QPoint(20, 0), QPoint(0, 1), 15}}) {
    EXPECT_GE(dots(from, step, n), n / 4) << from.x() << "," << from.y();
    EXPECT_LT(dots(from, step, n), n) << "not a solid line";
  }
  EXPECT_EQ(framed.pixelColor(1, 1), back);
  panel_->cell(0)->setFocusFrame(false);
  EXPECT_EQ(panel_->grab(panel_->cell(0)->geometry()).toImage().pixelColor(0, 0), back);
}

// Screen readers find the cells as labels inside the panel, with their
// names (their captions where they have none), places and tooltips.
TEST_F(DayPanelTest, ShowsItsCellsToScreenReadersAsLabels) {
  panel_->cell(0)->setText(QStringLiteral("11"));
  panel_->cell(0)->setAccessibleName(QStringLiteral("2027年1月11日 月曜日 祝日 成人の日"));
  panel_->cell(0)->setToolTip(QStringLiteral("成人の日"));
  panel_->cell(1)->setText(QStringLiteral("12"));

  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(panel_);
  ASSERT_NE(iface, nullptr);
  ASSERT_EQ(iface->childCount(), 3);
  QAccessibleInterface* first = iface->child(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->role(), QAccessible::StaticText);
  EXPECT_EQ(first->text(QAccessible::Name), QStringLiteral("2027年1月11日 月曜日 祝日 成人の日"));
  EXPECT_EQ(first->text(QAccessible::Description), QStringLiteral("成人の日"));
  EXPECT_EQ(iface->child(1)->text(QAccessible::Name), QStringLiteral("12"));
  EXPECT_EQ(iface->child(2)->text(QAccessible::Name), QString());
  EXPECT_EQ(first->parent(), iface);
  EXPECT_EQ(iface->child(0), first) << "one interface per cell, kept";
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    QAccessibleInterface* child = iface->child(i);
    EXPECT_EQ(iface->indexOfChild(child), i);
    const QRect global(panel_->mapToGlobal(panel_->cell(i)->geometry().topLeft()),
                       panel_->cell(i)->geometry().size());
    EXPECT_EQ(child->rect(), global);
    EXPECT_EQ(iface->childAt(global.center().x(), global.center().y()), child);
  }
  const QPoint gap = panel_->mapToGlobal(QPoint(22, 7));
  EXPECT_EQ(iface->childAt(gap.x(), gap.y()), nullptr);

  // The panel goes, and its cells with it.
  delete panel_;
  panel_ = nullptr;
}

TEST_F(DayPanelTest, ShowsTheTooltipOfTheCellUnderThePointer) {
  panel_->cell(1)->setToolTip(QStringLiteral("成人の日"));
  // A tooltip once shown fades out late, so the cells without one come first.
  for (const auto& [at, shown] : {std::pair{centre(0), false}, std::pair{QPoint(22, 7), false},
                                  std::pair{centre(1), true}}) {
    QHelpEvent help(QEvent::ToolTip, at, panel_->mapToGlobal(at));
    QApplication::sendEvent(panel_, &help);
    EXPECT_EQ(QToolTip::isVisible() && QToolTip::text() == QStringLiteral("成人の日"), shown)
        << at.x() << "," << at.y();
  }
  QToolTip::hideText();
}

}  // namespace
}  // namespace hinoteku

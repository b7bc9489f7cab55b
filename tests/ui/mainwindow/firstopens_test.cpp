#include <QApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "mainwindow/firstopens.h"
#include "mainwindow/form1.h"
#include "support/testdb.h"
#include "support/widgets/editorfixture.h"
#include "support/widgets/keys.h"
#include "support/widgets/messagerecorder.h"

// What the main window prepares while idle for the first open of the editor
// and the colour chooser: built unseen, thrown away, and nothing of it left
// as a window, shown or hidden.
namespace hinoteku {
namespace {

using namespace std::chrono;
using namespace test;

// Counts every window shown while it lives, the main window's aside.
class ShownWindows : public QObject {
 public:
  explicit ShownWindows(QWidget* except) : except_(except) { qApp->installEventFilter(this); }
  ~ShownWindows() override { qApp->removeEventFilter(this); }
  int count() const { return count_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow() && watched != except_) {
      ++count_;
    }
    return false;
  }

 private:
  QWidget* except_;
  int count_ = 0;
};

class FirstOpensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form_ = std::make_unique<Form1>(tdb_.book(), [] { return 2004y / April / 6d; });
    form_->load();
    ASSERT_TRUE(showActive(form_.get()));
  }
  void TearDown() override {
    flushDeletes();
    form_.reset();
    flushDeletes();
  }

  TestDb tdb_;
  std::unique_ptr<Form1> form_;
};

TEST_F(FirstOpensTest, BuildsUnseenAndLeavesNoWindowBehind) {
  tdb_.insert("20040406", "1000", "1100", "会議");
  const QWidgetList before = QApplication::topLevelWidgets();
  MessageRecorder messages;
  ShownWindows shown(form_.get());
  bool done = false;
  prepareFirstOpens(*form_, 0ms, [&done] { done = true; });
  QDeadlineTimer deadline(60000);
  while (!done && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 50);
  ASSERT_TRUE(done);
  flushDeletes();

  EXPECT_EQ(shown.count(), 0);
  EXPECT_TRUE(messages.messages().isEmpty());
  for (QWidget* w : QApplication::topLevelWidgets()) {
    EXPECT_TRUE(before.contains(w)) << "left behind: " << w->metaObject()->className();
  }
  // The window goes on as before: a day is listed.
  form_->Label1_Click(form_->lastSelection().value_or(Form1::kRelistListed));
  EXPECT_EQ(form_->listedDate(), 2004y / April / 6d);
}

TEST_F(FirstOpensTest, StopsWhenTheWindowGoesFirst) {
  bool done = false;
  prepareFirstOpens(*form_, 0ms, [&done] { done = true; });
  form_.reset();
  // Long enough for every step to have run, had the window stayed.
  QDeadlineTimer deadline(2000);
  while (!deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_FALSE(done);
}

}  // namespace
}  // namespace hinoteku

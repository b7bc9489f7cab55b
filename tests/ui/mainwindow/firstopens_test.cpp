#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "editor/form2.h"
#include "mainwindow/firstopens.h"
#include "mainwindow/form1.h"
#include "settings/form3.h"
#include "toolkit/fieldlock.h"
#include "toolkit/flexgrid.h"
#include "support/widgets/gestures.h"
#include "support/testdb.h"
#include "support/widgets/editorfixture.h"
#include "support/widgets/keys.h"
#include "support/widgets/messagerecorder.h"

// What the main window prepares while idle for the first open of the editor,
// 設定 and its colour chooser: built unseen, never shown, and opened as a
// window built at the click would have opened.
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

// What a person and a screen reader can tell of an editor: its fields, its
// lists, which of them take a change or the keyboard, its buttons and where
// the keyboard starts.
std::string stateOf(Form2& e) {
  QString out;
  auto field = [&](const QString& name, QWidget* w) {
    out += name + QStringLiteral(" locked=") + QString::number(isFieldLocked(w)) +
           QStringLiteral(" focus=") + QString::number(int(w->focusPolicy())) +
           QStringLiteral(" enabled=") + QString::number(w->isEnabled()) +
           QStringLiteral(" desc=") + w->accessibleDescription() +
           QStringLiteral(" keyboard=") + QString::number(e.focusWidget() == w) + QStringLiteral("\n");
  };
  auto list = [&](const QString& name, QComboBox* c) {
    QStringList items;
    for (int i = 0; i < c->count(); ++i) items << c->itemText(i);
    out += name + QStringLiteral(" [") + c->currentText() + QStringLiteral("] ") +
           items.join(QLatin1Char(',')) + QStringLiteral("\n");
    field(name, c);
  };
  for (std::size_t i = 0; i < e.Combo1.size(); ++i) list(QStringLiteral("Combo1_%1").arg(i), e.Combo1[i]);
  for (std::size_t i = 0; i < e.Combo2.size(); ++i) list(QStringLiteral("Combo2_%1").arg(i), e.Combo2[i]);
  for (std::size_t i = 0; i < e.Option1.size(); ++i) {
    out += QStringLiteral("Option1_%1 checked=%2 colour=%3\n")
               .arg(i)
               .arg(e.Option1[i]->isChecked())
               .arg(e.Label5[i]->palette().color(QPalette::WindowText).name());
    field(QStringLiteral("Option1_%1").arg(i), e.Option1[i]);
  }
  out += QStringLiteral("Text1 ") + e.Text1->text() + QStringLiteral(" readOnly=") +
         QString::number(e.Text1->isReadOnly()) + QStringLiteral("\n");
  field(QStringLiteral("Text1"), e.Text1);
  out += QStringLiteral("RichTextBox1 ") + e.RichTextBox1->toPlainText() +
         QStringLiteral(" readOnly=") + QString::number(e.RichTextBox1->isReadOnly()) +
         QStringLiteral("\n");
  field(QStringLiteral("RichTextBox1"), e.RichTextBox1);
  for (QPushButton* b : {e.Command1, e.Command2, e.Command3, e.Command4}) {
    out += b->text() + QStringLiteral(" shown=") + QString::number(b->isVisibleTo(&e)) +
           QStringLiteral(" default=") + QString::number(b->isDefault()) + QStringLiteral("\n");
    field(b->text(), b);
  }
  out += QStringLiteral("note shown=") + QString::number(e.partialNote->isVisibleTo(&e)) +
         QStringLiteral(" id=") + QString::number(e.recordedId().value_or(-1)) +
         QStringLiteral(" title=") + e.windowTitle() + QStringLiteral(" size=%1x%2\n")
                                                           .arg(e.width())
                                                           .arg(e.height());
  return out.toStdString();
}

std::string stateOf(Form3& s) {
  QString out;
  for (std::size_t i = 0; i < s.Label1.size(); ++i) {
    out += QStringLiteral("swatch %1 %2 %3\n")
               .arg(i)
               .arg(s.Label1[i]->palette().color(QPalette::WindowText).name())
               .arg(QString::fromStdString(s.swatches()[i].text()));
  }
  for (QCheckBox* c : s.Check1) out += QStringLiteral("none=%1\n").arg(c->isChecked());
  return out.toStdString();
}

class FirstOpensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form_ = std::make_unique<Form1>(tdb_.book(), [this] { return today_; });
    form_->load();
    ASSERT_TRUE(showActive(form_.get()));
  }
  void TearDown() override {
    flushDeletes();
    form_.reset();
    flushDeletes();
  }

  // Runs the preparation to its end.
  void prepare() {
    bool done = false;
    prepareFirstOpens(*form_, 0ms, [&done] { done = true; });
    QDeadlineTimer deadline(60000);
    while (!done && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(done);
    flushDeletes();
  }

  // The windows that were not there before, each as its class's name.
  std::vector<std::string> added(const QWidgetList& before) {
    std::vector<std::string> out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (!before.contains(w)) out.emplace_back(w->metaObject()->className());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::chrono::year_month_day today_ = 2004y / April / 6d;
  TestDb tdb_;
  std::unique_ptr<Form1> form_;
};

TEST_F(FirstOpensTest, BuildsUnseenAndKeepsOnlyWhatTheFirstOpensUse) {
  tdb_.insert("20040406", "1000", "1100", "会議");
  QWidget* focused = QApplication::focusWidget();
  const QWidgetList before = QApplication::topLevelWidgets();
  MessageRecorder messages;
  ShownWindows shown(form_.get());
  ASSERT_NO_FATAL_FAILURE(prepare());

  EXPECT_EQ(shown.count(), 0);
  EXPECT_TRUE(messages.messages().isEmpty());
  EXPECT_EQ(QApplication::focusWidget(), focused);
  // The editor and 設定 with its chooser, all hidden; the other editor drawn
  // on the way is gone.
  EXPECT_EQ(added(before), (std::vector<std::string>{"QColorDialog", "hinoteku::Form2",
                                                     "hinoteku::Form3"}));
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!before.contains(w)) {
      EXPECT_FALSE(w->isVisible()) << w->metaObject()->className();
      // No window on the screen's side yet: nothing more for a screen reader.
      EXPECT_EQ(w->windowHandle(), nullptr) << w->metaObject()->className();
    }
  }
  // The window goes on as before: a day is listed.
  form_->Label1_Click(form_->lastSelection().value_or(Form1::kRelistListed));
  EXPECT_EQ(form_->listedDate(), 2004y / April / 6d);

  // Closed with the main window, unused.
  form_.reset();
  flushDeletes();
  EXPECT_TRUE(added(before).empty());
}

TEST_F(FirstOpensTest, TheEditorBuiltAheadOpensAsOneBuiltAtTheClick) {
  // A stored entry, in another colour and with notes, opens locked; the empty
  // row opens a new entry on the listed day.
  tdb_.setSetting("chcl3", "16711680");
  const std::int64_t id = tdb_.insert("20040406", "0930", "1100", "会議", "3", "三階");
  form_->Label1_Click(Form1::kRelistListed);
  const QWidgetList beforePreparing = QApplication::topLevelWidgets();
  ASSERT_NO_FATAL_FAILURE(prepare());
  const QWidgetList before = QApplication::topLevelWidgets();
  QPointer<QWidget> ahead;
  for (QWidget* w : before) {
    if (!beforePreparing.contains(w) && qobject_cast<Form2*>(w) != nullptr) ahead = w;
  }
  ASSERT_NE(ahead, nullptr);

  struct Case {
    int row;
    std::optional<std::int64_t> id;
  };
  for (const Case& c : {Case{1, id}, Case{2, std::nullopt}}) {
    SCOPED_TRACE(c.row);
    test::doubleClickCell(form_->MSFlexGrid1, c.row - 1, 0);
    QPointer<Form2> opened = form_->editor();
    ASSERT_NE(opened, nullptr);
    // The first open is the editor built ahead; it is gone after its close.
    if (c.row == 1) {
      EXPECT_EQ(opened.data(), ahead.data());
    } else {
      EXPECT_TRUE(ahead.isNull());
    }
    EXPECT_TRUE(opened->isVisible());
    EXPECT_EQ(opened->recordedId(), c.id);
    Form2 fresh(tdb_.book(), EditorRequest{c.id, today_, today_, tdb_.book().textColours()});
    EXPECT_EQ(stateOf(*opened), stateOf(fresh));
    opened->Command3->click();
    flushDeletes();
    EXPECT_TRUE(opened.isNull());
  }
  // The second open built its own: the one built ahead serves once.
  EXPECT_EQ(added(before), std::vector<std::string>{});
}

TEST_F(FirstOpensTest, AnEditorBuiltAheadForAnotherYearIsNotUsed) {
  ASSERT_NO_FATAL_FAILURE(prepare());
  today_ = 2005y / January / 1d;
  test::doubleClickCell(form_->MSFlexGrid1, form_->MSFlexGrid1->rows() - 2, 0);
  Form2* opened = form_->editor();
  ASSERT_NE(opened, nullptr);
  // Its year lists run around the new year, as a new editor's do.
  EXPECT_EQ(opened->listsYear(), 2005y);
  EXPECT_EQ(opened->Combo1[0]->itemText(0), QStringLiteral("2000"));
  EXPECT_EQ(opened->Combo1[0]->itemText(opened->Combo1[0]->count() - 1), QStringLiteral("2015"));
  opened->Command3->click();
}

TEST_F(FirstOpensTest, SettingsBuiltAheadShowTheColoursStoredWhenItOpens) {
  ASSERT_NO_FATAL_FAILURE(prepare());
  // Stored after it was built: it reads them as it opens.
  tdb_.setSetting("chcl1", "255");
  tdb_.setSetting("chcl7", "65280");
  form_->Command3->click();
  QPointer<Form3> opened = form_->settingsWindow();
  ASSERT_NE(opened, nullptr);
  EXPECT_TRUE(opened->isVisible());
  EXPECT_FALSE(form_->isEnabled());
  Form3 fresh(tdb_.book());
  EXPECT_EQ(stateOf(*opened), stateOf(fresh));
  // Its chooser was built with it.
  EXPECT_NE(opened->CommonDialog1, nullptr);
  opened->close();
  flushDeletes();
  EXPECT_TRUE(opened.isNull());
  EXPECT_TRUE(form_->isEnabled());
}

TEST_F(FirstOpensTest, WaitsWhileAnotherWindowShowsAndBuildsNothingForAnOpenThatCameFirst) {
  const QWidgetList before = QApplication::topLevelWidgets();
  test::doubleClickCell(form_->MSFlexGrid1, form_->MSFlexGrid1->rows() - 2, 0);
  QPointer<Form2> opened = form_->editor();
  ASSERT_NE(opened, nullptr);
  bool done = false;
  prepareFirstOpens(*form_, 0ms, [&done] { done = true; });
  QDeadlineTimer deadline(1500);
  while (!deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_FALSE(done) << "while the editor shows";
  EXPECT_EQ(added(before), std::vector<std::string>{"hinoteku::Form2"});

  opened->Command3->click();
  deadline.setRemainingTime(60000);
  while (!done && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 50);
  ASSERT_TRUE(done);
  flushDeletes();
  // The editor's first open is past: only 設定 and its chooser are kept.
  EXPECT_EQ(added(before), (std::vector<std::string>{"QColorDialog", "hinoteku::Form3"}));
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

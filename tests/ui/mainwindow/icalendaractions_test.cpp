/*
 * Checks iCalendar import and export at two levels: the plain helpers and file dialogs by
 * themselves, and whole runs through a Form1 over a test database. For the whole runs, a fixture
 * puts its own answers in place of the range and file questions, so a test fills in the answers
 * first, then picks a menu entry by its text. The outcome is read from the database rows, the
 * recorded messages and a temporary folder. Messages pile up until they are cleared, so a test
 * with several runs clears them in between. The last tests make the work long enough to be
 * cancelled halfway.
 */
#include "mainwindow/icalendaractions.h"

#include <functional>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "ical/exportsummary.h"
#include "ical/importresult.h"
#include "mainwindow/form1.h"
#include "support/files.h"
#include "support/testdb.h"
#include "support/widgets/keys.h"
#include "support/widgets/messagerecorder.h"
#include "toolkit/daypanel.h"
#include "toolkit/flexgrid.h"

namespace hinoteku {
namespace {

using namespace std::chrono;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The macro has to expand to a quoted literal, because it is joined to "/ical/" by the compiler.
// The closing slash lets file names be appended directly.
const QString kData = QStringLiteral(HINOTEKU_TEST_DATA "/ical/");
// choose() compares whole strings, so the mnemonic in brackets and the single ellipsis character
// have to match the menu exactly.
const QString kExport = QStringLiteral("iCalendar 形式で書き出す(&E)…");
const QString kImport = QStringLiteral("iCalendar ファイルを読み込む(&I)…");

// The range runs on to the end of the month after the given one, so the cases sit where that month
// is hard to work out: December 2024 has to end on 31 January 2025, and January ends on 29
// February in 2024 but on the 28th in 2023.
TEST(ICalendarActionsLogic, ShownMonthsRunFromTheFirstDayLeftToTheLastDayRight) {
  const struct {
    const char* name;
    year_month left;
    ExportRange range;
  } cases[] = {
      {"within a year", 2024y / June, {2024y / June / 1d, 2024y / July / 31d}},
      {"over a year end", 2024y / December, {2024y / December / 1d, 2025y / January / 31d}},
      {"to a leap February", 2024y / January, {2024y / January / 1d, 2024y / February / 29d}},
      {"to a common February", 2023y / January, {2023y / January / 1d, 2023y / February / 28d}},
  };
  for (const auto& c : cases) EXPECT_EQ(shownMonths(c.left), c.range) << c.name;
  // A one-digit month and day are padded with zeros, so 5 March gives 0305.
  EXPECT_EQ(suggestedExportName(2024y / March / 5d), QStringLiteral("hinoteku-20240305.ics"));
}

TEST(ICalendarActionsLogic, ADropIsTakenOnlyAsOneLocalCalendarFile) {
  const auto local = [](const char* path) { return QUrl::fromLocalFile(QString::fromUtf8(path)); };
  const struct {
    const char* name;
    QList<QUrl> urls;
    std::optional<QString> file;
  } cases[] = {
      {"an .ics file", {local("/tmp/予定.ics")}, QStringLiteral("/tmp/予定.ics")},
      {"capital letters", {local("/tmp/A.ICS")}, QStringLiteral("/tmp/A.ICS")},
      {"another kind of file", {local("/tmp/a.txt")}, std::nullopt},
      {"a name that only contains .ics", {local("/tmp/a.ics.txt")}, std::nullopt},
      {"two files", {local("/tmp/a.ics"), local("/tmp/b.ics")}, std::nullopt},
      {"a web address", {QUrl(QStringLiteral("https://example.org/a.ics"))}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(droppedCalendar(c.urls), c.file) << c.name;
}

// The main window on 10 June 2024, its iCalendar actions answered by the test.
class ICalendarWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(files_.isValid());
    // Written before the form is built and loaded, so the colour is in place whenever the form
    // looks it up. The import test needs it to tell a day with entries from an empty one.
    db_.setSetting("chcl6", "65280");  // days with entries: green
    // The fixed date keeps today's list and the suggested file name the same on whatever day the
    // tests run.
    form_ = std::make_unique<Form1>(db_.book(), [] { return 2024y / June / 10d; });
    form_->load();
    // The form owns this object; the pointer is good only until TearDown() resets the form.
    actions_ = form_->findChild<ICalendarActions*>();
    ASSERT_NE(actions_, nullptr);
    ICalendarChoosers answers;
    // Each answer notes what it was offered and reads its field at the moment of the call, so a
    // test can change the fields between two runs without setting the choosers again.
    answers.range = [this](QWidget*, const ExportRange& shown) {
      offered_ = shown;
      return range_;
    };
    // A file field that is still unset plays the part of a cancelled dialog.
    answers.exportFile = [this](QWidget*, const QString& suggested) {
      suggested_ = suggested;
      return exportFile_;
    };
    answers.importFile = [this](QWidget*, const QString& folder) {
      importFolder_ = folder;
      return importFile_;
    };
    actions_->setChoosers(answers);
  }

  void TearDown() override {
    // The form goes while the database and the message recorder still exist. Objects handed to
    // deleteLater() would otherwise wait for an event loop that no longer runs, so they are
    // deleted here too.
    form_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Right-clicks the middle of a widget and returns the menu that opened.
  QMenu* rightClick(QWidget* widget) { return rightClick(widget, widget->rect().center()); }
  // The event for a day cell goes to the panel that holds it, at the cell's centre in the panel's
  // coordinates.
  QMenu* rightClick(DayCell* cell) { return rightClick(cell->panel(), cell->geometry().center()); }
  QMenu* rightClick(QWidget* widget, QPoint at) {
    // The event carries both positions, as a real click would: local for the widget, global for
    // placing the menu.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &event);
    QMenu* menu = nullptr;
    // The menu is found by being visible, not by being returned from anywhere. An earlier menu
    // therefore has to be closed first, or it could be taken for the new one. The result is null
    // if nothing opened.
    for (QMenu* m : form_->findChildren<QMenu*>()) {
      if (m->isVisible()) menu = m;
    }
    return menu;
  }

  static QStringList texts(const QMenu* menu) {
    QStringList list;
    for (const QAction* a : menu->actions()) list << a->text();
    return list;
  }

  // Chooses an entry of the right-click menu on the list.
  void choose(const QString& text) {
    // A failed ASSERT leaves only this helper; the test that called it goes on and fails on its
    // own checks.
    QMenu* menu = rightClick(form_->MSFlexGrid1->viewport());
    ASSERT_NE(menu, nullptr);
    for (QAction* a : menu->actions()) {
      if (a->text() == text) {
        // The menu is closed before the action runs, so it is not left open over the work.
        // trigger() calls directly connected slots before it returns, and the tests check results
        // straight after choose(). The loop ends here so that the menu is not touched again.
        menu->close();
        a->trigger();
        return;
      }
    }
    FAIL() << "no entry " << text.toStdString();
  }

  int cellOf(const QString& caption) const {
    // Only the first 42 cells are searched and the first match wins. The callers use the result as
    // an index, so the caption has to be one that is shown there.
    for (int i = 0; i < 42; ++i) {
      if (form_->Label1[i]->text() == caption) return i;
    }
    return -1;
  }
  QColor back(const QString& day) const {
    return form_->Label1[cellOf(day)]->palette().color(QPalette::Window);
  }
  QStringList listed() const {
    QStringList rows;
    // Row 0 is left out. An entry comes out as "09:15～10:30|朝会" and an empty row as "|".
    for (int r = 1; r < form_->MSFlexGrid1->rows(); ++r) {
      rows << form_->MSFlexGrid1->textMatrix(r, 0) + "|" + form_->MSFlexGrid1->textMatrix(r, 1);
    }
    return rows;
  }
  QString file(const char* name) const { return files_.filePath(QString::fromUtf8(name)); }

  // Members are destroyed in reverse order, so the form, declared later, would go before the
  // database it works on even without TearDown().
  test::TestDb db_;
  test::MessageRecorder messages_;
  QTemporaryDir files_;
  std::unique_ptr<Form1> form_;
  ICalendarActions* actions_ = nullptr;
  // Holds a value from the start, so an export gets past the range question unless a test sets
  // nullopt.
  std::optional<ExportRange> range_ = ExportRange{};
  std::optional<ExportRange> offered_;
  QString exportFile_, importFile_, suggested_, importFolder_;
};

TEST_F(ICalendarWindow, RightClickOnAPanelOrTheListOffersUndoSearchSyncExportAndImport) {
  // Kept as functions because each menu may open only when its turn comes, after the one before
  // has closed.
  const std::vector<std::function<QMenu*()>> places = {
      [&] { return rightClick(form_->Label1[cellOf("12")]); },
      [&] { return rightClick(form_->Label1[60]); },
      [&] { return rightClick(form_->Label3[1]); },
      [&] { return rightClick(form_->MSFlexGrid1->viewport()); }};
  for (size_t i = 0; i < places.size(); ++i) {
    QMenu* menu = places[i]();
    ASSERT_NE(menu, nullptr) << "place " << i;
    // A separator has no text.
    EXPECT_THAT(texts(menu), ElementsAre(QStringLiteral("元に戻す"), QStringLiteral("やり直す"),
                                         QString(), QStringLiteral("検索…"), QString(),
                                         QStringLiteral("同期…"), QStringLiteral("同期の設定…"),
                                         QString(), kExport, kImport));
    menu->close();
    // No event loop runs between two places, so whatever closing the menu left for later deletion
    // is cleared here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  EXPECT_THAT(messages_.messages(), IsEmpty());
}

// Without a mouse: Shift+F10 and the menu key open the same menu over the
// control with the keyboard, its first item chosen for the arrows and Enter.
// A right-click chooses nothing, as before.
TEST_F(ICalendarWindow, ShiftF10AndTheMenuKeyOpenTheMenuOnItsFirstItem) {
  // Qt reports a focus widget only while one of its windows is active; without this the focus
  // checks below would see null.
  ASSERT_TRUE(test::showActive(form_.get()));
  auto openMenu = [&](bool shiftF10) -> QMenu* {
    if (shiftF10) {
      // The window's action for the key, as the shortcut map triggers it.
      QAction* key = nullptr;
      for (QAction* a : form_->actions()) {
        if (a->shortcut() == QKeySequence(Qt::SHIFT | Qt::Key_F10)) key = a;
      }
      if (key == nullptr) return nullptr;
      // With the window context the key works whichever control inside the window has the
      // keyboard.
      EXPECT_EQ(key->shortcutContext(), Qt::WindowShortcut);
      key->trigger();
    } else {
      // The menu key reaches the control with the keyboard as a menu request.
      QWidget* focus = QApplication::focusWidget();
      // The local position is empty and the global one is wherever the mouse happens to be, so
      // neither says where the control is. The geometry check below proves that the menu opens
      // over the control all the same.
      QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(), QCursor::pos());
      QApplication::sendEvent(focus, &event);
    }
    QApplication::processEvents();
    for (QMenu* m : form_->findChildren<QMenu*>()) {
      if (m->isVisible()) return m;
    }
    return nullptr;
  };
  // The cast gives both items of the braced list the same type, which the loop needs. With two
  // ways of opening, this makes four runs.
  for (QWidget* place : {form_->calendar(), static_cast<QWidget*>(form_->MSFlexGrid1)}) {
    for (bool shiftF10 : {true, false}) {
      SCOPED_TRACE(std::string(place->objectName().toStdString()) + (shiftF10 ? " Shift+F10" : " menu key"));
      place->setFocus();
      ASSERT_EQ(QApplication::focusWidget(), place);
      QMenu* menu = openMenu(shiftF10);
      ASSERT_NE(menu, nullptr);
      EXPECT_THAT(texts(menu), ElementsAre(QStringLiteral("元に戻す"), QStringLiteral("やり直す"),
                                           QString(), QStringLiteral("検索…"), QString(),
                                           QStringLiteral("同期…"), QStringLiteral("同期の設定…"),
                                           QString(), kExport, kImport));
      // Nothing to undo or redo yet: the first item that can be chosen.
      ASSERT_NE(menu->activeAction(), nullptr);
      EXPECT_EQ(menu->activeAction()->text(), QStringLiteral("検索…"));
      // The control's centre has to lie inside the menu, which ties the menu to the control and
      // not to the mouse.
      EXPECT_TRUE(menu->geometry().contains(place->mapToGlobal(place->rect().center())));
      menu->close();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  QMenu* clicked = rightClick(form_->MSFlexGrid1->viewport());
  ASSERT_NE(clicked, nullptr);
  EXPECT_EQ(clicked->activeAction(), nullptr);
  clicked->close();
  EXPECT_THAT(messages_.messages(), IsEmpty());
}

TEST_F(ICalendarWindow, ImportFromTheMenuAddsTheRowsRedrawsAndSaysWhatHappened) {
  // Taken before the import as the colour of a day without entries. Afterwards the 10th has to
  // differ from it and the 11th has to match it still.
  const QColor plain = back("10");
  importFile_ = kData + "floating.ics";
  choose(kImport);
  EXPECT_THAT(db_.rows(), ElementsAre("20240610 0915 1030 朝会 議題は\n二つ 1"));
  // Today's list and its day in the panel show the new entry.
  EXPECT_THAT(listed(), ElementsAre(QStringLiteral("09:15～10:30|朝会"), QStringLiteral("|")));
  EXPECT_NE(back("10"), plain);
  EXPECT_EQ(back("11"), plain);
  EXPECT_THAT(messages_.messages(), ElementsAre(QStringLiteral("1 件の予定を追加しました。")));

  // A second import finds it there.
  messages_.clear();
  // The same file again: the entry is recognised, the row count stays at one, and the message
  // counts it as already registered.
  choose(kImport);
  EXPECT_EQ(db_.rows().size(), 1u);
  ASSERT_EQ(messages_.messages().size(), 1);
  EXPECT_THAT(messages_.messages()[0].toStdString(),
              HasSubstr("1 件はすでに登録されていたため、追加しませんでした。"));
}

TEST_F(ICalendarWindow, ChoosingNoFileDoesNothing) {
  choose(kImport);
  // The range is asked for before the file. When it is cancelled the file chooser is not called,
  // so suggested_ keeps its initial empty state; the next export gets a range and stops at the
  // file instead.
  range_ = std::nullopt;
  choose(kExport);
  EXPECT_TRUE(suggested_.isEmpty()) << "a cancelled range asks for no file";
  range_ = ExportRange{};
  choose(kExport);
  EXPECT_THAT(db_.rows(), IsEmpty());
  EXPECT_THAT(messages_.messages(), IsEmpty());
  EXPECT_THAT(test::namesIn(files_.path().toStdString()), IsEmpty());
}

TEST_F(ICalendarWindow, ADroppedCalendarFileIsImported) {
  QMimeData calendar;
  calendar.setUrls({QUrl::fromLocalFile(kData + "weekly.ics")});
  QMimeData text;
  text.setUrls({QUrl::fromLocalFile(kData + "../holidays_jp_1970_2050.txt")});
  const QPoint at(form_->width() / 2, form_->height() / 2);
  // The same position with two kinds of data, so only the data can make the difference: the text
  // file is refused, the calendar taken.
  for (const auto& [data, accepted] : {std::pair{&text, false}, std::pair{&calendar, true}}) {
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::NoButton, Qt::NoModifier);
    // Starts out refused, so an accepted event can only be the window's own doing.
    enter.setAccepted(false);
    QApplication::sendEvent(form_.get(), &enter);
    EXPECT_EQ(enter.isAccepted(), accepted);
  }
  QDropEvent drop(QPointF(at), Qt::CopyAction, &calendar, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(form_.get(), &drop);
  EXPECT_TRUE(drop.isAccepted());
  // The import runs once the drop has ended.
  EXPECT_THAT(db_.rows(), IsEmpty());
  // The import waits in the event queue. This one call runs it to its end, message included, as
  // the next two checks rely on.
  QCoreApplication::processEvents();
  EXPECT_EQ(db_.rows().size(), 4u);
  EXPECT_THAT(messages_.messages(), ElementsAre(QStringLiteral("4 件の予定を追加しました。")));
  // Qt gives a drop to the nearest widget that takes drops: over the list
  // and the panels, that is the window.
  EXPECT_FALSE(form_->MSFlexGrid1->viewport()->acceptDrops());
  EXPECT_FALSE(form_->MSFlexGrid1->acceptDrops());
  EXPECT_FALSE(form_->Label1[10]->panel()->acceptDrops());
}

TEST_F(ICalendarWindow, AFileThatIsNoCalendarWritesNothingAndIsNamed) {
  db_.insert("20240610", "0900", "1000", "朝会");
  // Holds one entry, so "nothing written" also means that an existing row was left alone.
  const auto before = db_.rows();
  struct Case {
    const char* name;
    std::string bytes;
    const char* why;
  };
  // The binary case gives its length, 10, because its last two bytes are zero; built without a
  // length, the string would stop after 8.
  for (const Case& c : {Case{"cut.ics", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nDTSTART:2024",
                             "途中で切れています"},
                        Case{"binary.ics", std::string("\x89PNG\r\n\x1a\n\0\0", 10), "バイナリ"},
                        Case{"letter.ics", "Dear friend,\n", "iCalendar 形式のファイルではありません"}}) {
    messages_.clear();
    importFile_ = file(c.name);
    test::writeBytes(importFile_.toStdString(), c.bytes);
    choose(kImport);
    EXPECT_EQ(db_.rows(), before) << c.name;
    ASSERT_EQ(messages_.messages().size(), 1) << c.name;
    const std::string said = messages_.messages()[0].toStdString();
    EXPECT_THAT(said, HasSubstr("ファイル「" + importFile_.toStdString() + "」")) << c.name;
    EXPECT_THAT(said, HasSubstr(c.why)) << c.name;
    EXPECT_THAT(said, HasSubstr("何も書き込んでいません。")) << c.name;
  }
  messages_.clear();
  // This file is never created, so the failure comes from opening it and not from its contents;
  // the message still has to name it.
  importFile_ = file("none.ics");
  choose(kImport);
  EXPECT_EQ(db_.rows(), before);
  ASSERT_EQ(messages_.messages().size(), 1);
  EXPECT_THAT(messages_.messages()[0].toStdString(), HasSubstr("none.ics"));
}

TEST_F(ICalendarWindow, ExportOfTheShownMonthsIsFoundAlreadyThereByAReimport) {
  // The three rows test the edges of 1 June to 31 July: the first day, the last day, and 1 August,
  // one day too late. The first also runs from 0000 to 2400, which has to come out as a date
  // without a time.
  db_.insert("20240601", "0000", "2400", "出張", "2");
  db_.insert("20240731", "1000", "1130", "会議", "3", "資料");
  db_.insert("20240801", "1000", "1100", "翌月");
  const auto before = db_.rows();
  range_ = shownMonths(2024y / June);
  exportFile_ = file("out.ics");
  choose(kExport);
  // The range offered to the user is the shown months, whatever the answer then is.
  EXPECT_EQ(offered_, shownMonths(2024y / June));
  EXPECT_EQ(QFileInfo(suggested_).fileName(), QStringLiteral("hinoteku-20240610.ics"));
  ASSERT_EQ(messages_.messages().size(), 1);
  EXPECT_EQ(messages_.messages()[0],
            QStringLiteral("2 件の予定を書き出しました。\nファイル「") + exportFile_ + "」");
  // Only the finished file is there.
  EXPECT_EQ(test::namesIn(files_.path().toStdString()), (std::set<std::string>{"out.ics"}));
  const std::string text = test::bytesOf(exportFile_.toStdString());
  EXPECT_THAT(text, HasSubstr("DTSTART;VALUE=DATE:20240601"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("20240801")));

  messages_.clear();
  importFile_ = exportFile_;
  choose(kImport);
  // All three rows are unchanged: the two exported ones are recognised as present, and the August
  // one was never in the file.
  EXPECT_EQ(db_.rows(), before);
  ASSERT_EQ(messages_.messages().size(), 1);
  EXPECT_THAT(messages_.messages()[0].toStdString(),
              HasSubstr("2 件はすでに登録されていたため、追加しませんでした。"));
}

TEST_F(ICalendarWindow, AnExportThatCannotBeWrittenSaysWhereAndLeavesNothing) {
  // The missing part is the folder, not the file. The check at the end also shows that the export
  // did not create that folder.
  exportFile_ = file("no-such-dir/out.ics");
  choose(kExport);
  ASSERT_EQ(messages_.messages().size(), 1);
  EXPECT_THAT(messages_.messages()[0].toStdString(),
              HasSubstr("ファイル「" + exportFile_.toStdString() +
                        "」に書き込めません（ファイルまたはフォルダーがありません）。"));
  EXPECT_THAT(test::namesIn(files_.path().toStdString()), IsEmpty());
}

TEST_F(ICalendarWindow, AFolderChosenForImportIsCalledAFolder) {
  importFile_ = files_.path();
  choose(kImport);
  ASSERT_EQ(messages_.messages().size(), 1);
  EXPECT_THAT(messages_.messages()[0].toStdString(),
              HasSubstr("ファイルを開けません（フォルダーです）。"));
}

// Presses the cancel button of every progress dialog as soon as it shows.
class CancelOnShow : public QObject {
 public:
  // The filter sits on the application because the dialogs are created deep inside the code under
  // test, where a test has no pointer to them. It works for as long as this object lives.
  CancelOnShow() { qApp->installEventFilter(this); }
  ~CancelOnShow() override { qApp->removeEventFilter(this); }
  int shown = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      if (auto* dialog = qobject_cast<QProgressDialog*>(watched)) {
        ++shown;
        EXPECT_TRUE(dialog->isModal());
        dialog->cancel();
      }
    }
    // The event is passed on, so the dialog still handles its own showing.
    return false;
  }
};

TEST_F(ICalendarWindow, TheDialogsOpenInTheFolderLastChosenInEither) {
  choose(kImport);
  EXPECT_EQ(importFolder_, QDir::homePath()) << "before any choice";
  messages_.clear();

  importFile_ = kData + QStringLiteral("weekly.ics");
  choose(kImport);
  ASSERT_EQ(messages_.messages().size(), 1);
  const QString data = QFileInfo(importFile_).absolutePath();
  range_ = ExportRange{};
  exportFile_ = file("out.ics");
  choose(kExport);
  EXPECT_EQ(QFileInfo(suggested_).absolutePath(), data) << "export after an import";

  // Back to a cancelled import. The chooser still notes the folder it was offered, which is now
  // the export's.
  importFile_.clear();
  choose(kImport);
  EXPECT_EQ(importFolder_, QFileInfo(exportFile_).absolutePath()) << "import after an export";
  // A cancelled dialog keeps the folder.
  choose(kImport);
  EXPECT_EQ(importFolder_, QFileInfo(exportFile_).absolutePath());
}

// The dialogs are built but not shown; only their settings are read.
TEST(ICalendarDialogs, OfferCalendarFilesAndEveryFileFromTheirFolder) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QStringList filters = {QStringLiteral("iCalendar ファイル (*.ics)"),
                               QStringLiteral("すべてのファイル (*)")};
  const auto in = importDialog(nullptr, folder.path());
  EXPECT_EQ(in->nameFilters(), filters);
  EXPECT_EQ(in->selectedNameFilter(), filters.front());
  // Compared as file locations, not as strings, because two spellings of a path can name the same
  // folder.
  EXPECT_EQ(QFileInfo(in->directory().absolutePath()), QFileInfo(folder.path()));
  EXPECT_EQ(in->fileMode(), QFileDialog::ExistingFile);

  const auto out = exportDialog(nullptr, folder.filePath(QStringLiteral("hinoteku-20240610.ics")));
  EXPECT_EQ(out->nameFilters(), filters);
  EXPECT_EQ(out->selectedNameFilter(), filters.front());
  EXPECT_EQ(QFileInfo(out->directory().absolutePath()), QFileInfo(folder.path()));
  EXPECT_EQ(out->acceptMode(), QFileDialog::AcceptSave);
  // Qt adds this ending when the typed name has none.
  EXPECT_EQ(out->defaultSuffix(), QStringLiteral("ics"));
}

// A calendar of many single events in June 2024, each on its own line set.
std::string manyEvents(int n) {
  std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n";
  for (int i = 0; i < n; ++i) {
    char event[200];
    // The day changes fastest, then the hour, then the minute: number 0 starts on the 1st at
    // 08:00, 28 on the 1st at 09:00, 336 on the 1st at 08:01. That gives 28 × 12 × 60 = 20160
    // different starts, so 60000 events share some, but UID and summary stay unique. An event with
    // a five-digit number takes about 110 bytes, well within the buffer.
    std::snprintf(event, sizeof event,
                  "BEGIN:VEVENT\r\nUID:many-%d@test\r\nDTSTART:202406%02dT%02d%02d00\r\n"
                  "DURATION:PT30M\r\nSUMMARY:予定 %d\r\nEND:VEVENT\r\n",
                  i, 1 + i % 28, 8 + i / 28 % 12, i / 336 % 60, i);
    text += event;
  }
  return text + "END:VCALENDAR\r\n";
}

TEST_F(ICalendarWindow, CancelledWorkLeavesNoFileAndWritesNoRow) {
  // Enough rows that the export tells its progress more than once.
  db_.db().exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
      "INSERT INTO スケジュール (日付, 開始時間, 終了時間, スケジュール, 備考, フラグ) "
      "SELECT '20240610', '0900', '1000', '朝会 ' || i, ' ', '1' FROM n;");
  const auto before = db_.rows();
  // Without a delay the progress dialog shows even for work that would finish quickly, so there is
  // something to cancel.
  actions_->setProgressDelay(milliseconds{0});
  CancelOnShow cancel;

  exportFile_ = file("out.ics");
  choose(kExport);
  EXPECT_EQ(cancel.shown, 1);
  EXPECT_THAT(test::namesIn(files_.path().toStdString()), IsEmpty());
  EXPECT_THAT(messages_.messages(),
              ElementsAre(QStringLiteral("書き出しを取り消しました。ファイルは書き込んでいません。")));

  messages_.clear();
  // The import runs beside the window and its dialog shows once the window
  // is free again: a file that takes long enough to be there to cancel.
  importFile_ = file("many.ics");
  test::writeBytes(importFile_.toStdString(), manyEvents(60000));
  choose(kImport);
  // The count carries on from the export, so 2 means one dialog for each of the two runs.
  EXPECT_EQ(cancel.shown, 2);
  EXPECT_EQ(db_.rows(), before);
  EXPECT_THAT(messages_.messages(),
              ElementsAre(QStringLiteral("読み込みを取り消しました。何も書き込んでいません。")));
}

// A large import runs beside the window: the window's thread goes on with
// its events (a timer fires all through), while the import maps the file no
// other writer waits for it, and a cancel at any point leaves the book as it
// was.
TEST_F(ICalendarWindow, ALargeImportLeavesTheWindowAnsweringAndCancelsCleanly) {
  importFile_ = file("many.ics");
  test::writeBytes(importFile_.toStdString(), manyEvents(60000));
  // One earlier entry, so a cancel is checked against a book that is not empty; it also accounts
  // for the odd one in the final count.
  db_.insert("20240610", "0800", "0830", "前からある予定");
  const auto before = db_.rows();
  actions_->setProgressDelay(milliseconds{0});
  // A second connection to the same database plays the other writer.
  const auto other = db_.db().openAnother();

  const struct {
    const char* name;
    int cancelAt;  // the bar's thousandths: the first half maps, the second writes
  } cases[] = {{"while mapping", 100}, {"while writing", 600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    messages_.clear();
    int ticks = 0, seen = 0;
    bool cancelled = false, otherWrote = false;
    steady_clock::time_point cancelledAt;
    QTimer watch;
    // The timer belongs to the window's thread. It can fire during choose() only if events are
    // served while the import works, so its ticks are the proof that the window stays alive.
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
      ++ticks;
      // The dialog is created inside the import, so each tick looks for it among the top-level
      // windows.
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QProgressDialog*>(w);
        if (dialog == nullptr || !dialog->isVisible() || cancelled) continue;
        seen = std::max(seen, dialog->value());
        // The bar may jump past the mark between two ticks, so any value from the mark upwards
        // will do.
        if (dialog->value() < c.cancelAt) continue;
        // BEGIN IMMEDIATE asks SQLite for the write lock straight away, which another connection's
        // open write transaction would refuse. It is tried only in the mapping half.
        if (c.cancelAt < 500) {
          // Mapping takes no lock: another connection writes at once.
          other->exec("BEGIN IMMEDIATE;");
          // Gives the lock back with nothing changed.
          other->exec("ROLLBACK;");
          otherWrote = true;
        }
        // Set before cancel(), so that later ticks pass the dialog by and cancel only once.
        cancelled = true;
        cancelledAt = steady_clock::now();
        dialog->cancel();
      }
    });
    watch.start();
    // Returns only when the import has ended, by which time the timer has done its part.
    choose(kImport);
    watch.stop();
    // How long the import went on after the cancel: told, not asserted.
    const auto stop = duration_cast<milliseconds>(steady_clock::now() - cancelledAt).count();
    RecordProperty(std::string("stop_ms_") + (c.cancelAt < 500 ? "mapping" : "writing"), int(stop));
    EXPECT_TRUE(cancelled) << "the bar reached " << seen;
    EXPECT_GT(ticks, 3) << "the window's thread was not free during the import";
    // The other connection has to have written in the mapping case and must not have tried in the
    // writing case.
    EXPECT_EQ(otherWrote, c.cancelAt < 500);
    EXPECT_EQ(db_.rows(), before);
    EXPECT_THAT(messages_.messages(),
                ElementsAre(QStringLiteral("読み込みを取り消しました。何も書き込んでいません。")));
  }

  // Left alone, the same import writes every event, as one step to undo.
  messages_.clear();
  // The timer went out of scope with the loop, so nothing cancels this run.
  choose(kImport);
  EXPECT_EQ(db_.rows().size(), 60001u);
  ASSERT_EQ(messages_.messages().size(), 1);
  EXPECT_THAT(messages_.messages()[0].toStdString(), HasSubstr("60000 件の予定を追加しました。"));
  // A single undo has to take back all 60000 rows and leave the earlier entry.
  choose(QStringLiteral("元に戻す"));
  EXPECT_EQ(db_.rows(), before);
}

}  // namespace
}  // namespace hinoteku

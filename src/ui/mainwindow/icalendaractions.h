#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QFileDialog;
class QPoint;
class QWidget;

namespace hinoteku {

class Book;

// The dates an export takes, both included; nothing is no bound.
struct ExportRange {
  std::optional<std::chrono::year_month_day> from;
  std::optional<std::chrono::year_month_day> to;
  friend bool operator==(const ExportRange&, const ExportRange&) = default;
};

// The two months the window shows: the first day of the left one to the
// last day of the month after it.
ExportRange shownMonths(std::chrono::year_month left);

// The file name an export suggests: hinoteku-YYYYMMDD.ics, for today.
QString suggestedExportName(std::chrono::year_month_day today);

// The file a drop brings when it is one local .ics file; nothing otherwise.
std::optional<QString> droppedCalendar(const QList<QUrl>& urls);

// What the actions ask a person. The standard ones are Qt's dialogs; tests
// answer in their place.
struct ICalendarChoosers {
  // The range to write, offered everything or the months shown; nothing
  // when the person cancelled.
  std::function<std::optional<ExportRange>(QWidget* parent, const ExportRange& shown)> range;
  // The file to write, starting from the suggested path; empty when cancelled.
  std::function<QString(QWidget* parent, const QString& suggested)> exportFile;
  // The file to read, starting in the folder; empty when cancelled.
  std::function<QString(QWidget* parent, const QString& folder)> importFile;
};
ICalendarChoosers standardChoosers();

// The dialogs the standard choosers show, built and not yet shown: calendar
// files first, every file on request.
std::unique_ptr<QFileDialog> exportDialog(QWidget* parent, const QString& suggested);
std::unique_ptr<QFileDialog> importDialog(QWidget* parent, const QString& folder);

// Export and import of iCalendar files from the main window: its right-click
// menu and files dropped on it. It says when an import wrote rows; the window
// then redraws.
class ICalendarActions : public QObject {
  Q_OBJECT
 public:
  struct Window {
    QWidget* widget;
    std::function<Book&()> book;
    std::function<std::chrono::year_month_day()> today;
    // The month the left panel shows.
    std::function<std::optional<std::chrono::year_month>()> leftMonth;
  };

  explicit ICalendarActions(Window window);
  ~ICalendarActions() override;

  void setChoosers(ICalendarChoosers choosers) { choosers_ = std::move(choosers); }
  // How long work runs before its progress dialog shows.
  void setProgressDelay(std::chrono::milliseconds delay) { progressDelay_ = delay; }

  QAction* exportAction() const { return exportAction_; }
  QAction* importAction() const { return importAction_; }
  // Actions of the window's own that the right-click menu shows above these,
  // each group after a separator.
  void setWindowActions(QList<QList<QAction*>> groups) { windowActions_ = std::move(groups); }
  // The folder the dialogs open in: the one last chosen in either, else home.
  QString lastFolder() const;

  // Writes the range to the file, which appears only when complete, and says
  // how many entries it holds.
  void exportTo(const QString& path, const ExportRange& range);
  // Adds the file's events in one transaction and says what happened. The
  // file is read on a thread of its own while the window goes on answering;
  // it returns once the import has ended. An import asked for while one
  // runs is not started.
  void importFrom(const QString& path);
  // Asks whether to import a file the window was opened with, and imports
  // it when the answer is yes.
  void offerImport(const QString& path);

 signals:
  // An import wrote to data.mdb.
  void imported();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The menu at a point; opened by a key, with its first item chosen.
  void showMenu(const QPoint& at, bool byKeyboard);
  // Where a menu opened by a key shows: over the control with the keyboard.
  QPoint keyboardMenuPlace() const;
  void askExport();
  void askImport();

  Window window_;
  ICalendarChoosers choosers_;
  std::chrono::milliseconds progressDelay_{500};
  QAction* exportAction_ = nullptr;
  QAction* importAction_ = nullptr;
  QList<QList<QAction*>> windowActions_;
  QString lastFolder_;
  bool importing_ = false;
};

}  // namespace hinoteku

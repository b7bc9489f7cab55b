#include "mainwindow/icalendaractions.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <atomic>
#include <new>
#include <stdexcept>
#include <thread>

#include "calendar/textforms.h"
#include "ical/exporter.h"
#include "ical/exportsummary.h"
#include "ical/importer.h"
#include "ical/importresult.h"
#include "platform/userfile.h"
#include "store/book.h"
#include "store/database.h"
#include "toolkit/appsetup.h"
#include "toolkit/messagebox.h"
#include "toolkit/workprogress.h"

namespace hinoteku {

namespace {

using namespace std::chrono;

const QStringList kFilters = {QStringLiteral("iCalendar ファイル (*.ics)"),
                              QStringLiteral("すべてのファイル (*)")};

std::optional<ExportRange> askRange(QWidget* parent, const ExportRange& shown) {
  QDialog dialog(parent);
  dialog.setWindowTitle(QStringLiteral("書き出す範囲"));
  auto* all = new QRadioButton(QStringLiteral("すべての予定"), &dialog);
  QString months = QStringLiteral("表示中の 2 か月");
  if (shown.from && shown.to) {
    months += QStringLiteral("（") + monthTitle(shown.from->year() / shown.from->month()) +
              QStringLiteral("～") + monthTitle(shown.to->year() / shown.to->month()) +
              QStringLiteral("）");
  }
  auto* twoMonths = new QRadioButton(months, &dialog);
  all->setChecked(true);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(all);
  layout->addWidget(twoMonths);
  layout->addWidget(buttons);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return twoMonths->isChecked() ? shown : ExportRange{};
}

QString chosenFile(QFileDialog& dialog) {
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

QString askExportFile(QWidget* parent, const QString& suggested) {
  return chosenFile(*exportDialog(parent, suggested));
}

QString askImportFile(QWidget* parent, const QString& folder) {
  return chosenFile(*importDialog(parent, folder));
}

}  // namespace

std::unique_ptr<QFileDialog> exportDialog(QWidget* parent, const QString& suggested) {
  auto dialog = std::make_unique<QFileDialog>(parent, QStringLiteral("iCalendar 形式で書き出す"));
  dialog->setNameFilters(kFilters);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setDefaultSuffix(QStringLiteral("ics"));
  dialog->setDirectory(QFileInfo(suggested).absolutePath());
  dialog->selectFile(suggested);
  return dialog;
}

std::unique_ptr<QFileDialog> importDialog(QWidget* parent, const QString& folder) {
  auto dialog =
      std::make_unique<QFileDialog>(parent, QStringLiteral("iCalendar ファイルを読み込む"), folder);
  dialog->setNameFilters(kFilters);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFile);
  return dialog;
}

ExportRange shownMonths(year_month left) {
  const year_month right = left + months{1};
  return {year_month_day{left / 1}, year_month_day{right / last}};
}

QString suggestedExportName(year_month_day today) {
  return QStringLiteral("hinoteku-") + QString::fromStdString(dateKey(today)) +
         QStringLiteral(".ics");
}

std::optional<QString> droppedCalendar(const QList<QUrl>& urls) {
  if (urls.size() != 1 || !urls.front().isLocalFile()) return std::nullopt;
  const QString path = urls.front().toLocalFile();
  if (!path.endsWith(QStringLiteral(".ics"), Qt::CaseInsensitive)) return std::nullopt;
  return path;
}

ICalendarChoosers standardChoosers() { return {askRange, askExportFile, askImportFile}; }

ICalendarActions::ICalendarActions(Window window)
    : QObject(window.widget), window_(std::move(window)), choosers_(standardChoosers()) {
  exportAction_ = new QAction(QStringLiteral("iCalendar 形式で書き出す(&E)…"), this);
  importAction_ = new QAction(QStringLiteral("iCalendar ファイルを読み込む(&I)…"), this);
  // Shift+F10 opens the menu as the menu key does.
  auto* menuKey = new QAction(this);
  menuKey->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10));
  menuKey->setShortcutContext(Qt::WindowShortcut);
  window_.widget->addAction(menuKey);
  connect(menuKey, &QAction::triggered, this, [this] { showMenu(keyboardMenuPlace(), true); });
  connect(exportAction_, &QAction::triggered, this, &ICalendarActions::askExport);
  connect(importAction_, &QAction::triggered, this, &ICalendarActions::askImport);
  window_.widget->setAcceptDrops(true);
  window_.widget->installEventFilter(this);
}

ICalendarActions::~ICalendarActions() = default;

bool ICalendarActions::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_.widget) return false;
  switch (event->type()) {
    case QEvent::ContextMenu: {
      // Right-clicks and the menu key on the panels and the list arrive
      // here, as none of them has a menu of its own.
      const auto* menuEvent = static_cast<QContextMenuEvent*>(event);
      if (menuEvent->reason() == QContextMenuEvent::Keyboard) {
        showMenu(keyboardMenuPlace(), true);
      } else {
        showMenu(menuEvent->globalPos(), false);
      }
      event->accept();
      return true;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDropEvent*>(event);
      if (drag->mimeData() != nullptr && droppedCalendar(drag->mimeData()->urls())) {
        drag->acceptProposedAction();
      } else {
        drag->ignore();
      }
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const auto path =
          drop->mimeData() != nullptr ? droppedCalendar(drop->mimeData()->urls()) : std::nullopt;
      if (!path) {
        drop->ignore();
        return true;
      }
      drop->acceptProposedAction();
      // The drag ends first; the import then runs with its own dialogs.
      QMetaObject::invokeMethod(this, [this, file = *path] { importFrom(file); },
                                Qt::QueuedConnection);
      return true;
    }
    default: return false;
  }
}

QPoint ICalendarActions::keyboardMenuPlace() const {
  const QWidget* focus = window_.widget->focusWidget();
  const QWidget* under = focus != nullptr ? focus : window_.widget;
  return under->mapToGlobal(under->rect().center());
}

void ICalendarActions::showMenu(const QPoint& at, bool byKeyboard) {
  auto* menu = new QMenu(window_.widget);
  menu->setObjectName(QStringLiteral("icalendarMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (const QList<QAction*>& group : windowActions_) {
    menu->addActions(group);
    menu->addSeparator();
  }
  menu->addAction(exportAction_);
  menu->addAction(importAction_);
  menu->popup(at);
  // Opened by a key, the menu starts on its first item, which a screen
  // reader then says.
  if (byKeyboard) {
    // The first item that can be chosen.
    for (QAction* a : menu->actions()) {
      if (!a->isSeparator() && a->isEnabled()) {
        menu->setActiveAction(a);
        break;
      }
    }
  }
}

QString ICalendarActions::lastFolder() const {
  return lastFolder_.isEmpty() ? QDir::homePath() : lastFolder_;
}

void ICalendarActions::askExport() {
  const auto left = window_.leftMonth();
  const auto range = choosers_.range(window_.widget, left ? shownMonths(*left) : ExportRange{});
  if (!range) return;
  const QString path = choosers_.exportFile(
      window_.widget, QDir(lastFolder()).filePath(suggestedExportName(window_.today())));
  if (path.isEmpty()) return;
  lastFolder_ = QFileInfo(path).absolutePath();
  exportTo(path, *range);
}

void ICalendarActions::askImport() {
  const QString path = choosers_.importFile(window_.widget, lastFolder());
  if (path.isEmpty()) return;
  lastFolder_ = QFileInfo(path).absolutePath();
  importFrom(path);
}

void ICalendarActions::exportTo(const QString& path, const ExportRange& range) {
  Book& book = window_.book();
  // A file appears only when complete: a failure or a cancel leaves the old
  // one, or none, and no half file. The book and the program's other files
  // are refused, a device is written to as a device, and a FIFO with no
  // reader is refused rather than waited for.
  ExportFile file(QFile::encodeName(path).toStdString());
  if (!file.open(ownFilesAround(book.path()), ExportFile::Fifo::NoWait)) {
    showMessage(window_.widget, ical::cannotWriteText(path, QString::fromStdString(file.reason())));
    return;
  }
  ical::ExportOptions options;
  options.from = range.from;
  options.to = range.to;
  options.zone = window_.book().zone();
  options.stamp = sys_seconds{seconds{QDateTime::currentSecsSinceEpoch()}};
  ical::ExportResult result;
  try {
    WorkProgress progress(window_.widget, QStringLiteral("書き出しています…"), progressDelay_);
    options.progress = [&progress](std::int64_t done, std::int64_t total) {
      return progress.report(done, total);
    };
    result = ical::exportCalendar(book, file.device(), options);
  } catch (const DbError& e) {
    showMessage(window_.widget, QStringLiteral("ファイル「") + path +
                                    QStringLiteral("」に書き出せませんでした。\n") +
                                    QString::fromStdString(describe(e)));
    return;
  } catch (const std::runtime_error& e) {
    showMessage(window_.widget, ical::cannotWriteText(path, QString::fromStdString(e.what())));
    return;
  }
  if (result.cancelled) {
    file.cancel();
    showMessage(window_.widget, ical::summaryText(result));
    return;
  }
  if (!file.commit()) {
    showMessage(window_.widget, ical::cannotWriteText(path, QString::fromStdString(file.reason())));
    return;
  }
  showMessage(window_.widget, ical::summaryText(result) + QStringLiteral("\nファイル「") + path +
                                  QStringLiteral("」"));
}

void ICalendarActions::offerImport(const QString& path) {
  const QString question = QStringLiteral("ファイル「") + path +
                           QStringLiteral("」の予定を読み込みますか。");
  if (showMessage(window_.widget, question, MessageButtons::YesNo) == MessageAnswer::Yes) {
    importFrom(path);
  }
}

namespace {

// How far the import on its worker is, and whether the person cancelled:
// shared between the worker and the window's thread, nothing else is.
struct ImportWork {
  std::atomic<bool> cancel = false;
  std::atomic<std::int64_t> done = 0, total = 0;
};

// What the worker found, read by the window's thread once it has ended.
struct ImportOutcome {
  ical::ImportResult result;
  std::optional<std::string> unreadable;  // the file is no calendar (ImportError)
  std::optional<std::string> failed;      // data.mdb failed (DbError), in a person's words
};

// Reads the file, first only to map its events and then in the import's one
// transaction, on a connection of its own: the book's write lock is taken
// only for that transaction, and a file that is slow to read holds nothing.
ImportOutcome importOnWorker(const Database& connection, const std::string& file,
                             ical::ImportOptions options, ImportWork& work) {
  ImportOutcome outcome;
  // The bar runs over both readings: the first half maps, the second writes.
  const auto reporter = [&work](int half) {
    return [&work, half](std::int64_t done, std::int64_t total) {
      if (total > 0) {
        work.total = 2 * total;
        work.done = std::int64_t(half) * total + done;
      }
      return !work.cancel.load();
    };
  };
  try {
    options.progress = reporter(0);
    outcome.result = ical::checkFile(connection.path(), file, options);
    if (outcome.result.cancelled) return outcome;
    Book own(connection.openAnother());
    options.progress = reporter(1);
    outcome.result = ical::importFile(own, file, options);
  } catch (const ical::ImportError& e) {
    outcome.unreadable = e.what();
  } catch (const DbError& e) {
    outcome.failed = describe(e);
  } catch (const std::bad_alloc&) {
    outcome.failed = "メモリが足りません。";
  }
  return outcome;
}

}  // namespace

void ICalendarActions::importFrom(const QString& path) {
  // One import at a time: a file dropped meanwhile waits for none.
  if (importing_) return;
  importing_ = true;
  const auto idle = qScopeGuard([this] { importing_ = false; });
  Book& book = window_.book();
  ical::ImportOptions options;
  options.zone = book.zone();
  options.today = window_.today();
  const std::string file = QFile::encodeName(path).toStdString();

  // The work runs on a thread of its own while this one goes on drawing the
  // window and answering it; the progress dialog's cancel is heard within
  // the work's next step.
  ImportWork work;
  ImportOutcome outcome;
  {
    WorkProgress progress(window_.widget, QStringLiteral("読み込んでいます…"), progressDelay_);
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(50);
    connect(&tick, &QTimer::timeout, &loop, [&] {
      if (!progress.report(work.done, work.total)) work.cancel = true;
    });
    progress.onCancel([&work] { work.cancel = true; });
    // Cancelled as soon as it showed: the worker starts with nothing to do.
    if (!progress.report(0, 0)) work.cancel = true;
    tick.start();
    std::thread worker([&] {
      outcome = importOnWorker(book.database(), file, options, work);
      QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
  }
  if (outcome.unreadable) {
    showMessage(window_.widget,
                QString::fromStdString(*outcome.unreadable) + QStringLiteral("\n何も書き込んでいません。"));
    return;
  }
  if (outcome.failed) {
    showMessage(window_.widget, QStringLiteral("ファイル「") + path +
                                    QStringLiteral("」を取り込めませんでした。何も書き込んでいません。\n") +
                                    QString::fromStdString(*outcome.failed));
    return;
  }
  const ical::ImportResult& result = outcome.result;
  if (!result.cancelled) {
    // Written through the worker's connection: the window's book takes the
    // change as its own, for the undo stack and the redraw.
    book.adoptChange(result.touched);
    emit imported();
  }
  showMessage(window_.widget, ical::summaryText(result));
}

}  // namespace hinoteku

#include <QApplication>
#include <QString>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

#include "calendar/textforms.h"
#include "commandline.h"
#include "entry/entry.h"
#include "mainwindow/firstopens.h"
#include "mainwindow/form1.h"
#include "ical/horizon.h"
#include "store/database.h"
#include "store/passwordfile.h"
#include "store/book.h"
#include "store/secret.h"
#include "toolkit/appsetup.h"
#include "toolkit/messagebox.h"
#include "toolkit/windowserver.h"
#include "mainwindow/icalendaractions.h"
#include "sync/netsyncservice.h"
#include "platform/handover.h"

#include <unistd.h>

#include <optional>

namespace {

using hinoteku::PasswordSetting;

// Opens data.mdb and reads what the first frame shows, so that its pages are
// decrypted and cached before the window asks for them.
std::unique_ptr<hinoteku::Database> openForFirstFrame(const std::string& path,
                                                      const std::string& password) {
  using namespace std::chrono;
  auto db = std::make_unique<hinoteku::Database>(path, password);
  const year_month_day t = hinoteku::today();
  const year_month now = t.year() / t.month();
  try {
    hinoteku::schedule::datesWithPrefix(*db, hinoteku::monthPrefix(now));
    hinoteku::schedule::datesWithPrefix(*db, hinoteku::monthPrefix(now + months{1}));
    hinoteku::schedule::entriesOn(*db, hinoteku::dateKey(t));
  } catch (const hinoteku::DbError&) {
    // A damaged page is told by the window that meets it, which then goes on.
  }
  return db;
}

}  // namespace

int main(int argc, char** argv) {
  // Before the password is read: no core dump of this process is ever written.
  if (!hinoteku::keepSecretsOutOfCoreDumps()) {
    // The program still works; the person may want to know that a crash
    // could leave the password in a core file.
    std::fputs("警告: コアダンプを止められませんでした。異常終了するとパスワードがコアファイルに残ることがあります。\n",
               stderr);
  }

  // Words after the program's name are a command for the command line,
  // which opens no window; a file name alone opens the window, which offers
  // to import it.
  const std::optional<QString> fileToOffer = hinoteku::fileForWindow(argc, argv);
  if (argc > 1 && !fileToOffer) return hinoteku::runCommandLine(argc, argv);

  // The font configuration and the data file are read on threads of their
  // own while Qt starts.
  std::jthread fonts(hinoteku::loadFontConfiguration);
  hinoteku::setApplicationNames();
  const auto passwordFile = hinoteku::passwordFilePath();
  PasswordSetting password = hinoteku::readPasswordFile(passwordFile);
  const std::string path = (hinoteku::programDirectory() / "data.mdb").string();

  // Deriving the key from the password is a noticeable share of the start
  // (docs/performance.md): the file opens on a worker too.
  std::future<std::unique_ptr<hinoteku::Database>> opening;
  if (password.status == PasswordSetting::Status::Ok) {
    // By reference: the one copy of the password is wiped once the file is keyed.
    opening = std::async(std::launch::async, openForFirstFrame, path, std::cref(password.password));
  }

  QApplication app(argc, argv);
  hinoteku::setUpApplication(app);

  // One window per book: a later start hands its file to the window that is
  // open and ends; the first listens for them.
  const QString serverName = hinoteku::windowServerName(path, ::getuid());
  const QString handed = fileToOffer.value_or(QString());
  if (hinoteku::handToRunningWindow(serverName, handed)) return 0;
  hinoteku::WindowServer server(serverName);
  // Two starts at the same moment: the one that lost the name hands over.
  if (!server.listen() && hinoteku::handToRunningWindow(serverName, handed)) return 0;
  if (password.status != PasswordSetting::Status::Ok) {
    hinoteku::showMessage(nullptr, hinoteku::passwordFileProblem(password, QString::fromStdString(passwordFile)));
    return 2;
  }

  // The window is built meanwhile; by its end both threads have usually
  // finished.
  hinoteku::Form1 form(hinoteku::today);
  fonts.join();
  std::unique_ptr<hinoteku::Database> db;
  try {
    db = opening.get();
    hinoteku::wipeText(password.password);
  } catch (const hinoteku::DbError& e) {
    hinoteku::wipeText(password.password);
    hinoteku::showMessage(nullptr, QStringLiteral("データファイル「") + QString::fromStdString(path) +
                                       QStringLiteral("」を開けません。\n") +
                                       QString::fromStdString(hinoteku::describe(e)));
    return 1;
  }

  // The book is made here, on the thread its timer runs on.
  hinoteku::Book book(std::move(db));
  form.setBook(book);
  form.load();
  // A command-line import while the window is open comes out of the book's
  // changed() like the window's own writes.
  book.watchOtherWriters();
  // The calendar server, if one is set up: a sync now, then after saves and
  // every so often, each on a connection of its own.
  form.setSyncService(std::make_unique<hinoteku::NetSyncService>(
      book, hinoteku::connectionBeside(book), hinoteku::today));
  if (const auto notice = book.openNotice()) {
    hinoteku::showMessage(&form, QString::fromStdString(*notice));
  }
  form.show();
  hinoteku::prepareFirstOpens(form);
  // Once a year the repeating events are carried on to this year's
  // horizon, on a thread and a connection of its own (its rows reach the
  // window as another writer's); a start in a year already carried only
  // reads one setting.
  std::thread horizon;
  if (hinoteku::ical::horizonDue(book, hinoteku::today())) {
    horizon = std::thread([open = hinoteku::connectionBeside(book)] {
      try {
        QString why;
        if (const std::unique_ptr<hinoteku::Book> own = open(why)) {
          hinoteku::ical::extendHorizon(*own, hinoteku::today());
        }
      } catch (const std::exception&) {
        // Tried again at the next start; the window tells a failing file itself.
      }
    });
  }
  const struct JoinAtExit {
    std::thread& t;
    ~JoinAtExit() {
      if (t.joinable()) t.join();
    }
  } joinHorizon{horizon};

  server.closeWith(&form);
  auto* actions = form.findChild<hinoteku::ICalendarActions*>();
  const auto offer = [actions](const QString& file) {
    // After the event that brought it: the question is a modal box of its own.
    if (actions != nullptr && !file.isEmpty()) {
      QMetaObject::invokeMethod(actions, [actions, file] { actions->offerImport(file); },
                                Qt::QueuedConnection);
    }
  };
  QObject::connect(&server, &hinoteku::WindowServer::handedOver, &form,
                   [&form, offer](const QString& file) {
                     hinoteku::bringToFront(&form);
                     offer(file);
                   });
  if (fileToOffer) offer(*fileToOffer);
  return app.exec();
}

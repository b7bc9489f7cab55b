/*
 * Serves the window's sync over CalDAV, with the way to open a book and the source of today's date
 * passed in. account() and store() use the window's book; discover() and makeCalendar() only ask
 * the server. sync() opens a book of its own through open_, runs the network layer on it and turns
 * failures into a summary for the person. Between syncs it hands on quiet_, the one piece of state
 * it changes here, under quietLock_.
 */
#include "sync/netsyncservice.h"

#include <QDateTime>
#include <QUrl>

#include "caldavsync.h"
#include "davtransport.h"
#include "store/book.h"
#include "store/database.h"
#include "store/dberror.h"
#include "store/secret.h"

namespace hinoteku {

namespace {

net::DavLogin davLogin(const SyncLogin& login) {
  // Colons go and letters become small, so "AB:CD" and "abcd" name the same certificate; store()
  // keeps the same form.
  return {login.user, login.password, login.certificatePin.toLower().remove(QLatin1Char(':'))};
}

}  // namespace

NetSyncService::NetSyncService(Book& book, OpenBook open, Today today)
    : book_(book), open_(std::move(open)), today_(std::move(today)) {}

std::optional<SyncAccountData> NetSyncService::account() {
  std::optional<SyncAccount> stored = book_.syncAccount();
  if (!stored) return std::nullopt;
  SyncAccountData a{QString::fromStdString(stored->serverUrl), QString::fromStdString(stored->user),
                    QString::fromStdString(stored->password), QString::fromStdString(stored->calendarUrl),
                    QString::fromStdString(stored->calendarName),
                    QString::fromStdString(stored->certificatePin)};
  // Wipes the book's copy once its text is in a; the caller wipes the one it receives.
  wipeText(stored->password);
  return a;
}

void NetSyncService::store(const SyncAccountData& a) {
  SyncAccount account;
  account.serverUrl = a.server.toStdString();
  account.calendarUrl = a.calendarUrl.toStdString();
  account.calendarName = a.calendarName.toStdString();
  account.user = a.user.toStdString();
  account.password = a.password.toStdString();
  account.certificatePin = a.certificatePin.toLower().remove(QLatin1Char(':')).toStdString();
  // The same calendar goes on from where it was.
  if (std::optional<SyncAccount> old = book_.syncAccount()) {
    // Another address leaves the token and last result at their defaults, since they speak of the
    // old calendar.
    if (old->calendarUrl == account.calendarUrl) {
      account.syncToken = old->syncToken;
      account.lastSync = old->lastSync;
      account.lastResult = old->lastResult;
    }
    wipeText(old->password);
  }
  try {
    // The password copy is wiped whether the store succeeds or throws, and the error goes on to
    // the caller.
    book_.storeSyncAccount(account);
  } catch (...) {
    wipeText(account.password);
    throw;
  }
  wipeText(account.password);
}

SyncDiscovery NetSyncService::discover(const SyncLogin& login) {
  const net::Discovery found = net::discoverCalendars(QUrl::fromUserInput(login.server), davLogin(login));
  SyncDiscovery d;
  for (const net::FoundCalendar& c : found.calendars) {
    d.calendars.push_back({c.url.toString(QUrl::FullyEncoded), c.name});
  }
  if (found.home.isValid()) d.home = found.home.toString(QUrl::FullyEncoded);
  d.error = found.error;
  d.untrustedCertificate = found.untrustedCertificate;
  return d;
}

SyncMade NetSyncService::makeCalendar(const QString& home, const QString& name, const SyncLogin& login) {
  SyncMade m;
  // The reason is written straight into m.error; if the server gives none, a general text is put
  // in below, so a failure has something to show.
  const auto made = net::makeCalendar(QUrl(home), name, davLogin(login), m.error);
  if (made) m.calendar = SyncCalendar{made->toString(QUrl::FullyEncoded), name};
  else if (m.error.isEmpty()) m.error = QStringLiteral("サーバーが理由を返しませんでした。");
  return m;
}

SyncOutcome NetSyncService::sync() {
  SyncOutcome outcome;
  try {
    // A connection of this thread's own: the window's stays on the window's.
    QString why;
    const std::unique_ptr<Book> own = open_(why);
    // ok is false from the start, so returning here reports a failure with the opener's reason.
    if (!own) {
      outcome.summary = QStringLiteral("同期できませんでした。") + why;
      return outcome;
    }
    net::SyncOptions options;
    options.today = today_();
    options.now = std::chrono::sys_seconds{std::chrono::seconds{QDateTime::currentSecsSinceEpoch()}};
    // The window keeps its marks: its syncs watch the calendar's last change.
    options.watchLastChange = true;
    {
      // The lock covers only the copy of the mark, here and after the sync, and is not held while
      // the server is being asked.
      const std::lock_guard lock(quietLock_);
      options.quiet = quiet_;
    }
    const net::SyncReport report = net::syncBook(*own, options);
    {
      const std::lock_guard lock(quietLock_);
      // Taken over even when empty, so a mark from an earlier sync does not outlive this one. If
      // syncBook() throws, the old mark stays.
      quiet_ = report.quiet;
    }
    outcome.ok = report.ok;
    outcome.changedRows = report.downloaded + report.deletedHere + report.conflicts > 0;
    outcome.summary = report.summary();
    outcome.untrustedCertificate = report.untrustedCertificate;
  } catch (const DbError& e) {
    outcome.ok = false;
    outcome.summary = QStringLiteral("同期できませんでした。") + QString::fromStdString(describe(e));
  } catch (const std::exception&) {
    outcome.ok = false;
    outcome.summary = QStringLiteral("同期できませんでした。予期しない問題が起きました。");
  }
  return outcome;
}

NetSyncService::OpenBook connectionBeside(Book& book) {
  // The window's connection keeps the key it was opened with, in memory
  // only: a second connection needs neither the password nor its slow
  // derivation, and the book is the very file the window shows.
  return [&book](QString&) { return std::make_unique<Book>(book.database().openAnother()); };
}

}  // namespace hinoteku

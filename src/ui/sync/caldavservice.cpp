/*
 * Carries the window's sync requests to the CalDAV layer and translates between its types and the
 * plain strings the window uses. account() and store() work on the window's book, while discover()
 * and makeCalendar() ask the server with a login passed in and touch no book. sync() opens a
 * second connection to the same database, so it can run on a worker thread, and turns a database
 * failure into a failed outcome.
 */
#include "sync/caldavservice.h"

#include <QDateTime>
#include <QUrl>

#include <memory>

#include "caldavsync.h"
#include "platform/paths.h"
#include "store/book.h"
#include "store/database.h"
#include "store/secret.h"

namespace hinoteku {

namespace {

net::DavLogin loginOf(const SyncLogin& l) {
  // The fingerprint is brought to one form, as store() does: "AB:CD" becomes "abcd".
  return {l.user, l.password, l.certificatePin.toLower().remove(QLatin1Char(':'))};
}

}  // namespace

CalDavService::CalDavService(Book& book) : book_(book) {}

std::optional<SyncAccountData> CalDavService::account() {
  std::optional<SyncAccount> a = book_.syncAccount();
  if (!a) return std::nullopt;
  SyncAccountData out{QString::fromStdString(a->serverUrl), QString::fromStdString(a->user),
                      QString::fromStdString(a->password), QString::fromStdString(a->calendarUrl),
                      QString::fromStdString(a->calendarName),
                      QString::fromStdString(a->certificatePin)};
  // The text has been copied into out by now; that copy is for the caller to wipe.
  wipeText(a->password);
  return out;
}

void CalDavService::store(const SyncAccountData& d) {
  SyncAccount a;
  a.serverUrl = d.server.toStdString();
  a.user = d.user.toStdString();
  a.password = d.password.toStdString();
  a.calendarUrl = d.calendarUrl.toStdString();
  a.calendarName = d.calendarName.toStdString();
  a.certificatePin = d.certificatePin.toLower().remove(QLatin1Char(':')).toStdString();
  // The token and last result describe one calendar. With the same address they carry over; with
  // another they stay at their defaults, so the sync starts afresh.
  if (const auto old = book_.syncAccount(); old && old->calendarUrl == a.calendarUrl) {
    a.syncToken = old->syncToken;
    a.lastSync = old->lastSync;
    a.lastResult = old->lastResult;
  }
  try {
    // The password copy is wiped on both ways out, and the error still reaches the caller.
    book_.storeSyncAccount(a);
  } catch (...) {
    wipeText(a.password);
    throw;
  }
  wipeText(a.password);
}

SyncDiscovery CalDavService::discover(const SyncLogin& login) {
  const net::Discovery d = net::discoverCalendars(QUrl::fromUserInput(login.server), loginOf(login));
  SyncDiscovery out;
  for (const net::FoundCalendar& c : d.calendars) {
    out.calendars.push_back({c.url.toString(QUrl::FullyEncoded), c.name});
  }
  // An empty home tells the window that no place for a new calendar was found.
  if (d.home.isValid()) out.home = d.home.toString(QUrl::FullyEncoded);
  out.error = d.error;
  out.untrustedCertificate = d.untrustedCertificate;
  return out;
}

SyncMade CalDavService::makeCalendar(const QString& home, const QString& name,
                                     const SyncLogin& login) {
  SyncMade out;
  QString why;
  const QUrl homeUrl(home);
  if (const auto made = net::makeCalendar(homeUrl, name, loginOf(login), why)) {
    out.calendar = SyncCalendar{made->toString(QUrl::FullyEncoded), name};
  } else {
    out.error = why;
  }
  return out;
}

SyncOutcome CalDavService::sync() {
  SyncOutcome out;
  try {
    // A connection of this thread's own; the window's book sees its writes
    // as another writer's.
    Book book(book_.database().openAnother());
    net::SyncOptions options;
    options.today = today();
    options.now = std::chrono::sys_seconds{std::chrono::seconds{QDateTime::currentSecsSinceEpoch()}};
    const net::SyncReport r = net::syncBook(book, options);
    out.ok = r.ok;
    // Linked rows count as changes here, even when nothing was downloaded, deleted or in conflict.
    out.changedRows = r.downloaded + r.deletedHere + r.conflicts + r.linked > 0;
    out.summary = r.summary();
    out.untrustedCertificate = r.untrustedCertificate;
  } catch (const DbError& e) {
    out.ok = false;
    out.summary = QStringLiteral("同期できませんでした。データファイルを開けません。") +
                  QString::fromStdString(describe(e));
  }
  return out;
}

}  // namespace hinoteku

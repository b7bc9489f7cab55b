#pragma once

#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "davtransport.h"
#include "store/syncstate.h"
#include "sync/lastchange.h"

namespace hinoteku {
class Book;
}

namespace hinoteku::net {

// A calendar the server offers for events.
struct FoundCalendar {
  QUrl url;
  QString name;
};

struct Discovery {
  std::vector<FoundCalendar> calendars;
  QUrl home;  // where a new calendar is made
  QString error;  // why nothing was found (Japanese); empty on success
  QString untrustedCertificate;  // see DavReply
  bool ok() const { return error.isEmpty(); }
};

// Finds the calendars of the user: /.well-known/caldav, the
// current-user-principal, its calendar-home-set, and the collections there
// that hold events. The address may also be a calendar or a home itself.
Discovery discoverCalendars(const QUrl& server, const DavLogin& login, DavLimits limits = {});

// Makes a calendar for events named name in home (MKCALENDAR); its URL, or
// nothing with the reason in error.
std::optional<QUrl> makeCalendar(const QUrl& home, const QString& name, const DavLogin& login,
                                 QString& error, DavLimits limits = {});

// What a book and its calendar were when a sync found nothing to do on
// either side. A later sync given it that finds the book unwritten since
// and the calendar unchanged since its token has nothing to read. On a
// server known to move the calendar's last-modified with its members, an
// unchanged last-modified stands in for the token query (sync/lastchange.h)
// for up to an hour after the query the mark comes from.
struct QuietMark {
  std::int64_t bookChanges = 0;  // Book::changeCount() before the book was read
  std::string token;             // the calendar's sync-token then
  std::chrono::year_month_day today;
  sync::LastChangeMark lastChange{};
  bool operator==(const QuietMark&) const = default;
};

// What one sync did.
struct SyncReport {
  bool ok = false;
  int downloaded = 0;    // events new or changed on the server, now in the book
  int uploaded = 0;      // events new or changed in the book, now on the server
  int deletedHere = 0;   // deleted on the server, so removed from the book
  int deletedThere = 0;  // deleted in the book, so removed from the server
  int conflicts = 0;     // changed on both sides: both kept
  int linked = 0;        // found on both sides at first contact
  int unreadable = 0;    // server resources that are no event the book can hold
  int requests = 0;      // HTTP requests sent
  QString error;         // why it failed (Japanese)
  QString untrustedCertificate;
  // Set when this sync found nothing to do, for the next one.
  std::optional<QuietMark> quiet;
  // The summary for a person (Japanese): what changed, or why it failed.
  QString summary() const;
};

struct SyncOptions {
  // For the horizon of repeating events and DTSTAMP; now also for how old
  // a mark's token query is.
  std::chrono::year_month_day today;
  std::chrono::sys_seconds now{};
  DavLimits limits;
  // The mark of the last sync of this book that found nothing to do.
  std::optional<QuietMark> quiet{};
  // Whether to ask the calendar's last-modified before the token query
  // even without a mark (a mark always asks): what the answers teach of
  // the server, and the value a mark of this sync keeps, let a later sync
  // given the mark skip the query. For a sync that keeps its marks (the
  // window's); a single sync (the command line's) has no use for it.
  bool watchLastChange = false;
  // Called in each round once the book's events are read and the round's
  // plan is made, before any of it is written or sent: the moment another
  // connection's edit (the window's) is most likely to meet the sync.
  std::function<void()> planned{};
  // How many uploads may be out at once.
  int uploadWindow = 4;
};

// What an event of the book goes up as, one resource.
struct ResourceBody {
  std::string text;  // the calendar sent; empty when no row of it is an event
  // For a repeating event sent as its series: the occurrences that go as
  // changes of it.
  std::optional<std::set<std::string>> asSeries;
  // Whether the book held components of it (it came from a file or server).
  bool hadComponents = false;
};

// A repeating event as its series with the changes of its occurrences;
// other events as their rows are, on zone's clock, stamped now.
ResourceBody resourceBody(Book& book, const SyncEventRows& event, const std::string& zone,
                          std::chrono::sys_seconds now);

// Syncs the book with its stored account once, both ways. Every resource's
// change in the book is its own transaction, so a sync cut off at any
// point leaves a book that the next one finishes. Stores the outcome in
// the account (lastSync, lastResult).
SyncReport syncBook(Book& book, const SyncOptions& options);

}  // namespace hinoteku::net

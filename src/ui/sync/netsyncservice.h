#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "caldavsync.h"
#include "sync/syncservice.h"

namespace hinoteku {

class Book;

// The window's sync over CalDAV: the account kept in the window's book, the
// server asked through the network layer, and each sync run on a book of
// its own, opened on the worker thread and closed after.
class NetSyncService : public SyncService {
 public:
  // Opens data.mdb anew; nothing, with the reason (Japanese), when it
  // cannot. Throws DbError when the file fails.
  using OpenBook = std::function<std::unique_ptr<Book>(QString& why)>;
  using Today = std::function<std::chrono::year_month_day()>;

  NetSyncService(Book& book, OpenBook open, Today today);

  std::optional<SyncAccountData> account() override;
  void store(const SyncAccountData& account) override;
  SyncDiscovery discover(const SyncLogin& login) override;
  SyncMade makeCalendar(const QString& home, const QString& name, const SyncLogin& login) override;
  SyncOutcome sync() override;

 private:
  Book& book_;
  OpenBook open_;
  Today today_;
  // What the last sync that found nothing to do saw, so that the next one
  // with nothing changed reads nothing of the book.
  std::mutex quietLock_;
  std::optional<net::QuietMark> quiet_;
};

// Opens a second connection to the book the window holds, with the key
// that connection keeps (Database::openAnother()), for work on a thread of
// its own: a sync, the yearly horizon.
NetSyncService::OpenBook connectionBeside(Book& book);

}  // namespace hinoteku

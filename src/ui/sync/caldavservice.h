#pragma once

#include "sync/syncservice.h"

namespace hinoteku {

class Book;

// The window's sync over CalDAV: the account in the window's book, the
// server asked through the network layer, each sync on a connection of its
// own to the same file, whose writes the window's book then reads as
// another writer's.
class CalDavService : public SyncService {
 public:
  explicit CalDavService(Book& book);

  std::optional<SyncAccountData> account() override;
  void store(const SyncAccountData& account) override;
  SyncDiscovery discover(const SyncLogin& login) override;
  SyncMade makeCalendar(const QString& home, const QString& name, const SyncLogin& login) override;
  SyncOutcome sync() override;

 private:
  Book& book_;
};

}  // namespace hinoteku

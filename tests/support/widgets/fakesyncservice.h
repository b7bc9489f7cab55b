#pragma once

#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "store/dberror.h"
#include "sync/syncservice.h"

namespace hinoteku::test {

// A server for the window's sync that answers as the test says. The test
// keeps the state; the window owns the service. A held sync waits on its
// worker thread until the test lets it go.
struct FakeSyncState {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<SyncAccountData> account;
  bool failStore = false;
  std::vector<SyncAccountData> stores;
  std::vector<SyncLogin> logins;  // of discover and makeCalendar, in order
  std::vector<QString> madeIn;    // the homes makeCalendar was asked for
  // Answers in turn; the last one again once they run out.
  std::vector<SyncDiscovery> discoveries;
  SyncMade madeAnswer;
  SyncOutcome outcome{true, false, QStringLiteral("同期しました。変更はありません。"), {}};
  std::function<void()> duringSync;  // runs on the worker, inside sync()
  int syncsBegun = 0;
  int syncsEnded = 0;
  bool held = false;

  void hold() {
    std::lock_guard lock(mutex);
    held = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      held = false;
    }
    changed.notify_all();
  }
  int begun() {
    std::lock_guard lock(mutex);
    return syncsBegun;
  }
};

class FakeSyncService : public SyncService {
 public:
  explicit FakeSyncService(std::shared_ptr<FakeSyncState> state) : s_(std::move(state)) {}
  ~FakeSyncService() override { s_->release(); }

  std::optional<SyncAccountData> account() override {
    std::lock_guard lock(s_->mutex);
    return s_->account;
  }
  void store(const SyncAccountData& account) override {
    std::lock_guard lock(s_->mutex);
    if (s_->failStore) throw DbError(10, "disk I/O error");
    s_->stores.push_back(account);
    s_->account = account;
  }
  SyncDiscovery discover(const SyncLogin& login) override {
    std::lock_guard lock(s_->mutex);
    s_->logins.push_back(login);
    if (s_->discoveries.empty()) return {};
    SyncDiscovery d = s_->discoveries.front();
    if (s_->discoveries.size() > 1) s_->discoveries.erase(s_->discoveries.begin());
    return d;
  }
  SyncMade makeCalendar(const QString& home, const QString& name, const SyncLogin& login) override {
    std::lock_guard lock(s_->mutex);
    s_->logins.push_back(login);
    s_->madeIn.push_back(home + QStringLiteral("|") + name);
    return s_->madeAnswer;
  }
  SyncOutcome sync() override {
    std::function<void()> during;
    {
      std::unique_lock lock(s_->mutex);
      ++s_->syncsBegun;
      s_->changed.notify_all();
      s_->changed.wait(lock, [&] { return !s_->held; });
      during = s_->duringSync;
    }
    if (during) during();
    std::lock_guard lock(s_->mutex);
    ++s_->syncsEnded;
    return s_->outcome;
  }

 private:
  std::shared_ptr<FakeSyncState> s_;
};

}  // namespace hinoteku::test

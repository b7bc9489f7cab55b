#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QThread;

namespace hinoteku {

// Runs blocking work on threads of its own and hands each result back on
// the thread this object lives on. Its end waits for the work under way, so
// that nothing the work uses goes before it; a result that arrives after
// that is dropped.
class Background : public QObject {
  Q_OBJECT
 public:
  explicit Background(QObject* parent = nullptr);
  ~Background() override;

  // work runs on a new thread; done(result) later on this one.
  template <class T, class Work, class Done>
  void run(Work work, Done done) {
    start([this, work = std::move(work), done = std::move(done)]() mutable {
      auto result = std::make_shared<T>(work());
      QMetaObject::invokeMethod(
          this, [done = std::move(done), result]() mutable { done(std::move(*result)); },
          Qt::QueuedConnection);
    });
  }

  // How many pieces of work are under way.
  int running() const;

 private:
  void start(std::function<void()> job);

  std::vector<QThread*> threads_;
};

}  // namespace hinoteku

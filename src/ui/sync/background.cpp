#include "sync/background.h"

#include <QThread>

#include <algorithm>

namespace hinoteku {

Background::Background(QObject* parent) : QObject(parent) {}

Background::~Background() {
  for (QThread* thread : threads_) {
    thread->wait();
    delete thread;
  }
}

int Background::running() const { return int(threads_.size()); }

void Background::start(std::function<void()> job) {
  QThread* thread = QThread::create(std::move(job));
  threads_.push_back(thread);
  // The thread has posted its result before it finishes: it is dropped
  // after the result has been handed on.
  connect(thread, &QThread::finished, this, [this, thread] {
    std::erase(threads_, thread);
    thread->deleteLater();
  });
  thread->start();
}

}  // namespace hinoteku

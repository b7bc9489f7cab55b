#pragma once

#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>

class QProgressDialog;
class QWidget;

namespace hinoteku {

// A progress dialog with a cancel button over long work on this thread. It
// appears only when the work lasts longer than the delay, and while it shows
// it blocks every window, since they all share the one database connection
// that the work holds in its transaction.
class WorkProgress {
 public:
  WorkProgress(QWidget* parent, const QString& label, std::chrono::milliseconds delay);
  ~WorkProgress();
  WorkProgress(const WorkProgress&) = delete;
  WorkProgress& operator=(const WorkProgress&) = delete;

  // Shows how far the work is; false once the person has cancelled.
  bool report(std::int64_t done, std::int64_t total);
  // Runs then as soon as the person cancels (for work on another thread,
  // which should not wait for the next report to hear it).
  void onCancel(const std::function<void()>& then);

 private:
  QPointer<QProgressDialog> dialog_;
};

}  // namespace hinoteku

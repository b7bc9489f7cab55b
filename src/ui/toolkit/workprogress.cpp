#include "toolkit/workprogress.h"

#include <QProgressDialog>

namespace hinoteku {

namespace {

// The bar counts in thousandths, so that any number of rows fits its int.
constexpr int kSteps = 1000;

}  // namespace

WorkProgress::WorkProgress(QWidget* parent, const QString& label, std::chrono::milliseconds delay)
    : dialog_(new QProgressDialog(label, QStringLiteral("キャンセル"), 0, kSteps, parent)) {
  dialog_->setWindowTitle(QStringLiteral("メッセージ"));
  dialog_->setWindowModality(Qt::ApplicationModal);
  dialog_->setMinimumDuration(int(delay.count()));
  dialog_->setAutoReset(false);
  dialog_->setAutoClose(false);
  // The first value starts the clock that decides whether it shows.
  dialog_->setValue(0);
}

WorkProgress::~WorkProgress() { delete dialog_.data(); }

bool WorkProgress::report(std::int64_t done, std::int64_t total) {
  if (!dialog_) return false;
  if (total > 0 && done > 0) {
    dialog_->setValue(int(std::min<std::int64_t>(done, total) * kSteps / total));
  }
  return !dialog_->wasCanceled();
}

void WorkProgress::onCancel(const std::function<void()>& then) {
  if (dialog_) QObject::connect(dialog_.data(), &QProgressDialog::canceled, dialog_.data(), then);
}

}  // namespace hinoteku

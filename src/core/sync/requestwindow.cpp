#include "sync/requestwindow.h"

namespace hinoteku::sync {

std::vector<std::size_t> RequestWindow::answered(std::size_t n) {
  std::vector<std::size_t> now;
  // An answer to a request never sent, or one taken already, changes nothing.
  if (n >= sent_ || n < taken_) return now;
  waiting_.insert(n);
  while (!waiting_.empty() && *waiting_.begin() == taken_) {
    waiting_.erase(waiting_.begin());
    now.push_back(taken_++);
  }
  return now;
}

}  // namespace hinoteku::sync

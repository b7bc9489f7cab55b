#pragma once

#include <cstddef>
#include <set>
#include <vector>

namespace hinoteku::sync {

// The order of requests sent several at a time, and of their answers: at
// most limit are out and not yet taken; each answer is taken once it and
// every answer before it are in, so that answers are taken in the order the
// requests went, whichever comes back first. After stop() nothing more is
// sent, and the answers of those already out are still taken.
class RequestWindow {
 public:
  explicit RequestWindow(std::size_t limit) : limit_(limit < 1 ? 1 : limit) {}

  // Whether another request may go now.
  bool canSend() const { return !stopped_ && sent_ - taken_ < limit_; }
  // Notes a request sent; its number (0, 1, ...).
  std::size_t send() { return sent_++; }
  // Notes the answer to request n; the requests whose answers are to be
  // taken now, in order.
  std::vector<std::size_t> answered(std::size_t n);
  // Nothing more is to be sent (a failure that ends the work, or no
  // request left).
  void stop() { stopped_ = true; }
  // Stopped, and every answer of a request sent taken.
  bool done() const { return stopped_ && taken_ == sent_; }
  std::size_t sent() const { return sent_; }
  std::size_t taken() const { return taken_; }

 private:
  std::size_t limit_;
  std::size_t sent_ = 0;
  std::size_t taken_ = 0;
  std::set<std::size_t> waiting_;  // answered, behind one not yet answered
  bool stopped_ = false;
};

}  // namespace hinoteku::sync

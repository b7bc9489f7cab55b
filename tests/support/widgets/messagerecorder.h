#pragma once

#include <QStringList>

#include <vector>

#include "toolkit/messagebox.h"

namespace hinoteku::test {

// Answers every message box and keeps what it said, for as long as it lives.
class MessageRecorder {
 public:
  explicit MessageRecorder(MessageAnswer answer = MessageAnswer::Ok);
  ~MessageRecorder();
  MessageRecorder(const MessageRecorder&) = delete;
  MessageRecorder& operator=(const MessageRecorder&) = delete;

  void answerWith(MessageAnswer answer) { answer_ = answer; }
  const QStringList& messages() const { return messages_; }
  // The buttons each message offered, in the same order.
  const std::vector<MessageButtons>& buttons() const { return buttons_; }
  void clear() {
    messages_.clear();
    buttons_.clear();
  }

 private:
  MessageAnswer answer_;
  QStringList messages_;
  std::vector<MessageButtons> buttons_;
  MessageHandler previous_;
};

}  // namespace hinoteku::test

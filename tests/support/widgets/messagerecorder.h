#pragma once

#include <QStringList>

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
  void clear() { messages_.clear(); }

 private:
  MessageAnswer answer_;
  QStringList messages_;
  MessageHandler previous_;
};

}  // namespace hinoteku::test

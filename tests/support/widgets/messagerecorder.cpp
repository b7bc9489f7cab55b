/*
 * Puts a recording handler in place of the current message handler while a recorder lives, then
 * hands the earlier one back.
 */
#include "support/widgets/messagerecorder.h"

#include <QString>

namespace hinoteku::test {

MessageRecorder::MessageRecorder(MessageAnswer answer) : answer_(answer) {
  previous_ = setMessageHandler([this](QWidget*, const QString& text, MessageButtons buttons) {
    messages_ << text;
    buttons_.push_back(buttons);
    return answer_;
  });
}

MessageRecorder::~MessageRecorder() { setMessageHandler(std::move(previous_)); }

}  // namespace hinoteku::test

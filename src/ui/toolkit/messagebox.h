#pragma once

#include <functional>

class QString;
class QWidget;

namespace hinoteku {

enum class MessageButtons { Ok, YesNo };
enum class MessageAnswer { Ok, Yes, No };

// Shows a message box titled "メッセージ" and returns the button pressed.
MessageAnswer showMessage(QWidget* parent, const QString& text,
                          MessageButtons buttons = MessageButtons::Ok);

// Tests answer message boxes through this instead of a modal dialog.
using MessageHandler =
    std::function<MessageAnswer(QWidget* parent, const QString& text, MessageButtons buttons)>;
// Returns the handler it replaced; an empty handler restores the dialog.
MessageHandler setMessageHandler(MessageHandler handler);

}  // namespace hinoteku

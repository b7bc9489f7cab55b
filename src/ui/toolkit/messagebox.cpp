#include "toolkit/messagebox.h"

#include <QMessageBox>
#include <QString>

#include "toolkit/appsetup.h"

namespace hinoteku {

namespace {

MessageHandler& handler() {
  static MessageHandler h;
  return h;
}

}  // namespace

MessageAnswer showMessage(QWidget* parent, const QString& text, MessageButtons buttons) {
  if (handler()) return handler()(parent, text, buttons);
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("メッセージ"), text,
                  buttons == MessageButtons::Ok ? QMessageBox::Ok
                                                : (QMessageBox::Yes | QMessageBox::No),
                  parent);
  box.setFont(uiFont(9));
  const int answer = box.exec();
  if (buttons == MessageButtons::Ok) return MessageAnswer::Ok;
  return answer == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
}

MessageHandler setMessageHandler(MessageHandler h) {
  MessageHandler old = std::move(handler());
  handler() = std::move(h);
  return old;
}

}  // namespace hinoteku

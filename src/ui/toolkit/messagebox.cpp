#include "toolkit/messagebox.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QScreen>
#include <QString>

#include <algorithm>

#include "toolkit/appsetup.h"

namespace hinoteku {

namespace {

MessageHandler& handler() {
  static MessageHandler h;
  return h;
}

// Qt wraps a message wider than 500 pixels, and Japanese wraps between any
// two characters, so a sentence would break inside a word. The label is made
// as wide as the text's widest line instead, as far as the screen allows; the
// breaks the text holds itself stay where they are.
void fitLinesOnScreen(QMessageBox& box, const QString& text) {
  auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  if (label == nullptr) return;
  const QFontMetrics metrics(box.font());
  int widest = 0;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    widest = std::max(widest, metrics.horizontalAdvance(line));
  }
  const QScreen* screen = box.screen() != nullptr ? box.screen() : QGuiApplication::primaryScreen();
  const int screenWidth = screen != nullptr ? screen->availableGeometry().width() : 1024;
  // What Qt allows a message box at most, less its margins.
  const int allowed = screenWidth <= 1024 ? screenWidth : std::min(screenWidth - 480, 1000);
  const QMargins margins = box.layout() != nullptr ? box.layout()->contentsMargins() : QMargins();
  const int room = allowed - margins.left() - margins.right() - 2 * metrics.averageCharWidth();
  label->setMinimumWidth(std::min(widest + metrics.averageCharWidth(), room));
}

}  // namespace

MessageAnswer showMessage(QWidget* parent, const QString& text, MessageButtons buttons) {
  if (handler()) return handler()(parent, text, buttons);
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("メッセージ"), text,
                  buttons == MessageButtons::Ok ? QMessageBox::Ok
                                                : (QMessageBox::Yes | QMessageBox::No),
                  parent);
  box.setFont(uiFont(9));
  fitLinesOnScreen(box, text);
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

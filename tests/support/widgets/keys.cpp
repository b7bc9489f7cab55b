/*
 * Drives the keyboard through whichever widget has the focus, so a window should be active first,
 * which showActive() waits for. With no focus widget the keys go to the active window, and with
 * neither they are dropped.
 */
#include "support/widgets/keys.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QTest>
#include <QString>
#include <QWidget>

namespace hinoteku::test {

bool showActive(QWidget* window) {
  window->show();
  window->activateWindow();
  // Activation arrives as an event from the window system, so events are processed until it comes,
  // for 10 seconds at most.
  QDeadlineTimer deadline(10000);
  while (QApplication::activeWindow() != window && !deadline.hasExpired()) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return QApplication::activeWindow() == window;
}

void pressKey(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
  QWidget* target = QApplication::focusWidget();
  if (target == nullptr) target = QApplication::activeWindow();
  if (target == nullptr) return;
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(target, &press);
  // The press may have moved the focus or closed the window.
  if (QWidget* now = QApplication::focusWidget()) target = now;
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
  QApplication::sendEvent(target, &release);
}

void pressShortcut(int key, Qt::KeyboardModifiers modifiers) {
  QWidget* target = QApplication::focusWidget();
  if (target == nullptr) target = QApplication::activeWindow();
  // QTest also tries the key as a shortcut, which a key event passed to sendEvent() skips.
  if (target != nullptr) QTest::keyClick(target, Qt::Key(key), modifiers);
}

std::vector<QWidget*> tabStops(int presses) {
  std::vector<QWidget*> stops;
  for (int i = 0; i < presses; ++i) {
    pressKey(Qt::Key_Tab);
    // Records the focus after each Tab; null where no widget has it.
    stops.push_back(QApplication::focusWidget());
  }
  return stops;
}

}  // namespace hinoteku::test

#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

namespace hinoteku::test {

// A control that the window keeps to itself, found by its object name.
inline QLabel* hiddenLabel(QWidget& window, const char* name) {
  return window.findChild<QLabel*>(QString::fromLatin1(name));
}

}  // namespace hinoteku::test

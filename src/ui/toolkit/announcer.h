#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QAccessibleInterface;

namespace hinoteku {

// Says a short text through screen readers, for a change that no control
// with the keyboard tells of (the months a button brings in). It is a
// notification of its window, seen only by screen readers: nothing shows on
// the screen. Its parent is the application, so that no window's name is
// said before it.
class Announcer {
 public:
  explicit Announcer(QWidget* window);
  ~Announcer();
  Announcer(const Announcer&) = delete;
  Announcer& operator=(const Announcer&) = delete;

  // The text last said; empty before the first.
  QString text() const { return text_; }
  void say(const QString& text);
  // The notification as screen readers see it.
  QAccessibleInterface* accessible() const;

 private:
  QPointer<QWidget> window_;
  QString text_;
  unsigned id_ = 0;
};

}  // namespace hinoteku

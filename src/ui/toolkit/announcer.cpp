#include "toolkit/announcer.h"

#include <QAccessible>
#include <QApplication>

namespace hinoteku {

namespace {

// The notification: its name is the text, its parent the window.
class AnnouncementAccessible : public QAccessibleInterface {
 public:
  explicit AnnouncementAccessible(const Announcer* announcer, QWidget* window)
      : announcer_(announcer), window_(window) {}

  bool isValid() const override { return window_ != nullptr; }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return window_->windowHandle(); }
  QList<std::pair<QAccessibleInterface*, QAccessible::Relation>> relations(
      QAccessible::Relation) const override {
    return {};
  }
  QAccessibleInterface* focusChild() const override { return nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  // The application's: a screen reader says a notification's new ancestors
  // before its text, and would name the dialog at every list change.
  QAccessibleInterface* parent() const override {
    return QAccessible::queryAccessibleInterface(qApp);
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Name ? announcer_->text() : QString();
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override { return {}; }
  QAccessible::Role role() const override { return QAccessible::Notification; }
  QAccessible::State state() const override { return {}; }

 private:
  const Announcer* announcer_;
  QPointer<QWidget> window_;
};

}  // namespace

Announcer::Announcer(QWidget* window) : window_(window) {}

Announcer::~Announcer() {
  if (id_ != 0) QAccessible::deleteAccessibleInterface(id_);
}

QAccessibleInterface* Announcer::accessible() const {
  return id_ != 0 ? QAccessible::accessibleInterface(id_) : nullptr;
}

void Announcer::say(const QString& text) {
  text_ = text;
  if (!QAccessible::isActive() || window_ == nullptr || text.isEmpty()) return;
  // Each text is a notification of its own, so that the same text said
  // twice is said twice.
  if (id_ != 0) QAccessible::deleteAccessibleInterface(id_);
  id_ = QAccessible::registerAccessibleInterface(new AnnouncementAccessible(this, window_));
  QAccessibleEvent shown(QAccessible::accessibleInterface(id_), QAccessible::ObjectShow);
  QAccessible::updateAccessibility(&shown);
}

}  // namespace hinoteku

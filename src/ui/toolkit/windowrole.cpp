/*
 * Keeps a window's role in a dynamic property on the widget. The factory reads it back when Qt
 * builds the accessible interface, and returns nullptr for objects without it, which leaves those
 * to Qt's other factories.
 */
#include "toolkit/windowrole.h"

#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

namespace hinoteku {

namespace {

constexpr const char* kRoleProperty = "hinotekuWindowRole";

QAccessibleInterface* windowAccessible(const QString&, QObject* object) {
  if (!object->isWidgetType()) return nullptr;
  const QVariant role = object->property(kRoleProperty);
  if (!role.isValid()) return nullptr;
  return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Role(role.toInt()));
}

}  // namespace

void setAccessibleWindowRole(QWidget* window, QAccessible::Role role) {
  // Installed once; later calls only set the property.
  static const bool factory = [] {
    QAccessible::installFactory(windowAccessible);
    return true;
  }();
  (void)factory;
  window->setProperty(kRoleProperty, int(role));
}

void showFocusFromStart(QWidget* window) { window->setAttribute(Qt::WA_KeyboardFocusChange); }

}  // namespace hinoteku

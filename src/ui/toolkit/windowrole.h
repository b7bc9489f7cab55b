#pragma once

#include <QAccessible>

class QWidget;

namespace hinoteku {

// Shows a window to screen readers with its real role: QAccessible::Window
// for a main window (a frame), QAccessible::Dialog for a child window. A
// plain widget window is otherwise a mere "filler", whose title a screen
// reader does not read as it opens. Called before anything asks for the
// window's accessible interface, in its constructor.
void setAccessibleWindowRole(QWidget* window, QAccessible::Role role);

// Shows the keyboard's place in a window from the moment it opens: the
// style draws a focused control's frame only once a key has moved the
// focus in its window, so a window just opened would hide where the keys go.
void showFocusFromStart(QWidget* window);

}  // namespace hinoteku

#pragma once

#include <QString>
#include <Qt>

#include <vector>

class QWidget;

namespace hinoteku::test {

// What a person does with the keyboard, sent as the events Qt would deliver.

// Shows the window and waits until it is the active one, so that the focus
// moves as on a desktop; false when it never became active.
bool showActive(QWidget* window);

// Presses and releases a key on the widget that has the focus.
void pressKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {});

// Presses and releases a key as the keyboard does, so that a window's
// shortcuts (Ctrl+Z, Ctrl+F) take it before the focused widget sees it.
void pressShortcut(int key, Qt::KeyboardModifiers modifiers);

// The widgets that take the focus, one per press of Tab.
std::vector<QWidget*> tabStops(int presses);

}  // namespace hinoteku::test

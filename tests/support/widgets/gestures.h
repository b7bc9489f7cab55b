#pragma once

class QPoint;
class QTableView;
class QWidget;

namespace hinoteku {
class DayCell;
}

namespace hinoteku::test {

// What a person does with the mouse, sent as the events Qt would deliver.

// Presses and releases the left button inside the widget.
void clickOn(QWidget* widget);
// Presses and releases the left button in the middle of a day cell.
void clickOn(DayCell* cell);

// Double-clicks a cell of a table, scrolled into view first: row and column
// of the table itself (a flex grid's data row r is the table's row r - 1).
void doubleClickCell(QTableView* table, int row, int column);

// Presses and releases the right button on a cell of a table, as the menu
// opens; the menu itself comes with an event of its own.
void rightClickCell(QTableView* table, int row, int column);

// Double-clicks a point of a widget, wherever it is.
void doubleClickAt(QWidget* widget, const QPoint& at);

// The two halves of a click, apart: a press on the widget, and the release
// that Qt sends to the widget pressed, at a point relative to it.
void pressOn(QWidget* widget);
void releaseAt(QWidget* widget, const QPoint& at);
// The same on a day cell, the release at a point relative to the cell.
void pressOn(DayCell* cell);
void releaseAt(DayCell* cell, const QPoint& at);

}  // namespace hinoteku::test

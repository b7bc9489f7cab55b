#pragma once

#include <QPointer>
#include <QWidget>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QFrame;
class QLabel;
class QPushButton;
class QUndoStack;

namespace hinoteku {

class Announcer;
struct BookChange;
class DayCell;
class Book;
class DayListModel;
class FlexGrid;
class Form2;
class Form3;
class SearchWindow;
class SyncControl;
class SyncService;
struct EditorRequest;
struct PanelColours;
enum class DayKey;

// The main window: two months side by side, month navigation and the list
// of the selected day's entries.
class Form1 : public QWidget {
  Q_OBJECT
 public:
  using Clock = std::function<std::chrono::year_month_day()>;

  Form1(Book& book, Clock clock);
  // A window whose database comes later, through setBook() before load():
  // at start-up the window is built while the file is still being opened.
  explicit Form1(Clock clock);
  void setBook(Book& book);
  ~Form1() override;

  // Restores the geometry and background, sets up the list, shows the
  // current month and lists today.
  void load();

  // Draws one month into the panel at base 0 (left) or 42 (right).
  void calmk(int year, int month, int base);
  // The selection index that reloads the listed date instead of a day cell.
  static constexpr int kRelistListed = 101;

  // Selects a day cell (0 to 83) or, from 100 on, reloads the listed date.
  void Label1_Click(int index);
  // Places the list's cursor on a row, the last one at most.
  void celset(int row);
  // Redraws both panels for the months they show.
  void redrawPanels();
  // Shows a month on the left and the one after it on the right.
  void showMonths(std::chrono::year_month left);
  // Paints the window's own background.
  void setBackColor(const class QColor& colour);

  Book& book() { return *db_; }
  std::chrono::year_month_day today() const { return clock_(); }
  Form2* editor() const;
  Form3* settingsWindow() const;
  // An editor and a 設定 window built ahead, unseen, while this window was
  // idle: the next open of each loads and shows it instead of building one.
  void keepBuiltAhead(std::unique_ptr<Form2> editor);
  void keepBuiltAhead(std::unique_ptr<Form3> settings);
  // Whether this window has opened the editor, or 設定, since it was made.
  bool hasOpenedEditor() const { return openedEditor_; }
  bool hasOpenedSettings() const { return openedSettings_; }
  SearchWindow* searchWindow() const;

  // Shows the months that hold the date, lists it and puts the list's
  // cursor on the entry's row when it is there.
  void showDay(std::chrono::year_month_day date, std::optional<std::int64_t> entry = {});

  // 元に戻す, やり直す and 検索…, with their keys; the right-click menu shows them.
  QAction* undoAction() const { return undoAction_; }
  QAction* redoAction() const { return redoAction_; }
  QAction* searchAction() const { return searchAction_; }
  QUndoStack* undoStack() const { return undoStack_; }
  // 同期… and 同期の設定…, which the right-click menu shows; they can be
  // chosen once the window has a server to sync with.
  SyncControl* syncControl() const { return sync_; }
  // The server the book syncs with, after setBook(); the first sync begins
  // at once when a calendar is set up.
  void setSyncService(std::unique_ptr<SyncService> service);

  // What the window keeps. The month the left panel shows; the right one
  // shows the month after it.
  std::chrono::year_month shownMonth() const { return shown_; }
  // The date the list shows; none before a day is listed.
  std::optional<std::chrono::year_month_day> listedDate() const { return listed_; }
  // Label4: the index given to the last completed selection (a day cell, or
  // 100 and more for a reload); none before the first.
  std::optional<int> lastSelection() const { return lastSelection_; }
  // Label5: the stored entry last handed to the editor; none for a new entry.
  std::optional<std::int64_t> handedEntry() const { return handedEntry_; }
  // The rows of the listed day, with their IDs.
  DayListModel* dayList() const { return dayList_; }

  // The controls, by their names, for the tests and the benchmarks.
  // The day cells of both panels, 0 to 41 on the left; each panel paints its own.
  std::array<DayCell*, 84> Label1{};
  std::array<QLabel*, 14> Label2{};
  std::array<QLabel*, 2> Label3{};
  QPushButton* Command1 = nullptr;  // >>
  QPushButton* Command2 = nullptr;  // <<
  QPushButton* Command3 = nullptr;  // 設定
  QPushButton* Command4 = nullptr;  // ■
  std::array<QFrame*, 2> Shape1{};
  FlexGrid* MSFlexGrid1 = nullptr;
  // Takes the keyboard for both panels; the arrows move the selected day.
  QWidget* calendar() const { return calendar_; }

 public slots:
  void Command1_Click();
  void Command2_Click();
  void Command3_Click();
  void Command4_Click();
  void MSFlexGrid1_DblClick();
  // Asks whether to delete the entry of the list's current row, and deletes
  // it on Yes; the empty row has nothing to delete.
  void deleteCurrentRow();
  // Opens 検索, or brings it forward.
  void openSearch();
  // Undoes the last change made since the start, or makes the last undone
  // one again; a change that meets a row changed since is refused with a
  // message, and nothing changes.
  void undoLast();
  void redoLast();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void createPanels();
  void createButtons();
  void createGrid();
  void createKeyboard();
  // Moves the selection by a key and lists the day it reaches.
  void keyMove(DayKey key);
  // The cell (0 to 83) that shows the date, or -1 when neither panel does.
  int cellShowing(std::chrono::year_month_day date) const;
  // The cell (0 to 83) that shows the listed date, or -1.
  int listedCell() const;
  // Frames the listed day while the calendar has the keyboard.
  void updateFocusFrame();
  // Names the calendar after the listed day, for screen readers.
  void nameCalendar();
  // Tells screen readers the months the panels now show.
  void tellMonths();
  // The right-click menu and the drop of iCalendar files.
  void createICalendarActions();
  // Undo, redo and search, by key and from the right-click menu.
  void createEditActions();
  // Follows the book: a command of this program's goes on the undo stack,
  // and whatever it touched is drawn again, whoever wrote it.
  void connectBook();
  void bookChanged(const BookChange& change);
  // Lists the listed date again, keeping the last selection index.
  void relistKeepingSelection();
  void restoreGeometry();
  void storeGeometry();
  // The three colour settings of the panels; nothing when they cannot be read.
  std::optional<PanelColours> panelColours();
  void showPanel(std::chrono::year_month month, int base, const PanelColours& colours);
  // The date a day cell (0 to 83) shows; none for an empty cell.
  std::optional<std::chrono::year_month_day> dateOfCell(int index) const;
  // What the editor opens with: the entry handed to it and the listed date.
  EditorRequest editorRequest();
  // Redraws both panels and lists the selection index again, after a child
  // window wrote to the database.
  void refresh(int index);
  // Runs a database action; a failure is told in a message box and the
  // program goes on.
  bool guarded(const char* what, const std::function<void()>& action);

  std::chrono::year_month shown_{};
  std::optional<std::chrono::year_month_day> listed_;
  std::optional<int> lastSelection_;
  std::optional<std::int64_t> handedEntry_;
  // The day of the month each cell shows, 0 for none.
  std::array<unsigned, 84> cellDays_{};
  DayListModel* dayList_ = nullptr;
  Book* db_ = nullptr;
  Clock clock_;
  QPointer<Form2> form2_;
  QPointer<Form3> form3_;
  std::unique_ptr<Form2> editorAhead_;
  std::unique_ptr<Form3> settingsAhead_;
  bool openedEditor_ = false;
  bool openedSettings_ = false;
  QPointer<SearchWindow> search_;
  bool closed_ = false;
  // A failed read is not told while the window follows another program's write.
  bool quiet_ = false;
  QUndoStack* undoStack_ = nullptr;
  QAction* undoAction_ = nullptr;
  QAction* redoAction_ = nullptr;
  QAction* searchAction_ = nullptr;
  SyncControl* sync_ = nullptr;
  QWidget* calendar_ = nullptr;
  std::unique_ptr<Announcer> announcer_;
};

}  // namespace hinoteku

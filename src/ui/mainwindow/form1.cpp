#include "mainwindow/form1.h"

#include <QAccessible>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QScopeGuard>
#include <QUndoStack>

#include <malloc.h>

#include <algorithm>

#include "calendar/cellname.h"
#include "calendar/monthgrid.h"
#include "calendar/textforms.h"
#include "editor/form2.h"
#include "forms/daykeys.h"
#include "forms/geometry.h"
#include "mainwindow/daylistmodel.h"
#include "mainwindow/icalendaractions.h"
#include "search/searchwindow.h"
#include "store/settings.h"
#include "settings/form3.h"
#include "store/book.h"
#include "version.h"
#include "store/schedule.h"
#include "sync/synccontrol.h"
#include "sync/syncservice.h"
#include "toolkit/announcer.h"
#include "toolkit/appsetup.h"
#include "colour/colour.h"
#include "toolkit/daypanel.h"
#include "toolkit/flexgrid.h"
#include "toolkit/messagebox.h"
#include "toolkit/windowrole.h"
#include "forms/twips.h"

namespace hinoteku {

namespace {

using namespace std::chrono;

constexpr std::array<const char*, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thr", "Fri", "Sat"};

QColor shown(Colour c, const QWidget* w) { return c.toQColor(w->palette()); }

// Sets a label's text and background colours through its palette.
void paintLabel(QLabel* label, const QColor& fore, const QColor& back) {
  QPalette pal = label->palette();
  if (setTextAndBackground(pal, fore, back)) label->setPalette(pal);
}

// One logged change of the book on the undo stack. The change is made
// before the step is pushed, and the window asks the book to undo or redo it
// before the stack moves, so that a refused one leaves the stack as it was:
// the stack's own calls then only follow what is done already.
class BookStep : public QUndoCommand {
 public:
  explicit BookStep(ChangeId change) : change_(change) {}
  ChangeId change() const { return change_; }
  void undo() override {}
  void redo() override {}

 private:
  ChangeId change_;
};

// Takes the keyboard for both panels and draws nothing itself: the cells draw
// the focus frame. A widget repaints itself as the keyboard comes and goes,
// which here would repaint both panels lying on it, every cell, for nothing.
class CalendarKeys : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void focusInEvent(QFocusEvent*) override {}
  void focusOutEvent(QFocusEvent*) override {}
};

// The C library keeps what a closed window freed for later allocations; handed
// back to the system once the window is gone, it does not stay in the
// program's size after use, nor add to the peak of the next window built.
void returnFreedMemoryLater() {
  QTimer::singleShot(0, [] {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
  });
}

// Holds a widget's repaints until a window opened from it has drawn its
// first frame, so that the window asked for comes first; the held widget is
// then drawn once, as it now is. A quarter of a second at most, and no longer
// than the window lives.
class RepaintHold : public QObject {
 public:
  RepaintHold(QWidget* held, QWidget* opened) : QObject(held), held_(held) {
    held->setUpdatesEnabled(false);
    opened->installEventFilter(this);
    connect(opened, &QObject::destroyed, this, &RepaintHold::release);
    QTimer::singleShot(250, this, &RepaintHold::release);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // The frame is put on the screen once every widget of it has painted.
    if (event->type() == QEvent::Paint) QTimer::singleShot(0, this, &RepaintHold::release);
    return false;
  }

 private:
  void release() {
    if (released_) return;
    released_ = true;
    held_->setUpdatesEnabled(true);
    deleteLater();
  }

  QWidget* held_;
  bool released_ = false;
};

}  // namespace

Form1::Form1(Book& book, Clock clock) : Form1(std::move(clock)) { setBook(book); }

void Form1::setBook(Book& book) {
  // What was built ahead belongs to the book it was built for.
  editorAhead_.reset();
  settingsAhead_.reset();
  db_ = &book;
  connectBook();
}

Form1::Form1(Clock clock) : clock_(std::move(clock)) {
  setObjectName(QStringLiteral("Form1"));
  setAccessibleWindowRole(this, QAccessible::Window);
  setWindowTitle(QStringLiteral("Hinoteku Ver") + QLatin1String(kVersion));
  setFont(uiFont(9));
  setAutoFillBackground(true);
  createPanels();
  createButtons();
  createGrid();
  createKeyboard();
  createEditActions();
  sync_ = new SyncControl(this);
  createICalendarActions();
  announcer_ = std::make_unique<Announcer>(this);
  setFixedWidth(px(kClientWidthTwips));
  setMinimumHeight(px(kClientHeightTwips));
  resize(px(kClientWidthTwips), px(kClientHeightTwips));
}

Form1::~Form1() = default;

Form2* Form1::editor() const { return form2_; }

Form3* Form1::settingsWindow() const { return form3_; }

void Form1::keepBuiltAhead(std::unique_ptr<Form2> editor) { editorAhead_ = std::move(editor); }

void Form1::keepBuiltAhead(std::unique_ptr<Form3> settings) {
  settingsAhead_ = std::move(settings);
}

SearchWindow* Form1::searchWindow() const { return search_; }

void Form1::createPanels() {
  for (int p = 0; p < 2; ++p) {
    Shape1[p] = new QFrame(this);
    Shape1[p]->setFrameShape(QFrame::Box);
    Shape1[p]->setGeometry(twipsRect(120 + 2760 * p, 120, 2655, 1935));
    Label3[p] = new QLabel(this);
    Label3[p]->setGeometry(twipsRect(240 + 2760 * p, 150, 1455, 255));
    Label3[p]->setFont(uiFont(9, true));
    Label3[p]->setAutoFillBackground(true);
  }
  for (int k = 0; k < 7; ++k) {
    // The right panel's headers run from its right edge: Label2(13) is its Sunday.
    const int right = 13 - k;
    for (auto [index, x] : {std::pair{k, 240 + 360 * k}, std::pair{right, 3000 + 360 * k}}) {
      auto* header = new QLabel(QString::fromLatin1(kWeekdays[k]), this);
      header->setGeometry(twipsRect(x - 15, 360, 360, 255));
      header->setAlignment(Qt::AlignCenter);
      header->setAutoFillBackground(true);
      if (k == 0 || k == 6) {
        QPalette pal = header->palette();
        pal.setColor(QPalette::WindowText, Colour(k == 0 ? Colour::kRed : Colour::kBlue)
                                               .toQColor(pal));
        header->setPalette(pal);
      }
      Label2[index] = header;
    }
  }
  // Each month's 42 day cells are painted by one panel, in one pass.
  for (int p = 0; p < 2; ++p) {
    std::vector<QRect> cells;
    QRect bounds;
    for (int local = 0; local < kCellsPerPanel; ++local) {
      const int r = local / 7, k = local % 7;
      cells.push_back(twipsRect((p == 0 ? 210 : 2970) + 360 * k, 600 + 240 * r, 320, 230));
      bounds |= cells.back();
    }
    for (QRect& c : cells) c.translate(-bounds.topLeft());
    auto* panel = new DayPanel(cells, uiFont(12), this);
    panel->setGeometry(bounds);
    const int base = kCellsPerPanel * p;
    connect(panel, &DayPanel::clicked, this, [this, base](int local) {
      Label1_Click(base + local);
      // The keys then go on from the day clicked.
      if (dateOfCell(base + local)) calendar_->setFocus(Qt::MouseFocusReason);
    });
    for (int local = 0; local < kCellsPerPanel; ++local) Label1[base + local] = panel->cell(local);
  }
}

void Form1::createButtons() {
  auto make = [this](const char* caption, int y, void (Form1::*slot)()) {
    auto* button = new QPushButton(QString::fromUtf8(caption), this);
    button->setGeometry(twipsRect(5640, y, 615, 375));
    button->setFont(uiFont(11.25));
    button->setFocusPolicy(Qt::TabFocus);
    // Enter presses the focused button, as Space does.
    button->setAutoDefault(true);
    connect(button, &QPushButton::clicked, this, slot);
    return button;
  };
  Command3 = make("設定", 120, &Form1::Command3_Click);
  Command1 = make(">>", 720, &Form1::Command1_Click);
  Command4 = make("■", 1200, &Form1::Command4_Click);
  Command2 = make("<<", 1680, &Form1::Command2_Click);
}

void Form1::createGrid() {
  dayList_ = new DayListModel(this);
  MSFlexGrid1 = new FlexGrid(this);
  MSFlexGrid1->setObjectName(QStringLiteral("MSFlexGrid1"));
  MSFlexGrid1->setModel(dayList_);
  MSFlexGrid1->setGeometry(twipsRect(120, 2160, 6135, 885));
  // Every row is one line high: the view places rows by their number and
  // measures none of them.
  MSFlexGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  MSFlexGrid1->verticalHeader()->setDefaultSectionSize(px(240));
  MSFlexGrid1->horizontalHeader()->setFixedHeight(px(240));
  connect(MSFlexGrid1, &FlexGrid::DblClick, this, &Form1::MSFlexGrid1_DblClick);
}

void Form1::createKeyboard() {
  // Below the panels, so the mouse reaches the cells as before.
  calendar_ = new CalendarKeys(this);
  calendar_->setObjectName(QStringLiteral("calendar"));
  calendar_->setGeometry(twipsRect(120, 120, 5415, 1935));
  calendar_->setFocusPolicy(Qt::TabFocus);
  calendar_->lower();
  calendar_->installEventFilter(this);
  Command1->setAccessibleName(QStringLiteral("次の月"));
  Command2->setAccessibleName(QStringLiteral("前の月"));
  Command3->setAccessibleName(QStringLiteral("設定"));
  Command4->setAccessibleName(QStringLiteral("今月"));
  // The calendar, the list, then the buttons from the top down.
  QWidget::setTabOrder(calendar_, MSFlexGrid1);
  QWidget::setTabOrder(MSFlexGrid1, Command3);
  QWidget::setTabOrder(Command3, Command1);
  QWidget::setTabOrder(Command1, Command4);
  QWidget::setTabOrder(Command4, Command2);
  connect(MSFlexGrid1, &FlexGrid::returnPressed, this, &Form1::MSFlexGrid1_DblClick);
  connect(MSFlexGrid1, &FlexGrid::deletePressed, this, &Form1::deleteCurrentRow);
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
  if (watched != calendar_) return QWidget::eventFilter(watched, event);
  if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
    if (event->type() == QEvent::FocusIn) nameCalendar();
    updateFocusFrame();
  } else if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
      return false;
    }
    switch (key->key()) {
      case Qt::Key_Left: keyMove(DayKey::Left); return true;
      case Qt::Key_Right: keyMove(DayKey::Right); return true;
      case Qt::Key_Up: keyMove(DayKey::Up); return true;
      case Qt::Key_Down: keyMove(DayKey::Down); return true;
      case Qt::Key_PageUp: keyMove(DayKey::PageUp); return true;
      case Qt::Key_PageDown: keyMove(DayKey::PageDown); return true;
      case Qt::Key_Home: keyMove(DayKey::Home); return true;
      case Qt::Key_Return:
      case Qt::Key_Enter: MSFlexGrid1_DblClick(); return true;
      default: break;
    }
  }
  return false;
}

void Form1::keyMove(DayKey key) {
  if (!shown_.ok()) return;
  const DaySelection from{listed_.value_or(shown_ / 1), shown_};
  const DaySelection to = moveSelection(from, key, clock_());
  if (to == from && listed_ && key != DayKey::Home) return;
  // Home is ■ as well, which redraws even the months already shown.
  if (to.left != from.left || key == DayKey::Home) {
    showMonths(to.left);
    // The month keys say the months they bring in, then the day reached.
    if (key == DayKey::PageUp || key == DayKey::PageDown || key == DayKey::Home) tellMonths();
  }
  if (const int cell = cellShowing(to.selected); cell >= 0) Label1_Click(cell);
}

int Form1::cellShowing(year_month_day date) const {
  const year_month month = date.year() / date.month();
  for (int p = 0; p < 2; ++p) {
    const int base = kCellsPerPanel * p;
    if (!shown_.ok() || shown_ + months{p} != month) continue;
    const int cell = cellOfDay(month, unsigned(date.day()));
    return cell >= 0 && cellDays_[std::size_t(base + cell)] == unsigned(date.day()) ? base + cell
                                                                                    : -1;
  }
  return -1;
}

std::optional<year_month_day> Form1::dateOfCell(int index) const {
  if (index < 0 || index >= 2 * kCellsPerPanel || !shown_.ok()) return std::nullopt;
  const unsigned d = cellDays_[std::size_t(index)];
  if (d == 0) return std::nullopt;
  const year_month month = shown_ + months{index < kCellsPerPanel ? 0 : 1};
  return month / day{d};
}

int Form1::listedCell() const { return listed_ ? cellShowing(*listed_) : -1; }

void Form1::updateFocusFrame() {
  const int framed = calendar_->hasFocus() ? listedCell() : -1;
  for (int i = 0; i < 84; ++i) Label1[i]->setFocusFrame(i == framed);
}

void Form1::nameCalendar() {
  // A screen reader says the calendar's name as the keyboard comes in: the
  // listed day. It is renamed only while the keyboard is elsewhere or coming
  // in, so that no rename reaches the screen reader while it follows the cells.
  const int listed = listedCell();
  const QString name = listed >= 0 ? Label1[listed]->accessibleName() : QString();
  if (calendar_->accessibleName() != name) calendar_->setAccessibleName(name);
}

void Form1::createICalendarActions() {
  auto* icalendar = new ICalendarActions({this, [this]() -> Book& { return *db_; },
                                          [this] { return clock_(); },
                                          [this] {
                                            return shown_.ok() ? std::optional(shown_)
                                                               : std::nullopt;
                                          }});
  icalendar->setWindowActions({{undoAction_, redoAction_},
                               {searchAction_},
                               {sync_->syncAction(), sync_->settingsAction()}});
}

void Form1::createEditActions() {
  undoStack_ = new QUndoStack(this);
  undoAction_ = new QAction(QStringLiteral("元に戻す"), this);
  undoAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
  redoAction_ = new QAction(QStringLiteral("やり直す"), this);
  redoAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
  searchAction_ = new QAction(QStringLiteral("検索…"), this);
  searchAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
  for (QAction* a : {undoAction_, redoAction_, searchAction_}) {
    a->setShortcutContext(Qt::WindowShortcut);
    addAction(a);
  }
  undoAction_->setEnabled(false);
  redoAction_->setEnabled(false);
  connect(undoStack_, &QUndoStack::canUndoChanged, undoAction_, &QAction::setEnabled);
  connect(undoStack_, &QUndoStack::canRedoChanged, redoAction_, &QAction::setEnabled);
  connect(searchAction_, &QAction::triggered, this, &Form1::openSearch);
  connect(undoAction_, &QAction::triggered, this, &Form1::undoLast);
  connect(redoAction_, &QAction::triggered, this, &Form1::redoLast);
}

void Form1::setSyncService(std::unique_ptr<SyncService> service) {
  sync_->setService(std::move(service), *db_);
}

void Form1::connectBook() {
  connect(db_, &Book::changed, this, &Form1::bookChanged);
}

void Form1::bookChanged(const BookChange& change) {
  if (change.applied != 0) undoStack_->push(new BookStep(change.applied));
  // A window closed while a child window wrote stays as it was.
  if (closed_) return;
  // Another program's write is drawn without a word when the file cannot be
  // read: the failure is told when the person acts, not at every look at the
  // file, and no message box waits on another while the watch goes on.
  const bool wasQuiet = quiet_;
  quiet_ = quiet_ || change.external;
  const auto speak = qScopeGuard([this, wasQuiet] { quiet_ = wasQuiet; });
  if (search_) search_->searchAgain(!quiet_);
  if (change.colours || change.everything) {
    redrawPanels();
    relistKeepingSelection();
    std::optional<Colour> back;
    guarded("設定の読み込み", [&] { back = db_->colour(7); });
    setBackColor(shown(back.value_or(Colour(Colour::kButtonFace)), this));
    return;
  }
  // Only the panels and the list that show a touched date.
  const auto colours = panelColours();
  if (!colours || !shown_.ok()) return;
  for (int p = 0; p < 2; ++p) {
    const year_month month = shown_ + months{p};
    const std::string prefix = monthPrefix(month);
    const bool touched = std::any_of(change.dates.begin(), change.dates.end(),
                                     [&](const std::string& d) { return d.starts_with(prefix); });
    if (touched) showPanel(month, kCellsPerPanel * p, *colours);
  }
  if (listed_ && change.touches(dateKey(*listed_))) relistKeepingSelection();
}

void Form1::relistKeepingSelection() {
  // A redraw is no selection of the person's: the index a delete relists
  // stays the one last chosen.
  const std::optional<int> chosen = lastSelection_;
  Label1_Click(kRelistListed);
  lastSelection_ = chosen;
}

void Form1::undoLast() {
  if (!undoStack_->canUndo()) return;
  const auto* step = static_cast<const BookStep*>(undoStack_->command(undoStack_->index() - 1));
  RevertResult result;
  if (!guarded("元に戻す処理", [&] { result = db_->revert(step->change()); })) return;
  if (result.status != RevertResult::Status::Done) {
    showMessage(this, QString::fromStdString(result.message()));
    return;
  }
  undoStack_->undo();
}

void Form1::redoLast() {
  if (!undoStack_->canRedo()) return;
  const auto* step = static_cast<const BookStep*>(undoStack_->command(undoStack_->index()));
  RevertResult result;
  if (!guarded("やり直し", [&] { result = db_->reapply(step->change()); })) return;
  if (result.status == RevertResult::Status::ChangedSince) {
    showMessage(this, QStringLiteral("この変更を元に戻したあとで予定または設定がほかの場所で変更"
                                     "されたため、やり直せません。何も変更していません。"));
    return;
  }
  if (result.status != RevertResult::Status::Done) {
    showMessage(this, QString::fromStdString(result.message()));
    return;
  }
  undoStack_->redo();
}

void Form1::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Another program's writes show at once when the window comes forward.
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && db_ != nullptr) {
    db_->checkOtherWriters();
  }
}

void Form1::openSearch() {
  if (search_) {
    search_->raise();
    search_->activateWindow();
    return;
  }
  search_ = new SearchWindow(
      [this](const QString& words) { return db_->search(words.toStdString(), SearchWindow::kMostHits); },
      [this](std::int64_t id) { return db_->entry(id); }, this);
  connect(search_, &SearchWindow::chosen, this,
          [this](year_month_day date, std::int64_t id) { showDay(date, id); });
  search_->move(pos() + QPoint(px(600), px(600)));
  search_->show();
}

void Form1::showDay(year_month_day date, std::optional<std::int64_t> entry) {
  if (!date.ok()) return;
  if (cellShowing(date) < 0) showMonths(date.year() / date.month());
  const int cell = cellShowing(date);
  if (cell < 0) return;
  Label1_Click(cell);
  if (entry) {
    for (int r = 0; r < dayList_->entryCount(); ++r) {
      if (dayList_->idAt(r) == entry) {
        celset(r + 1);
        break;
      }
    }
  }
}

void Form1::load() {
  restoreGeometry();
  MSFlexGrid1->setColumnWidth(0, px(1250));
  MSFlexGrid1->setColumnWidth(1, px(5000));
  dayList_->setHeader(0, QStringLiteral("時間帯"));
  dayList_->setHeader(1, QStringLiteral("予定内容"));
  MSFlexGrid1->setAccessibleName(QStringLiteral("予定内容"));
  MSFlexGrid1->setRowCol(1, 0);
  Command4_Click();
  calendar_->setFocus();

  // Today, in the left panel.
  const int todayCell = cellShowing(clock_());
  if (todayCell >= 0 && todayCell < kCellsPerPanel) Label1_Click(todayCell);
}

void Form1::restoreGeometry() {
  std::optional<double> left, top, height;
  std::optional<Colour> back;
  guarded("設定の読み込み", [&] {
    left = twipsOfSetting(db_->setting("s2l"));
    top = twipsOfSetting(db_->setting("s2t"));
    height = twipsOfSetting(db_->setting("s2h"));
    back = db_->colour(7);
  });
  if (height) {
    resize(width(), px(ruledHeight(int(*height)) - kFrameHeightTwips));
  }
  QList<QRect> screens;
  for (const QScreen* s : QGuiApplication::screens()) screens << s->availableGeometry();
  const QScreen* primary = QGuiApplication::primaryScreen();
  // The stored edges and height are the outer frame's, title bar included.
  const QRect frame(QPoint(px(int(left.value_or(0))), px(int(top.value_or(0)))),
                    QSize(px(kFormWidthTwips), this->height() + px(kFrameHeightTwips)));
  const QRect fitted =
      fitOnScreens(frame, screens, primary != nullptr ? primary->availableGeometry() : QRect());
  if (fitted.height() != frame.height()) {
    resize(width(), fitted.height() - px(kFrameHeightTwips));
  }
  move(fitted.topLeft());
  if (back) setBackColor(shown(*back, this));
}

void Form1::setBackColor(const QColor& colour) {
  QPalette pal = palette();
  pal.setColor(QPalette::Window, colour);
  setPalette(pal);
}

void Form1::storeGeometry() {
  const int h = twipsOf(height()) + kFrameHeightTwips;
  guarded("ウィンドウの位置の保存", [&] {
    db_->storeSettings({{"s2h", settingOfTwips(h)},
                              {"s2l", settingOfTwips(twipsOf(x()))},
                              {"s2t", settingOfTwips(twipsOf(y()))}});
  });
}

void Form1::calmk(int year, int month, int base) {
  if (const auto colours = panelColours()) {
    showPanel(std::chrono::year{year} / std::chrono::month{unsigned(month)}, base, *colours);
  }
}

std::optional<PanelColours> Form1::panelColours() {
  PanelColours colours;
  const bool read = guarded("カレンダーの読み込み", [&] {
    colours.background = db_->colour(7).value_or(Colour(Colour::kButtonFace));
    colours.scheduled = db_->colour(6).value_or(Colour(Colour::kButtonFace));
    colours.today = db_->colour(5).value_or(Colour(Colour::kButtonFace));
  });
  if (!read) return std::nullopt;
  return colours;
}

void Form1::showPanel(year_month month, int base, const PanelColours& colours) {
  std::vector<std::string> dates;
  const bool read = guarded("カレンダーの読み込み", [&] {
    if (month.ok()) dates = db_->datesWithPrefix(monthPrefix(month));
  });
  if (!read) return;

  const QColor bg = shown(colours.background, this);
  // The text colour of the active group: while the window is disabled the
  // current group is the disabled grey, which must not become the label's own.
  for (QLabel* header : Label2) {
    paintLabel(header, header->palette().color(QPalette::Active, QPalette::WindowText), bg);
  }
  for (QLabel* title : Label3) {
    paintLabel(title, title->palette().color(QPalette::Active, QPalette::WindowText), bg);
  }

  const PanelCells cells = monthCells(month, clock_(), colours, dates);
  for (int i = 0; i < kCellsPerPanel; ++i) {
    const CellLook& look = cells[i];
    DayCell* cell = Label1[base + i];
    cellDays_[std::size_t(base + i)] = look.day;
    cell->setText(QString::fromStdString(look.caption));
    cell->setColours(shown(look.fore, this), shown(look.back, this));
    if (cell->font().bold() != look.bold || cell->font().pointSize() != look.fontSize) {
      cell->setFont(uiFont(look.fontSize, look.bold));
    }
    QString name, tip;
    if (look.day > 0) {
      name = dayCellName(month / day{look.day}, look.holiday, look.hasEntries, look.isToday);
      tip = QString::fromUtf8(look.holiday.data(), qsizetype(look.holiday.size()));
    }
    cell->setAccessibleName(name);
    cell->setToolTip(tip);
  }
}

void Form1::redrawPanels() {
  const auto colours = panelColours();
  if (!colours) return;
  if (!shown_.ok()) return;
  showPanel(shown_, 0, *colours);
  if (const auto right = nextMonth(shown_)) showPanel(*right, 42, *colours);
}

void Form1::showMonths(year_month left) {
  const auto right = nextMonth(left);
  const auto colours = panelColours();
  if (!right || !colours) return;
  shown_ = left;
  Label3[0]->setText(monthTitle(left));
  showPanel(left, 0, *colours);
  Label3[1]->setText(monthTitle(*right));
  showPanel(*right, 42, *colours);
  updateFocusFrame();
}

void Form1::tellMonths() {
  const auto right = nextMonth(shown_);
  if (shown_.ok() && right && isVisible()) announcer_->say(shownMonthsName(shown_, *right));
}

void Form1::Command4_Click() {
  const year_month_day t = clock_();
  showMonths(t.year() / t.month());
  tellMonths();
}

void Form1::Command1_Click() {
  // The month on the right moves to the left.
  if (!shown_.ok()) return;
  if (const auto right = nextMonth(shown_)) showMonths(*right);
  tellMonths();
}

void Form1::Command2_Click() {
  if (!shown_.ok()) return;
  if (const auto previous = previousMonth(shown_)) showMonths(*previous);
  tellMonths();
}

void Form1::Label1_Click(int index) {
  if (index < 100) {
    const auto date = dateOfCell(index);
    if (!date) return;
    listed_ = *date;
    const QString header = listHeader(*date);
    dayList_->setHeader(1, header);
    MSFlexGrid1->setAccessibleName(header);
  }

  std::string key;
  int count = 0;
  TextColours colours;
  const bool read = guarded("予定の読み込み", [&] {
    if (!listed_) return;
    key = dateKey(*listed_);
    count = db_->entryCountOn(key);
    if (count > 0) colours = db_->textColours();
  });
  if (!read) return;

  // The list reads the rows it draws, in the query's order, and makes their
  // texts then. The rows it shows first, at its end, are read here (their
  // blocks, and no more), so that a failure is told.
  DayListModel::FlagBrushes flags;
  for (std::size_t k = 0; k < flags.size(); ++k) {
    if (colours[k]) flags[k] = QBrush(shown(*colours[k], this));
  }
  Book* book = db_;
  dayList_->setDay(
      count, [book, key, count](int first, int n) { return book->entriesOn(key, first, n, count); },
      flags,
      QBrush(Colour(Colour::kLightGrey).toQColor(palette())));
  // As many as the list has room for, the empty row's share included.
  const int room =
      MSFlexGrid1->viewport()->height() / std::max(1, MSFlexGrid1->verticalHeader()->defaultSectionSize()) + 1;
  guarded("予定の読み込み", [&] { dayList_->read(count - room, count); });
  lastSelection_ = index;
  celset(MSFlexGrid1->rows() - 1);
  updateFocusFrame();
  // The day reached is announced as the keyboard's place.
  if (calendar_->hasFocus()) {
    if (const int framed = listedCell(); framed >= 0) Label1[framed]->announceFocus();
  } else {
    nameCalendar();
  }
}

void Form1::celset(int row) {
  if (row >= MSFlexGrid1->rows()) row = MSFlexGrid1->rows() - 1;
  MSFlexGrid1->setRowCol(row, 0);
  MSFlexGrid1->selectInRow(0, 1);
}

void Form1::MSFlexGrid1_DblClick() {
  const int r = MSFlexGrid1->row();
  if (r < 1) return;
  handedEntry_ = dayList_->idAt(r - 1);
  setEnabled(true);
  if (form2_) {
    form2_->raise();
    form2_->activateWindow();
    return;
  }
  openedEditor_ = true;
  const EditorRequest request = editorRequest();
  // An editor built ahead serves while its year lists fit today.
  if (editorAhead_ && editorAhead_->listsYear() == request.today.year()) {
    form2_ = editorAhead_.release();
    form2_->load(request);
  } else {
    editorAhead_.reset();
    form2_ = new Form2(*db_, request);
  }
  if (form2_->unreadable()) {
    // It has told why; a new entry in its place would invite a duplicate.
    delete form2_.data();
    return;
  }
  // The book's change has redrawn what the delete touched; the list then
  // reloads the selection this window last made.
  connect(form2_, &Form2::deleted, this, [this] {
    if (isVisible()) Label1_Click(lastSelection_.value_or(kRelistListed));
  });
  // The settings window keeps this window disabled while it is open.
  connect(form2_, &Form2::closed, this, [this] {
    if (!form3_) setEnabled(true);
  });
  connect(form2_, &QObject::destroyed, this, &returnFreedMemoryLater);
  form2_->move(pos());
  // The list draws its row and keyboard frame again as the editor takes the
  // keyboard; that waits for the editor's first frame.
  new RepaintHold(MSFlexGrid1->viewport(), form2_);
  form2_->show();
}

void Form1::deleteCurrentRow() {
  const int r = MSFlexGrid1->row();
  if (r < 1) return;
  const std::optional<std::int64_t> id = dayList_->idAt(r - 1);
  if (!id) return;
  if (showMessage(this, QStringLiteral("データを削除します。よろしいですか。"),
                  MessageButtons::YesNo) != MessageAnswer::Yes) {
    return;
  }
  // The book's change relists the day and goes on the undo stack. A row
  // deleted elsewhere meanwhile is gone already: the list is drawn again.
  ApplyResult result;
  if (!guarded("予定の削除", [&] { result = db_->apply(DeleteEntry{*id}); })) return;
  if (result.status == ApplyResult::Status::Gone) relistKeepingSelection();
}

EditorRequest Form1::editorRequest() {
  EditorRequest request;
  request.id = handedEntry_;
  request.listed = listed_;
  request.today = clock_();
  guarded("設定の読み込み", [&] { request.colours = db_->textColours(); });
  return request;
}

void Form1::refresh(int index) {
  redrawPanels();
  Label1_Click(index);
}

void Form1::Command3_Click() {
  if (form3_) {
    form3_->raise();
    return;
  }
  openedSettings_ = true;
  if (settingsAhead_) {
    form3_ = settingsAhead_.release();
    form3_->load();
  } else {
    form3_ = new Form3(*db_);
  }
  connect(form3_, &Form3::closed, this, [this] { setEnabled(true); });
  connect(form3_, &QObject::destroyed, this, &returnFreedMemoryLater);
  form3_->move(pos());
  // This window is drawn disabled once 設定 has drawn its first frame.
  new RepaintHold(this, form3_);
  setEnabled(false);
  form3_->show();
}

void Form1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int outer = twipsOf(height()) + kFrameHeightTwips;
  MSFlexGrid1->resize(MSFlexGrid1->width(), px(gridHeight(outer)));
}

void Form1::closeEvent(QCloseEvent* event) {
  // While 設定 is open this window takes no input, its close button included.
  if (form3_) {
    event->ignore();
    return;
  }
  storeGeometry();
  closed_ = true;
  sync_->stop();
  QWidget::closeEvent(event);
}

bool Form1::guarded(const char* what, const std::function<void()>& action) {
  try {
    action();
    return true;
  } catch (const DbError& e) {
    if (quiet_) return false;
    showMessage(this, QString::fromUtf8(what) + QStringLiteral("に失敗しました。\n") +
                          QString::fromStdString(describe(e)) + QStringLiteral("\n") +
                          QString::fromStdString(db_->path()));
    return false;
  }
}

}  // namespace hinoteku

#include "editor/form2.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QPlainTextEdit>

#include <algorithm>
#include <limits>

#include "calendar/textforms.h"
#include "entry/entry.h"
#include "forms/minutelist.h"
#include "store/book.h"
#include "store/schedule.h"
#include "toolkit/appsetup.h"
#include "toolkit/droplist.h"
#include "toolkit/fieldlock.h"
#include "toolkit/messagebox.h"
#include "toolkit/windowrole.h"
#include "forms/twips.h"

namespace hinoteku {

namespace {

QString twoDigits(int n) { return QString::asprintf("%02d", n); }

void selectText(QComboBox* combo, const QString& text) {
  combo->setCurrentIndex(combo->findText(text));
}

// A stored minute off the half hours (10:15 from another calendar) joins the
// list, so that the entry opens and saves as it is stored.
void offerMinute(QComboBox* combo, const QString& minute) {
  QStringList items;
  for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  if (const auto at = missingMinutePlace(items, minute)) combo->insertItem(*at, minute);
}

}  // namespace

Form2::Form2(Book& book, const EditorRequest& request) : Form2(book, request.today) {
  load(request);
}

Form2::Form2(Book& book, std::chrono::year_month_day today) : db_(book), listsYear_(today.year()) {
  setObjectName(QStringLiteral("Form2"));
  setAccessibleWindowRole(this, QAccessible::Dialog);
  showFocusFromStart(this);
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("新規／更新"));
  setFont(uiFont(11.25));
  setFixedSize(twipsSize(6375, 4020));
  createLists();
  createTextFields();
  createButtons();
  createTabOrder();
  fillLists();
}

void Form2::load(const EditorRequest& request) {
  request_ = request;
  for (std::size_t n = 0; n < Label5.size(); ++n) {
    if (const auto& c = request_.colours[n]) {
      QPalette pal = Label5[n]->palette();
      pal.setColor(QPalette::WindowText, c->toQColor(pal));
      Label5[n]->setPalette(pal);
    }
  }
  Option1[0]->setChecked(true);

  if (!request_.id) {
    newfm();
  } else if (!updfm(*request_.id) && !unreadable_) {
    showMessage(this, QStringLiteral("この予定はもう存在しません。新しい予定として開きます。"));
    newfm();
  }
}

Form2::~Form2() = default;

void Form2::createLists() {
  struct Place {
    int x, y, width, labelX, labelY;
    const char* label;
  };
  const std::array<Place, 6> dates = {{{120, 120, 885, 990, 180, "年"},
                                       {1230, 120, 615, 1830, 180, "月"},
                                       {2070, 120, 615, 2670, 180, "日"},
                                       {1710, 600, 855, 2550, 660, "年"},
                                       {2790, 600, 615, 3390, 660, "月"},
                                       {3630, 600, 615, 4230, 660, "日"}}};
  const std::array<Place, 4> times = {{{3030, 120, 615, 3630, 180, "時"},
                                       {3870, 120, 615, 4470, 180, "分"},
                                       {4590, 600, 615, 5190, 660, "時"},
                                       {5430, 600, 615, 6030, 660, "分"}}};
  // The lists live on a transparent strip that carries their style sheet: a
  // style sheet of the list's own changes its font, and a list answers a font
  // change by building its popup at once, most of the cost of opening this
  // window. Under the strip each list inherits the window's font and builds
  // its popup when it first opens. The strip starts at the window's corner,
  // so the lists keep the window's coordinates.
  auto* lists = new QWidget(this);
  lists->setGeometry(twipsRect(0, 0, 6375, 975));
  // A narrow arrow leaves room for four digits at this size, as in a classic list box.
  lists->setStyleSheet(QStringLiteral(
      "QComboBox { padding: 0px 0px 0px 3px; } QComboBox::drop-down { width: 13px; }"));
  auto makeCombo = [this, lists](const Place& p) {
    auto* combo = new DropList(lists);
    combo->setGeometry(twipsRect(p.x, p.y, p.width, 345));
    combo->setMaxVisibleItems(12);
    auto* label = new QLabel(QString::fromUtf8(p.label), this);
    label->move(twipsPoint(p.labelX, p.labelY));
    label->adjustSize();
    return combo;
  };
  for (std::size_t i = 0; i < dates.size(); ++i) Combo1[i] = makeCombo(dates[i]);
  for (std::size_t i = 0; i < times.size(); ++i) Combo2[i] = makeCombo(times[i]);
  // A screen reader names each list after its label and the half it belongs to.
  for (std::size_t i = 0; i < dates.size(); ++i) {
    Combo1[i]->setAccessibleName(QString::fromUtf8(i < 3 ? "開始 " : "終了 ") +
                                 QString::fromUtf8(dates[i].label));
  }
  for (std::size_t i = 0; i < times.size(); ++i) {
    Combo2[i]->setAccessibleName(QString::fromUtf8(i < 2 ? "開始 " : "終了 ") +
                                 QString::fromUtf8(times[i].label));
  }

  auto* tilde = new QLabel(QStringLiteral("～"), this);
  tilde->setGeometry(twipsRect(960, 540, 615, 375));
  tilde->setFont(uiFont(24, true));
  tilde->setAlignment(Qt::AlignCenter);
}

void Form2::createTextFields() {
  auto boldLabel = [this](const char* text, int x, int y) {
    auto* label = new QLabel(QString::fromUtf8(text), this);
    label->setFont(uiFont(9, true));
    label->move(twipsPoint(x, y));
    label->adjustSize();
  };
  boldLabel("文字色", 360, 1020);
  boldLabel("予定内容", 120, 1350);
  boldLabel("備考", 600, 1680);

  for (int n = 0; n < 4; ++n) {
    Label5[n] = new QLabel(QStringLiteral("■"), this);
    Label5[n]->setGeometry(twipsRect(1200 + 840 * n, 990, 375, 375));
    Label5[n]->setFont(uiFont(15.75));
    Option1[n] = new QRadioButton(this);
    Option1[n]->setGeometry(twipsRect(1560 + 840 * n, 1020, 375, 255));
    const QString colourName = QStringLiteral("文字色") + QChar(u'１' + n);
    Label5[n]->setAccessibleName(colourName);
    Option1[n]->setAccessibleName(colourName);
  }

  Text1 = new QLineEdit(this);
  Text1->setGeometry(twipsRect(1200, 1320, 5055, 270));
  Text1->setFont(uiFont(9));
  RichTextBox1 = new QPlainTextEdit(this);
  RichTextBox1->setGeometry(twipsRect(1200, 1680, 5055, 1695));
  RichTextBox1->setFont(uiFont(9));
  // Tab moves on; Ctrl+Tab types a tab.
  RichTextBox1->setTabChangesFocus(true);
  RichTextBox1->installEventFilter(this);
  Text1->setAccessibleName(QStringLiteral("予定内容"));
  RichTextBox1->setAccessibleName(QStringLiteral("備考"));
}

void Form2::createButtons() {
  auto makeButton = [this](const char* caption, int x, void (Form2::*slot)()) {
    auto* button = new QPushButton(QString::fromUtf8(caption), this);
    button->setGeometry(twipsRect(x, 3480, 975, 375));
    connect(button, &QPushButton::clicked, this, slot);
    return button;
  };
  Command2 = makeButton("削 除", 120, &Form2::Command2_Click);
  Command4 = makeButton("更 新", 4200, &Form2::Command4_Click);
  Command1 = makeButton("登 録", 4200, &Form2::Command1_Click);  // lies over 更 新
  Command3 = makeButton("閉じる", 5280, &Form2::Command3_Click);
  Command1->raise();
  partialNote = new QLabel(this);
  partialNote->setGeometry(twipsRect(1200, 3420, 2940, 540));
  partialNote->setFont(uiFont(9));
  partialNote->setWordWrap(true);
  partialNote->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  partialNote->hide();
  // Enter anywhere but on another button or in 備考 saves, while 登 録 shows.
  for (QPushButton* b : {Command1, Command2, Command3, Command4}) b->setAutoDefault(true);
  Command1->setDefault(true);
}

void Form2::createTabOrder() {
  std::vector<QWidget*> order = {Combo1[0], Combo1[1], Combo1[2], Combo2[0], Combo2[1],
                                 Combo1[3], Combo1[4], Combo1[5], Combo2[2], Combo2[3]};
  order.insert(order.end(), Option1.begin(), Option1.end());
  order.insert(order.end(), {Text1, RichTextBox1, Command2, Command4, Command1, Command3});
  for (std::size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

void Form2::fillLists() {
  // Each list is filled in one go: an item added alone asks the list's style
  // and tells its view every time.
  auto both = [](QComboBox* a, QComboBox* b, const QStringList& items) {
    a->addItems(items);
    b->addItems(items);
  };
  auto numbers = [](int from, int to, bool twoWide) {
    QStringList items;
    items.reserve(to - from + 1);
    for (int n = from; n <= to; ++n) items << (twoWide ? twoDigits(n) : QString::number(n));
    return items;
  };
  const int thisYear = int(listsYear_);
  both(Combo1[0], Combo1[3], numbers(thisYear - 5, thisYear + 10, false));
  both(Combo1[1], Combo1[4], numbers(1, 12, true));
  both(Combo1[2], Combo1[5], numbers(1, 31, true));
  const QStringList hours = numbers(0, 23, true);
  Combo2[0]->addItems(hours);
  Combo2[2]->addItems(hours + QStringList{QStringLiteral("24")});
  both(Combo2[1], Combo2[3], {QStringLiteral("00"), QStringLiteral("30")});
  for (QComboBox* c : Combo1) c->setCurrentIndex(-1);
  for (QComboBox* c : Combo2) c->setCurrentIndex(-1);
}

void Form2::selectYear(QComboBox* combo, const QString& year) {
  bool ok = false;
  const int wanted = year.toInt(&ok);
  if (ok && year.size() == 4 && combo->findText(year) < 0) {
    // Both year lists always offer the same years.
    for (QComboBox* list : {Combo1[0], Combo1[3]}) {
      int at = 0;
      while (at < list->count() && list->itemText(at).toInt() < wanted) ++at;
      list->insertItem(at, year);
    }
  }
  selectText(combo, year);
}

void Form2::newfm() {
  if (const auto& listed = request_.listed) {
    const std::array<QString, 3> date = dateFieldsOfKey(dateKey(*listed));
    for (int base : {0, 3}) selectDate(base, date);
  }
  Command2->hide();
  recordedId_.reset();
  datasec(true);
  // The dates are set already.
  Combo2[0]->setFocus();
}

bool Form2::updfm(std::int64_t id) {
  std::optional<StoredEntry> entry;
  try {
    entry = db_.entry(id);
  } catch (const DbError& e) {
    showMessage(this, QStringLiteral("予定の読み込みに失敗しました。\n") + QString::fromStdString(describe(e)));
    unreadable_ = true;
    return false;
  }
  if (!entry) return false;

  showFields(fieldsOfEntry(*entry));
  recordedId_ = id;
  datasec(false);
  // A screen reader hears the entry with 更 新, where the keyboard starts.
  Command4->setAccessibleDescription(entrySummary(fields()));
  Command4->setFocus();
  return true;
}

void Form2::selectDate(int base, const std::array<QString, 3>& date) {
  selectYear(Combo1[base], date[0]);
  selectText(Combo1[base + 1], date[1]);
  selectText(Combo1[base + 2], date[2]);
}

void Form2::showFields(const EditorFields& f) {
  selectDate(0, {f.date[0], f.date[1], f.date[2]});
  selectDate(3, {f.date[3], f.date[4], f.date[5]});
  // Both minute lists always offer the same minutes, as both year lists do.
  for (QComboBox* minutes : {Combo2[1], Combo2[3]}) {
    for (const QString& minute : {f.time[1], f.time[3]}) offerMinute(minutes, minute);
  }
  for (std::size_t i = 0; i < Combo2.size(); ++i) selectText(Combo2[i], f.time[i]);
  showText(f.text, f.notes);
  Option1[std::size_t(f.colourIndex)]->setChecked(true);
}

void Form2::showText(const QString& text, const QString& notes) {
  // A text with a line longer than the editor itself takes shows its
  // beginning; the editor keeps the whole, and the box stays read-only so
  // that nothing of it can be lost by an edit of what shows. The note says so.
  const auto shown = [](const QString& whole, qsizetype most) {
    return shownLength(whole, kLongestEditableLine) == whole.size() && whole.size() <= most
               ? whole.size()
               : std::min(shownLength(whole, kLongestShownLine), most);
  };
  // The line edit holds no more than its maximum length in all.
  const qsizetype textShown = shown(text, Text1->maxLength());
  storedText_ = textShown < text.size() ? std::optional(text) : std::nullopt;
  Text1->setText(text.left(textShown));
  Text1->setReadOnly(storedText_.has_value());
  const qsizetype notesShown = shown(notes, std::numeric_limits<qsizetype>::max());
  storedNotes_ = notesShown < notes.size() ? std::optional(notes) : std::nullopt;
  RichTextBox1->setPlainText(notes.left(notesShown));
  RichTextBox1->setReadOnly(storedNotes_.has_value());
  QString partial;
  if (storedText_ && storedNotes_) {
    partial = QStringLiteral("予定内容と備考");
  } else if (storedText_) {
    partial = QStringLiteral("予定内容");
  } else if (storedNotes_) {
    partial = QStringLiteral("備考");
  }
  partialNote->setText(partial.isEmpty() ? QString()
                                         : partial + QStringLiteral("の行が長すぎるため、始めだけを"
                                                                    "表示し、変更できません。"));
  partialNote->setVisible(!partial.isEmpty());
}

void Form2::datasec(bool f) {
  // Locked, the fields look disabled and take no change, but Tab reaches
  // them, so that the entry can be read by keyboard.
  for (QComboBox* c : Combo1) setFieldLocked(c, !f);
  for (QComboBox* c : Combo2) setFieldLocked(c, !f);
  for (QRadioButton* o : Option1) {
    setFieldLocked(o, !f);
    // Of the locked colours Tab reaches the chosen one, which says its name.
    if (!f && !o->isChecked()) o->setFocusPolicy(Qt::NoFocus);
  }
  setFieldLocked(Text1, !f);
  setFieldLocked(RichTextBox1, !f);
  Command1->setVisible(f);
  if (f) Command2->hide();
  // 更 新 under 登 録 takes no focus.
  Command4->setFocusPolicy(f ? Qt::NoFocus : Qt::StrongFocus);
}

QWidget* Form2::fieldWidget(const EditorField& field) const {
  switch (field.group) {
    case EditorField::Group::Date: return Combo1[std::size_t(field.index)];
    case EditorField::Group::Time: return Combo2[std::size_t(field.index)];
    case EditorField::Group::Text: break;
  }
  return Text1;
}

EditorFields Form2::fields() const {
  EditorFields f;
  for (std::size_t i = 0; i < Combo1.size(); ++i) f.date[i] = Combo1[i]->currentText();
  for (std::size_t i = 0; i < Combo2.size(); ++i) f.time[i] = Combo2[i]->currentText();
  // A stored text too long for its box comes back whole.
  f.text = storedText_.value_or(Text1->text());
  f.notes = storedNotes_.value_or(RichTextBox1->toPlainText());
  for (int n = 0; n < 4; ++n) {
    if (Option1[n]->isChecked()) f.colourIndex = n;
  }
  return f;
}

void Form2::Command1_Click() {
  const auto checked = checkEntry(fields());
  if (const auto* fault = std::get_if<EntryFault>(&checked)) {
    showMessage(this, fault->message);
    // What is typed next goes where the message sent the person.
    fieldWidget(fault->field)->setFocus(Qt::OtherFocusReason);
    return;
  }
  const EntryToSave& entry = std::get<EntryToSave>(checked);
  try {
    if (db_.apply(SaveEntry{recordedId(), entry.rows, entry.content}).status ==
        ApplyResult::Status::Gone) {
      showMessage(this, QStringLiteral(
                            "この予定はほかで削除されたため、保存できませんでした。"));
      return;
    }
  } catch (const DbError& e) {
    showMessage(this, QStringLiteral("予定の保存に失敗しました。何も保存されていません。\n") +
                          QString::fromStdString(describe(e)));
    return;
  }
  emit saved();
  close();
}

void Form2::Command2_Click() {
  const auto id = recordedId();
  if (!id) return;
  if (showMessage(this, QStringLiteral("データを削除します。よろしいですか。"),
                  MessageButtons::YesNo) != MessageAnswer::Yes) {
    return;
  }
  try {
    db_.apply(DeleteEntry{*id});
  } catch (const DbError& e) {
    showMessage(this, QStringLiteral("予定の削除に失敗しました。\n") + QString::fromStdString(describe(e)));
    return;
  }
  // The editor closes first; the main window then reloads its list.
  close();
  emit deleted();
}

void Form2::Command3_Click() { close(); }

void Form2::Command4_Click() {
  datasec(true);
  Combo2[0]->setFocus();
}

void Form2::keyPressEvent(QKeyEvent* event) {
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (plain && event->key() == Qt::Key_Escape) {
    Command3->click();
    return;
  }
  // Keys that the focused control leaves come here: Enter is the default button's.
  if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      Command1->isVisible()) {
    Command1->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool Form2::eventFilter(QObject* watched, QEvent* event) {
  if (watched == RichTextBox1 && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::ControlModifier &&
        !RichTextBox1->isReadOnly()) {
      RichTextBox1->insertPlainText(QStringLiteral("\t"));
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void Form2::closeEvent(QCloseEvent* event) {
  emit closed();
  QWidget::closeEvent(event);
}

}  // namespace hinoteku

/*
 * Builds the colour settings window, shows the seven stored colours as swatches and writes the
 * edited set back in one go. Colours come from the book in load(), pass through swatchesOf() and
 * are painted by setSwatch(), which keeps swatches_ and the labels in step. chooseColour() changes
 * only this working copy; Command5_Click() combines it with the check boxes, stores the result and
 * announces it. createControls() has to run before load(), since painting needs the labels.
 */
#include "settings/form3.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "store/book.h"
#include "store/settings.h"
#include "toolkit/appsetup.h"
#include "toolkit/messagebox.h"
#include "toolkit/windowrole.h"
#include "forms/twips.h"

namespace hinoteku {

Form3::Form3(Book& book) : Form3(book, Unread{}) { load(); }

Form3::Form3(Book& book, Unread) : db_(book) {
  setObjectName(QStringLiteral("Form3"));
  setAccessibleWindowRole(this, QAccessible::Dialog);
  showFocusFromStart(this);
  // close() also deletes the window, so it must be made with new and no plain pointer to it may be
  // used afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("設定"));
  setFont(uiFont(9));
  setFixedSize(twipsSize(6375, 2175));
  createControls();
}

void Form3::load() {
  std::array<std::optional<Colour>, kColourKeys> stored;
  try {
    // Colour keys count from 1 and slots from 0. If key 3 fails, slots 0 and 1 keep what was read,
    // the rest stay empty, and the swatches are still painted below.
    for (int n = 1; n <= kColourKeys; ++n) stored[n - 1] = db_.colour(n);
  } catch (const DbError& e) {
    showMessage(this, QStringLiteral("設定の読み込みに失敗しました。\n") + QString::fromStdString(describe(e)));
  }
  const Swatches shown = swatchesOf(stored);
  for (int i = 0; i < kColourKeys; ++i) setSwatch(i, shown[i]);
}

Form3::~Form3() = default;

void Form3::createControls() {
  // Takes two corners, not a size: 120, 240, 2520, 1680 gives a box 2400 wide and 1440 high.
  auto frame = [this](int x1, int y1, int x2, int y2) {
    auto* f = new QFrame(this);
    f->setFrameShape(QFrame::Box);
    f->setGeometry(twipsRect(x1, y1, x2 - x1, y2 - y1));
  };
  frame(120, 240, 2520, 1680);
  frame(2640, 240, 4200, 2040);
  for (auto [text, x] : {std::pair{" 背景色", 240}, std::pair{" 文字色", 2760}}) {
    // The group title sits on the frame's top line and hides it behind itself.
    auto* title = new QLabel(QString::fromUtf8(text), this);
    // The title reaches from 120 to 375, so the frame's top line at 240 runs behind it.
    title->setGeometry(twipsRect(x, 120, 735, 255));
    title->setAutoFillBackground(true);
  }

  struct Row {
    int swatch, command, x, y;
    const char* caption;
  };
  // The swatch number is the colour key less one, while the button number follows its own order:
  // swatch 4 belongs to Command[7] and swatch 5 to Command[6].
  const std::array<Row, 7> rows = {{{0, 1, 2730, 330, "文字色１"},
                                    {1, 2, 2730, 750, "文字色２"},
                                    {2, 3, 2730, 1170, "文字色３"},
                                    {3, 4, 2730, 1590, "文字色４"},
                                    {4, 7, 210, 330, "当日色"},
                                    {5, 6, 210, 750, "予定日色"},
                                    {6, 8, 210, 1170, "背景色"}}};
  for (const Row& r : rows) {
    auto* swatch = new QLabel(QStringLiteral("■"), this);
    swatch->setGeometry(twipsRect(r.x, r.y, 375, 375));
    swatch->setFont(uiFont(20.25));
    // A screen reader names the swatch after the button beside it.
    swatch->setAccessibleName(QString::fromUtf8(r.caption));
    Label1[r.swatch] = swatch;
    auto* button = new QPushButton(QString::fromUtf8(r.caption), this);
    button->setGeometry(twipsRect(r.x + 390, r.y + 30, 975, 375));
    // The swatch number is copied into the handler because r and the rows are gone once this
    // method returns.
    connect(button, &QPushButton::clicked, this, [this, i = r.swatch] { chooseColour(i); });
    Command[r.command] = button;
    // Swatches 4 to 6 can be set to no colour, and their boxes take Check1[0] to Check1[2].
    if (r.swatch >= 4) {
      auto* check = new QCheckBox(QStringLiteral("色なし"), this);
      check->setGeometry(twipsRect(1680, r.y + 90, 825, 255));
      Check1[r.swatch - 4] = check;
    }
  }
  Command[5] = new QPushButton(QStringLiteral("登録"), this);
  Command[5]->setGeometry(twipsRect(5520, 1560, 735, 495));
  // Enter presses the focused button, as Space does.
  for (QPushButton* button : Command) {
    // Index 0 has no button and stays null.
    if (button != nullptr) button->setAutoDefault(true);
  }
  connect(Command[5], &QPushButton::clicked, this, &Form3::Command5_Click);
}

QColorDialog* Form3::colourDialog() {
  // One chooser for the window: it opens with the colour it held last. Built
  // on first use, since it is most of the cost of opening this window.
  if (CommonDialog1 == nullptr) CommonDialog1 = new QColorDialog(this);
  return CommonDialog1;
}

void Form3::setSwatch(int i, Colour colour) {
  swatches_[i] = colour;
  QPalette pal = Label1[i]->palette();
  // The swatch is a ■ character, so its text colour is the colour shown.
  pal.setColor(QPalette::WindowText, colour.toQColor(pal));
  Label1[i]->setPalette(pal);
}

void Form3::chooseColour(int swatch) {
  QColorDialog* dialog = colourDialog();
  if (dialog->exec() != QDialog::Accepted) return;
  const QColor chosen = dialog->selectedColor();
  if (chosen.isValid()) setSwatch(swatch, Colour::fromQColor(chosen));
}

void Form3::Command5_Click() {
  // The result is kept apart from swatches_ until the store succeeds, so a failure loses none of
  // the choices.
  const Swatches toStore = swatchesToStore(
      swatches_, {Check1[0]->isChecked(), Check1[1]->isChecked(), Check1[2]->isChecked()});
  std::vector<std::pair<int, std::string>> values;
  for (int i = 0; i < kColourKeys; ++i) values.emplace_back(i + 1, toStore[i].text());
  try {
    // All seven colours go in one call; the failure message below relies on apply() storing all of
    // them or none.
    db_.apply(ChangeColours{values});
  } catch (const DbError& e) {
    showMessage(this, QStringLiteral("色の保存に失敗しました。何も保存されていません。\n") +
                          QString::fromStdString(describe(e)));
    return;
  }
  // Only what was stored shows; a failed store leaves the swatches for another try.
  for (int i = 0; i < kColourKeys; ++i) setSwatch(i, toStore[i]);
  // Sent before close(), so listeners have the new colours by the time closed() arrives.
  emit coloursStored(toStore);
  close();
}

void Form3::keyPressEvent(QKeyEvent* event) {
  // Esc is the close button: nothing is stored.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void Form3::closeEvent(QCloseEvent* event) {
  // Esc, a successful store and the title bar's close button all pass through here, and the window
  // still exists while listeners run.
  emit closed();
  QWidget::closeEvent(event);
}

}  // namespace hinoteku

#pragma once

#include <QWidget>

#include <array>

#include "colour/swatches.h"

class QCheckBox;
class QColorDialog;
class QLabel;
class QPushButton;

namespace hinoteku {

class Book;

// The colour settings: four text colours, today, days with entries and the
// background. The main window takes no input while it is open.
class Form3 : public QWidget {
  Q_OBJECT
 public:
  explicit Form3(Book& book);
  // A window built ahead of its first use, its colours not read yet; load()
  // reads them.
  struct Unread {};
  Form3(Book& book, Unread);
  ~Form3() override;

  // Reads the stored colours into the swatches.
  void load();

  const Swatches& swatches() const { return swatches_; }

  std::array<QLabel*, 7> Label1{};
  std::array<QCheckBox*, 3> Check1{};
  // Command1 to Command4 choose text colours 1 to 4, Command6 days with
  // entries, Command7 today, Command8 the background; index n is CommandN.
  std::array<QPushButton*, 9> Command{};
  // Built when a colour is first chosen, then kept while the window lives.
  QColorDialog* CommonDialog1 = nullptr;
  QColorDialog* colourDialog();

 signals:
  // The seven colours were stored, as they now stand.
  void coloursStored(const hinoteku::Swatches& stored);
  void closed();

 public slots:
  // Opens the chooser for swatch i (0 to 6).
  void chooseColour(int swatch);
  void Command5_Click();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void createControls();
  void setSwatch(int i, Colour colour);

  Book& db_;
  Swatches swatches_;
};

}  // namespace hinoteku

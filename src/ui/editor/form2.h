#pragma once

#include <QWidget>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "store/settings.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QPlainTextEdit;

namespace hinoteku {

class Book;
struct EditorField;
struct EditorFields;

// What the editor opens with.
struct EditorRequest {
  std::optional<std::int64_t> id;  // the stored entry to show; nothing for a new one
  // The date a new entry starts and ends on; nothing leaves the date lists unselected.
  std::optional<std::chrono::year_month_day> listed;
  std::chrono::year_month_day today;  // the year lists run around its year
  TextColours colours;                // the swatches of the four text colours
};

// The entry editor: a new entry for the listed date, or a stored one, shown
// locked until 更 新.
class Form2 : public QWidget {
  Q_OBJECT
 public:
  Form2(Book& book, const EditorRequest& request);
  // An editor built ahead of its first use: its controls, with the year lists
  // running around today's year, and nothing loaded or read; load() opens it.
  Form2(Book& book, std::chrono::year_month_day today);
  ~Form2() override;

  // Loads what the request asks for, once, into an editor built ahead for the
  // same year (listsYear()).
  void load(const EditorRequest& request);
  // The year the year lists run around.
  std::chrono::year listsYear() const { return listsYear_; }

  // Prepares a new entry on the date the main window lists.
  void newfm();
  // Loads a stored entry; false when its row no longer exists or could not
  // be read (then unreadable() is true and the failure has been told).
  bool updfm(std::int64_t id);
  // Enables the fields for editing (true) or locks them (false).
  void datasec(bool f);

  EditorFields fields() const;
  // The list or box that shows one of the fields.
  QWidget* fieldWidget(const EditorField& field) const;
  // The stored entry this editor updates, recorded when it was loaded;
  // nothing in new-entry mode. Saving and deleting act on it only.
  std::optional<std::int64_t> recordedId() const { return recordedId_; }
  bool updating() const { return recordedId_.has_value(); }
  // Reading the entry failed and the editor said so: it is not to be shown.
  bool unreadable() const { return unreadable_; }

  std::array<QComboBox*, 6> Combo1{};
  std::array<QComboBox*, 4> Combo2{};
  std::array<QLabel*, 4> Label5{};
  std::array<QRadioButton*, 4> Option1{};
  QLineEdit* Text1 = nullptr;
  QPlainTextEdit* RichTextBox1 = nullptr;
  QPushButton* Command1 = nullptr;  // 登 録
  QPushButton* Command2 = nullptr;  // 削 除
  QPushButton* Command3 = nullptr;  // 閉じる
  QPushButton* Command4 = nullptr;  // 更 新
  // Says why a box shows only the beginning of its text and cannot be
  // changed; hidden while every box shows its text whole.
  QLabel* partialNote = nullptr;

 signals:
  // An entry was written; the day it was listed on may show other rows now.
  void saved();
  // The entry's row is gone; the editor has closed already.
  void deleted();
  void closed();

 public slots:
  void Command1_Click();
  void Command2_Click();
  void Command3_Click();
  void Command4_Click();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void createLists();
  void createTextFields();
  void createButtons();
  // Tab follows the layout: the start, the end, the colour, the texts, the buttons.
  void createTabOrder();
  void fillLists();
  // Selects the text in a list; a year outside the list is added in order.
  void selectYear(QComboBox* combo, const QString& year);
  // Selects a date in the start (base 0) or end (base 3) lists.
  void selectDate(int base, const std::array<QString, 3>& date);
  // Shows the fields, the inverse of fields().
  void showFields(const EditorFields& fields);
  void showText(const QString& text, const QString& notes);

  Book& db_;
  const std::chrono::year listsYear_;
  EditorRequest request_;
  bool unreadable_ = false;
  std::optional<std::int64_t> recordedId_;
  // The longest line of a stored text or notes that a box shows whole and
  // editable: as long as a line typed into the editor can be, since its
  // boxes take 32,767 characters. Only an import makes longer ones.
  static constexpr qsizetype kLongestEditableLine = 32767;
  // Of a text with a longer line, the box shows up to this much of that
  // line, which lays out quickly, read-only.
  static constexpr qsizetype kLongestShownLine = 2000;
  // A stored text or notes with a longer line, whole, while its box shows
  // the beginning.
  std::optional<QString> storedText_;
  std::optional<QString> storedNotes_;
};

}  // namespace hinoteku

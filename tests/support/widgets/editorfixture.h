#pragma once

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QPlainTextEdit>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "editor/form2.h"
#include "store/database.h"
#include "store/settings.h"
#include "support/testdb.h"
#include "support/widgets/messagerecorder.h"
#include "toolkit/fieldlock.h"

// The entry editor as its tests drive it: on its own, or opened by the main window.
namespace hinoteku::test {

inline const QString kAskDelete = QStringLiteral("データを削除します。よろしいですか。");

inline std::vector<std::string> texts(const QStringList& list) {
  std::vector<std::string> out;
  for (const QString& s : list) out.push_back(s.toStdString());
  return out;
}

inline std::vector<std::string> items(const QComboBox* c) {
  std::vector<std::string> out;
  for (int i = 0; i < c->count(); ++i) out.push_back(c->itemText(i).toStdString());
  return out;
}

inline void choose(QComboBox* c, const QString& text) {
  const int at = c->findText(text);
  ASSERT_GE(at, 0) << "no item " << text.toStdString();
  c->setCurrentIndex(at);
}

inline void setDates(Form2* e, const std::array<QString, 6>& d) {
  for (std::size_t i = 0; i < d.size(); ++i) choose(e->Combo1[i], d[i]);
}

inline void setTimes(Form2* e, const std::array<QString, 4>& t) {
  for (std::size_t i = 0; i < t.size(); ++i) choose(e->Combo2[i], t[i]);
}

// Everything a person sees in the editor, to tell that nothing changed.
inline std::vector<std::string> snapshot(const Form2* e) {
  std::vector<std::string> s;
  for (const QComboBox* c : e->Combo1) s.push_back(c->currentText().toStdString());
  for (const QComboBox* c : e->Combo2) s.push_back(c->currentText().toStdString());
  s.push_back(e->Text1->text().toStdString());
  s.push_back(e->RichTextBox1->toPlainText().toStdString());
  for (const QRadioButton* o : e->Option1) s.push_back(o->isChecked() ? "on" : "off");
  s.push_back(e->recordedId() ? "update " + std::to_string(*e->recordedId()) : "new");
  s.push_back(isFieldLocked(e->Text1) ? "locked" : "enabled");
  s.push_back(e->Command1->isVisibleTo(e) ? "save" : "no save");
  s.push_back(e->Command2->isVisibleTo(e) ? "delete" : "no delete");
  return s;
}

inline void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

inline constexpr std::chrono::year_month_day kToday{std::chrono::year{2004}, std::chrono::April,
                                                   std::chrono::day{6}};
inline constexpr std::chrono::year_month_day kApril20{std::chrono::year{2004}, std::chrono::April,
                                                     std::chrono::day{20}};

// The editor on its own, opened as the main window opens it, on 6 April 2004;
// it counts what the editor tells the window that opened it.
class EditorTest : public ::testing::Test {
 protected:
  void TearDown() override {
    flushDeletes();
    delete editor_.data();
  }

  // A new entry on the listed date.
  Form2* openOn(std::chrono::year_month_day listed) { return openWith(std::nullopt, listed); }
  // The stored entry id, listed on the date.
  Form2* openEntry(std::int64_t id, std::chrono::year_month_day listed = kToday) {
    return openWith(id, listed);
  }
  Form2* openWith(std::optional<std::int64_t> id,
                  std::optional<std::chrono::year_month_day> listed) {
    EditorRequest request{id, listed, kToday, textColours(tdb_.db())};
    editor_ = new Form2(tdb_.book(), request);
    QObject::connect(editor_, &Form2::saved, [this] { ++saved_; });
    QObject::connect(editor_, &Form2::deleted, [this] { ++deleted_; });
    QObject::connect(editor_, &Form2::closed, [this] { ++closed_; });
    editor_->show();
    return editor_;
  }

  // The editor has closed and gone.
  void expectEditorClosed() {
    flushDeletes();
    EXPECT_TRUE(editor_.isNull());
  }
  void expectEditorOpen() {
    flushDeletes();
    ASSERT_FALSE(editor_.isNull());
    EXPECT_TRUE(editor_->isVisible());
  }
  // A change made by another copy of the program on the same file.
  void elsewhere(const std::string& sql) {
    Database other(tdb_.path(), kTestPassword, Database::Create::Never);
    other.exec(sql);
  }

  TestDb tdb_;
  MessageRecorder messages_;
  QPointer<Form2> editor_;
  int saved_ = 0, deleted_ = 0, closed_ = 0;
};

// The main window on April 2004, listing today, 6 April, with the editor it opens.

}  // namespace hinoteku::test

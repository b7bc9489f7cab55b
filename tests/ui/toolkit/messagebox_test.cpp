/*
 * Checks the message box from inside while it is open. A polling timer is started first, and
 * showMessage then opens the box; the timer finds it as the active modal widget, runs the checks
 * and presses a button to let the call return.
 */
#include "toolkit/messagebox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace hinoteku {
namespace {

// Runs look on the message box as soon as it shows, then presses its first
// button.
void whenShown(const std::function<void(QMessageBox&)>& look) {
  // On the heap because this function returns before the box exists; the timer deletes itself
  // after the press.
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, poll, [poll, look] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    // Stopped before look runs, so events handled there cannot start a second look.
    poll->stop();
    look(*box);
    box->buttons().front()->click();
    poll->deleteLater();
  });
  poll->start(10);
}

struct Shown {
  QString text;
  MessageButtons buttons;
  QStringList buttonTexts;
};

// Every line of the message fits the label as it is laid out, so none is
// wrapped: Japanese would wrap inside a word.
TEST(MessageBox, EachLineOfAMessageFitsWithoutWrapping) {
  const Shown cases[] = {
      {QStringLiteral("期間が正しくに設定されていません。期間がないかもしくは逆転しています。"
                      "再設定してください。"),
       MessageButtons::Ok, {QStringLiteral("OK")}},
      {QStringLiteral("時間が正しく設定されていません。設定してください。"), MessageButtons::Ok,
       {QStringLiteral("OK")}},
      {QStringLiteral("データを削除します。よろしいですか。"), MessageButtons::YesNo,
       {QStringLiteral("はい(Y)"), QStringLiteral("いいえ(N)")}},
      {QStringLiteral("データファイル「/home/someone/.local/share/hinoteku/bin/data.mdb」を開けません。\n"
                      "フォルダー「/home/someone/.local/share/hinoteku/bin」に書き込めないため、"
                      "データファイルのログ（data.mdb-wal）を作れません。"),
       MessageButtons::Ok, {QStringLiteral("OK")}},
  };
  for (const Shown& c : cases) {
    bool looked = false;
    whenShown([&](QMessageBox& box) {
      looked = true;
      EXPECT_EQ(box.windowTitle(), QStringLiteral("メッセージ"));
      EXPECT_EQ(box.text(), c.text);
      // Both lists are sorted, as the order of buttons depends on the platform's style; the
      // ampersand marking a shortcut key is dropped.
      QStringList buttons;
      for (const QAbstractButton* b : box.buttons()) buttons << b->text().remove(QLatin1Char('&'));
      buttons.sort();
      QStringList expected = c.buttonTexts;
      expected.sort();
      EXPECT_EQ(buttons, expected);
      const auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
      // A failure here leaves only the lambda, so the button is still pressed and the box closes.
      ASSERT_NE(label, nullptr);
      const QFontMetrics metrics(label->font());
      // Measured line by line: the data file message has one line break, so two widths are
      // checked.
      for (const QString& line : c.text.split(QLatin1Char('\n'))) {
        EXPECT_GE(label->contentsRect().width(), metrics.horizontalAdvance(line))
            << line.toStdString();
      }
      EXPECT_LE(box.frameGeometry().width(), box.screen()->availableGeometry().width());
    });
    showMessage(nullptr, c.text, c.buttons);
    // Without this, a box that never showed would pass with none of the checks run.
    EXPECT_TRUE(looked) << c.text.toStdString();
  }
}

}  // namespace
}  // namespace hinoteku

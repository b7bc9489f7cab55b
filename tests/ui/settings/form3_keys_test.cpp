/*
 * Checks the settings window from the keyboard and for assistive tools. One test opens it from the
 * main window, leaves with Esc and expects the window deleted, the main window enabled and no
 * colour stored; the other compares the accessible names of the swatches.
 */
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>

#include "mainwindow/form1.h"
#include "settings/form3.h"
#include "store/settings.h"
#include "support/testdb.h"
#include "support/widgets/editorfixture.h"
#include "support/widgets/keys.h"
#include "support/widgets/messagerecorder.h"

namespace hinoteku {
namespace {

using namespace std::chrono;

TEST(Form3Keys, EscClosesAsTheCloseButtonDoesAndStoresNothing) {
  test::TestDb db;
  test::MessageRecorder messages;
  Form1 form(db.book(), [] { return 2004y / April / 6d; });
  form.load();
  ASSERT_TRUE(test::showActive(&form));
  form.Command3->setFocus();
  // Pressed by key rather than clicked, so the focus is on Command3 when the window opens and can
  // be checked there at the end.
  test::pressKey(Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QPointer<Form3> settings = form.settingsWindow();
  ASSERT_FALSE(settings.isNull());
  ASSERT_TRUE(test::showActive(settings));
  ASSERT_FALSE(form.isEnabled());

  test::pressKey(Qt::Key_Escape);
  // The closed window is deleted through a posted event; until that is delivered the QPointer
  // would not be null.
  test::flushDeletes();
  EXPECT_TRUE(settings.isNull());
  EXPECT_TRUE(form.isEnabled());
  for (int n = 1; n <= kColourKeys; ++n) EXPECT_FALSE(colourSetting(db.db(), n)) << "chcl" << n;
  EXPECT_TRUE(messages.messages().isEmpty());
  // The keyboard is back on 設定, where it was.
  ASSERT_TRUE(test::showActive(&form));
  EXPECT_EQ(QApplication::focusWidget(), form.Command3);
}

TEST(Form3Keys, SwatchesAreNamedAfterTheirButtons) {
  test::TestDb db;
  test::MessageRecorder messages;
  auto* window = new Form3(db.book());
  const std::array<const char*, 7> names = {"文字色１", "文字色２", "文字色３", "文字色４",
                                            "当日色", "予定日色", "背景色"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    // All the swatches show the same "■", so only the accessible name tells them apart.
    EXPECT_EQ(window->Label1[i]->accessibleName(), QString::fromUtf8(names[i]));
    EXPECT_EQ(window->Label1[i]->text(), QStringLiteral("■"));
  }
  // Never shown or closed here, so the test deletes it itself.
  delete window;
}

}  // namespace
}  // namespace hinoteku

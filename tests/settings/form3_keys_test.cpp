/*
 * Opens the settings window from the main window over a test database, leaves it with Esc, and
 * checks that no colour setting was stored, no message appeared and the main window can be used
 * again.
 */
#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <gtest/gtest.h>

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
  Form1 form(db.db(), [] { return 2004y / April / 6d; });
  form.load();
  ASSERT_TRUE(test::showActive(&form));
  form.Command3->click();
  // QPointer turns null when the window is deleted, so the check after closing never touches a
  // dangling pointer.
  QPointer<Form3> settings = form.settingsWindow();
  ASSERT_FALSE(settings.isNull());
  ASSERT_TRUE(test::showActive(settings));
  ASSERT_FALSE(form.isEnabled());

  test::pressKey(Qt::Key_Escape);
  test::flushDeletes();
  EXPECT_TRUE(settings.isNull());
  EXPECT_TRUE(form.isEnabled());
  for (int n = 1; n <= kColourKeys; ++n) EXPECT_FALSE(colourSetting(db.db(), n)) << "chcl" << n;
  EXPECT_TRUE(messages.messages().isEmpty());
}

}  // namespace
}  // namespace hinoteku

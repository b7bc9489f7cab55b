#include <QApplication>
#include <gtest/gtest.h>

#include "toolkit/appsetup.h"

// Widget tests need one QApplication for the whole run; without a display
// they draw offscreen.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  hinoteku::setUpApplication(app);
  return RUN_ALL_TESTS();
}

#include <gtest/gtest.h>

// The logic runs without any application object: a test that needs one
// belongs with the widget tests.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

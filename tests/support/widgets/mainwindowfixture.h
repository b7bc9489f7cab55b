#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "editor/form2.h"
#include "mainwindow/form1.h"
#include "support/testdb.h"
#include "support/widgets/editorfixture.h"
#include "support/widgets/keys.h"
#include "support/widgets/messagerecorder.h"

// The main window on a book of its own, shown and active on a fixed today,
// as the keyboard and screen-reader tests drive it.
namespace hinoteku::test {

class MainWindowTest : public testing::Test {
 protected:
  void TearDown() override {
    if (form_) {
      delete form_->editor();
      form_.reset();
    }
    flushDeletes();
  }

  Form1& start(std::chrono::year_month_day today) {
    form_ = std::make_unique<Form1>(db.book(), [today] { return today; });
    form_->load();
    EXPECT_TRUE(showActive(form_.get()));
    return *form_;
  }

  TestDb db;
  MessageRecorder messages;
  std::unique_ptr<Form1> form_;
};

}  // namespace hinoteku::test

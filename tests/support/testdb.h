#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

#include "store/book.h"
#include "store/database.h"
#include "support/bookcalls.h"
#include "store/schedule.h"

namespace hinoteku::test {

inline constexpr const char* kTestPassword = "Tq7mRb2Xk5";

// A fresh encrypted data.mdb in a directory of the test's own.
class TestDb {
 public:
  TestDb();
  Database& db() { return book_->database(); }
  Book& book() { return *book_; }
  std::string path() const;
  QString dir() const { return dir_.path(); }

  // Inserts one stored row as it is, bad data included; returns its ID.
  std::int64_t insert(const std::string& date, const std::string& start, const std::string& end,
                      const std::string& text, const std::string& flag = "1",
                      const std::string& notes = " ");
  void setSetting(const std::string& key, const std::string& value);
  // Every row of スケジュール as "date start end text notes flag", by ID.
  std::vector<std::string> rows();
  int count(const std::string& sql);

 private:
  QTemporaryDir dir_;
  std::unique_ptr<Book> book_;
};

}  // namespace hinoteku::test

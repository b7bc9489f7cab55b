#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "store/dberror.h"

struct sqlite3;
struct sqlite3_stmt;

namespace hinoteku {

class Database;

// One prepared statement; finalized when it goes out of scope.
class Statement {
 public:
  Statement(Database& db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Binds are 1-based, as the engine counts them.
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::int64_t value);
  Statement& bindNull(int index);

  // Advances to the next row; false once the rows are done.
  bool step();
  // Runs a statement that returns no rows.
  void run();
  void reset();

  bool isNull(int column) const;
  // A NULL reads as an empty text or 0.
  std::string text(int column) const;
  std::int64_t integer(int column) const;

 private:
  Database& db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// The one connection the program holds for its whole life.
class Database {
 public:
  enum class Create { IfMissing, Never };

  // Opens the file with the password. A missing file is created with both
  // tables when create is IfMissing, and appears only once it is complete;
  // an existing file is never modified by a failed open. Throws DbError when
  // the file cannot be opened or read.
  Database(const std::string& path, const std::string& password,
           Create create = Create::IfMissing);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void exec(std::string_view sql);
  std::int64_t lastInsertId() const;
  int changes() const;
  const std::string& path() const { return path_; }

  // True once a read has met a damaged page; from then on every write is
  // refused, so that a file called damaged is not changed.
  bool damaged() const { return damaged_; }

  sqlite3* handle() const { return db_.get(); }
  [[noreturn]] void fail(int code) const;

 private:
  struct FreshFile {};
  struct Finished {};
  // Keys and fills the empty file of a new book.
  Database(const std::string& path, const std::string& key, FreshFile);
  // Reads a finished new book back from its file before it may be published.
  Database(const std::string& path, const std::string& key, Finished);

  // The key that opens the new book, or nothing when another copy's book
  // got there first.
  static std::string buildNewBook(const std::string& path, const std::string& password);
  void refuseForeignKeyBeforeLog(const std::string& key) const;
  void openAndKey(const std::string& key, int flags);
  void checkSchema();
  void configure();

  struct Closer {
    void operator()(sqlite3* db) const;
  };
  std::string path_;
  std::unique_ptr<sqlite3, Closer> db_;
  mutable bool damaged_ = false;
};

// Writes between construction and commit() land together or not at all.
// Begins IMMEDIATE so that a second copy of the program waits at the start
// of a write instead of failing half-way through it.
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Database& db_;
  bool done_ = false;
};

// The schema that a new file gets.
void createSchema(Database& db);

}  // namespace hinoteku

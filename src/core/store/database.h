#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/dberror.h"
#include "store/secret.h"

struct sqlite3;
struct sqlite3_stmt;

namespace hinoteku {

class Database;

// One prepared statement; finalized when it goes out of scope, or, when
// kept, reset and handed back to the connection for the next use of the
// same text.
class Statement {
 public:
  // Kept statements are those run on every click: preparing one costs as
  // much as a small query. Their text must outlive the statement.
  enum class Keep { No, Yes };
  Statement(Database& db, std::string_view sql, Keep keep = Keep::No);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Binds are 1-based, as the engine counts them.
  Statement& bind(int index, std::string_view text);
  // Binds the text without a copy: it must stay unchanged until the
  // statement has run and been reset.
  Statement& bindUntilStep(int index, std::string_view text);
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
  std::string_view kept_;  // the text it goes back under; empty when it is finalized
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

  // A second connection to the same file with the same key, for work on
  // another thread: each thread keeps to its own connection, so that one
  // thread's transaction is never another's. Throws DbError for a book
  // opened read-only, and when the file cannot be opened.
  std::unique_ptr<Database> openAnother() const;

  void exec(std::string_view sql);
  std::int64_t lastInsertId() const;
  int changes() const;
  const std::string& path() const { return path_; }

  // True once a read has met a damaged page; from then on every write is
  // refused, so that a file called damaged is not changed.
  bool damaged() const { return damaged_; }

  // True when the file was written by a newer version of the program, whose
  // schema this one does not know: it is opened read-only and every write is
  // refused (DbError kNewerBook), so that the file is never changed.
  bool readOnly() const { return readOnly_; }

  sqlite3* handle() const { return db_.get(); }
  [[noreturn]] void fail(int code) const;

 private:
  friend class Statement;
  // A kept statement of this text, or nothing; the caller owns it until it
  // gives it back with keep().
  sqlite3_stmt* takeKept(std::string_view sql);
  // Takes a statement back, reset, for the next use of its text.
  void keep(std::string_view sql, sqlite3_stmt* stmt);

  struct FreshFile {};
  struct Finished {};
  struct Another {};
  Database(const Database& other, Another);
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
  // Opens a newer book again, read-only.
  void reopenReadOnly(const std::string& key);

  struct Closer {
    void operator()(sqlite3* db) const;
  };
  struct Finalizer {
    void operator()(sqlite3_stmt* stmt) const;
  };
  struct Kept {
    std::string sql;
    std::unique_ptr<sqlite3_stmt, Finalizer> stmt;
  };
  // One of this process's connections to a file, counted while it lives,
  // with the salt the file starts with where it was read: a second
  // connection must not read the file through a descriptor of its own.
  class HeldFile {
   public:
    using Salt = std::array<unsigned char, 16>;
    HeldFile() = default;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile();
    // Whether this process holds the file at path open already, and its
    // salt when that is known.
    static bool heldHere(const std::string& path, std::optional<Salt>& salt);
    void hold(const std::string& path, const std::optional<Salt>& salt);
    void holdAsWell(const HeldFile& other);

   private:
    bool held_ = false;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
  };
  std::string path_;
  Secret key_;
  // Before db_, so that it counts the connection until it has closed.
  HeldFile held_;
  std::unique_ptr<sqlite3, Closer> db_;
  // Set by whichever thread meets the damage; read by every statement.
  mutable std::atomic<bool> damaged_ = false;
  bool readOnly_ = false;
  // After db_, so that the statements are finalized before the connection closes.
  std::mutex keptMutex_;
  std::vector<Kept> kept_;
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

// While it lives, this connection's commits do not each wait for the disk
// (WAL mode only; a book in another journal mode keeps its setting). In
// WAL mode the log keeps commits in their order and a later one never
// outlives an earlier one, so a power cut loses at most the last of them,
// each whole or not at all. The log reaches the disk at its checkpoints
// and with the next commit that waits for it.
class UnflushedCommits {
 public:
  explicit UnflushedCommits(Database& db);
  ~UnflushedCommits();
  UnflushedCommits(const UnflushedCommits&) = delete;
  UnflushedCommits& operator=(const UnflushedCommits&) = delete;

 private:
  Database& db_;
  std::optional<std::int64_t> before_;
};

// While it lives, every commit of this connection waits for the disk,
// whatever the connection's setting: for a write that must be there before
// something outside the book happens.
class FlushedCommits {
 public:
  explicit FlushedCommits(Database& db);
  ~FlushedCommits();
  FlushedCommits(const FlushedCommits&) = delete;
  FlushedCommits& operator=(const FlushedCommits&) = delete;

 private:
  Database& db_;
  std::optional<std::int64_t> before_;
};

// The schema that a new file gets: both tables, then every migration.
void createSchema(Database& db);

}  // namespace hinoteku

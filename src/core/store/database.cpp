#include "store/database.h"

#include "store/engine.h"
#include "store/keyderivation.h"
#include "store/logproof.h"
#include "store/migrations.h"
#include "store/newbook.h"
#include "store/secret.h"

#include <openssl/crypto.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace hinoteku {

namespace {

// Long enough that another copy's save always finishes first.

std::string folderOf(const std::string& path) {
  const std::filesystem::path file(path);
  return file.has_parent_path() ? file.parent_path().string() : ".";
}

// The engine says only that it cannot open; a person needs to know whether
// the file or its folder is closed to them. A folder that may not be written
// comes first: the log is made there whatever the file's own mode.
DbError refined(const std::string& path, int code, const std::string& message) {
  if ((code & 0xff) != SQLITE_CANTOPEN) return DbError(code, message);
  const std::string folder = folderOf(path);
  if (::access(folder.c_str(), W_OK | X_OK) != 0 && (errno == EACCES || errno == EROFS)) {
    return DbError(kReadOnlyFolder, message, folder);
  }
  if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), R_OK | W_OK) != 0 &&
      errno == EACCES) {
    return DbError(SQLITE_PERM, message);
  }
  return DbError(code, message);
}

// A FIFO would block the open forever, and a device or socket is no book:
// each is refused before the engine touches it.
void refuseSpecialFiles(const std::string& path) {
  for (const char* ending : {"", "-wal", "-shm"}) {
    const std::string file = path + ending;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) continue;
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISSOCK(st.st_mode)) {
      throw DbError(kNotAFile, file + " is not a regular file", file);
    }
  }
}

// The engine makes the log and the shared-memory file with the book's own
// mode, so a book copied in under a wide umask would get logs others can
// read. They are the owner's alone, whatever the book's mode. By name, never
// through a descriptor of its own: closing one would drop the engine's
// POSIX locks on that file.
void keepLogsPrivate(const std::string& path) {
  for (const char* ending : {"-wal", "-shm"}) {
    const std::string file = path + ending;
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 07777) != (S_IRUSR | S_IWUSR)) {
      ::chmod(file.c_str(), S_IRUSR | S_IWUSR);
    }
  }
}

std::string messageOf(sqlite3* db, int code) {
  if (db != nullptr && (sqlite3_errcode(db) & 0xff) == (code & 0xff)) return sqlite3_errmsg(db);
  return sqlite3_errstr(code);
}

// The files this process holds open, by device and inode, with how many
// connections each has and the salt it starts with where that was read.
// Closing any descriptor of a file drops every POSIX lock the process holds
// on it, the engine's too; another process could then fold the log into the
// file and remove it while this one still writes to it. So a connection
// opened next to another of this process never reads the file itself.
struct HeldEntry {
  std::uint64_t device;
  std::uint64_t inode;
  int connections;
  std::optional<Salt> salt;
};
std::mutex heldMutex;
std::vector<HeldEntry> heldEntries;

bool identityOf(const std::string& path, std::uint64_t& device, std::uint64_t& inode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  device = std::uint64_t(st.st_dev);
  inode = std::uint64_t(st.st_ino);
  return true;
}

std::vector<HeldEntry>::iterator heldEntry(std::uint64_t device, std::uint64_t inode) {
  return std::find_if(heldEntries.begin(), heldEntries.end(),
                      [&](const HeldEntry& e) { return e.device == device && e.inode == inode; });
}

}  // namespace

bool Database::HeldFile::heldHere(const std::string& path, std::optional<Salt>& salt) {
  std::uint64_t device = 0, inode = 0;
  if (!identityOf(path, device, inode)) return false;
  const std::lock_guard lock(heldMutex);
  const auto e = heldEntry(device, inode);
  if (e == heldEntries.end()) return false;
  salt = e->salt;
  return true;
}

void Database::HeldFile::hold(const std::string& path, const std::optional<Salt>& salt) {
  if (held_ || !identityOf(path, device_, inode_)) return;
  const std::lock_guard lock(heldMutex);
  const auto e = heldEntry(device_, inode_);
  if (e == heldEntries.end()) {
    heldEntries.push_back({device_, inode_, 1, salt});
  } else {
    ++e->connections;
    if (!e->salt) e->salt = salt;
  }
  held_ = true;
}

void Database::HeldFile::holdAsWell(const HeldFile& other) {
  if (held_ || !other.held_) return;
  const std::lock_guard lock(heldMutex);
  const auto e = heldEntry(other.device_, other.inode_);
  if (e == heldEntries.end()) return;
  ++e->connections;
  device_ = other.device_;
  inode_ = other.inode_;
  held_ = true;
}

Database::HeldFile::~HeldFile() {
  if (!held_) return;
  const std::lock_guard lock(heldMutex);
  const auto e = heldEntry(device_, inode_);
  if (e != heldEntries.end() && --e->connections == 0) heldEntries.erase(e);
}

void Database::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

void Database::Finalizer::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }

Database::Database(const std::string& path, const std::string& password, Create create)
    : path_(path) {
  NewBook::removeLeftovers(path);
  refuseSpecialFiles(path);
  std::error_code ec;
  Secret key;
  if (create == Create::IfMissing &&
      !std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    key = buildNewBook(path, password);
  }
  // Where this process has the file open already, its log is that
  // connection's own, and the file is not read here: the salt comes from
  // the first connection, or, where it is not known, the engine derives the
  // key itself.
  std::optional<HeldFile::Salt> salt;
  const bool heldHere = HeldFile::heldHere(path, salt);
  if (key.text().empty()) {
    if (heldHere) {
      key = salt ? keyForSalt(password, *salt) : password;
    } else {
      Salt read;
      if (!password.empty() && !isRawKey(password) && saltOf(path, read)) salt = read;
      key = salt ? keyForSalt(password, *salt) : password;
    }
  }
  if (!heldHere) refuseForeignKeyBeforeLog(key.text());
  openAndKey(key.text(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX);
  held_.hold(path_, salt);
  checkSchema();
  if (schemaVersion(*this) > currentSchemaVersion()) {
    reopenReadOnly(key.text());
    key.wipe();
    keepLogsPrivate(path_);
    return;
  }
  // Kept, as the engine keeps it, for a second connection to the same file.
  key_ = key.text();
  key.wipe();
  configure();
  migrate(*this);
  recountUnknownDays(*this);
  keepLogsPrivate(path_);
}

Database::Database(const Database& other, Another) : path_(other.path_) {
  openAndKey(other.key_.text(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX);
  held_.holdAsWell(other.held_);
  key_ = other.key_.text();
  checkSchema();
  configure();
}

std::unique_ptr<Database> Database::openAnother() const {
  if (readOnly_) throw DbError(kNewerBook, "newer book");
  if (key_.text().empty()) throw DbError(SQLITE_MISUSE, "no second connection to " + path_);
  return std::unique_ptr<Database>(new Database(*this, Another{}));
}

void Database::reopenReadOnly(const std::string& key) {
  kept_.clear();
  db_.reset();
  openAndKey(key, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX);
  readOnly_ = true;
  checkSchema();
  exec("PRAGMA cache_size = -8192;");
}

Database::Database(const std::string& path, const std::string& key, FreshFile) : path_(path) {
  openAndKey(key, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX);
  createSchema(*this);
  // Set last, so that the file is complete in itself whatever its log does.
  exec("PRAGMA journal_mode=WAL;");
}

Database::Database(const std::string& path, const std::string& key, Finished) : path_(path) {
  // Read-write although it writes nothing: only such a connection removes
  // the log files at its close.
  openAndKey(key, SQLITE_OPEN_READWRITE);
  checkSchema();
  Statement check(*this, "PRAGMA quick_check;");
  if (!check.step() || check.text(0) != "ok") {
    throw DbError(SQLITE_CORRUPT, "the new file did not read back whole");
  }
}

std::string Database::buildNewBook(const std::string& path, const std::string& password) {
  NewBook book(path);
  Secret key(keyForNewFile(password));
  { Database fresh(book.path(), key.text(), FreshFile{}); }
  // What the engine wrote is read back from the file through a connection of
  // its own: a failure it did not report (a failed allocation while the file
  // closed) must not become a book.
  { Database finished(book.path(), key.text(), Finished{}); }
  // A copy that started at the same moment may have got there first; its
  // book is then opened like any existing one, with its own salt.
  if (!book.publish()) return {};
  return key.text();
}

void Database::refuseForeignKeyBeforeLog(const std::string& key) const {
  // A run that died leaves its last writes in data.mdb-wal, and closing a
  // connection that read it folds them into data.mdb even when its key was
  // wrong, or when the log is another file's (a backup put back beside the
  // current log). So the log's own pages are checked against the book's key
  // first, which costs what the log is long.
  std::error_code ec;
  if (std::filesystem::file_size(path_ + "-wal", ec) == 0 || ec) return;
  {
    PageKey pageKey;
    Salt salt;
    LogCheck log;
    bool keyOpensBook = false;
    if (pageKeyOf(key, pageKey) && saltOf(path_, salt)) {
      log = checkLogPages(path_ + "-wal", pageKey, salt);
      if (log.pages == LogPages::OtherKey) {
        keyOpensBook = firstPageAuthenticates(path_, log.pageSize, pageKey, salt);
      }
    }
    OPENSSL_cleanse(pageKey.data(), pageKey.size());
    if (log.pages == LogPages::OwnKey) return;
    // The key opens the book but not the log's pages: the log is another file's.
    if (keyOpensBook) {
      throw DbError(kForeignLog, "the log beside " + path_ + " does not belong to it");
    }
  }
  // Where that shows nothing (a wrong password, a foreign log, a book keyed
  // by the engine itself), a read-only connection, which never folds a log
  // in, tries the key and then reads every page through it; the engine
  // checks each page's HMAC as it reads.
  // Reading the log makes the shared-memory file; a refusal takes it away
  // again, so that a refused open leaves the folder as it found it.
  const std::string shm = path_ + "-shm";
  struct stat st {};
  const bool hadShm = ::lstat(shm.c_str(), &st) == 0;
  std::unique_ptr<sqlite3, Closer> probeGuard;
  const auto refuse = [&](const DbError& error) {
    probeGuard.reset();
    if (!hadShm) ::unlink(shm.c_str());
    throw error;
  };
  sqlite3* probe = nullptr;
  int rc = sqlite3_open_v2(path_.c_str(), &probe, SQLITE_OPEN_READONLY, nullptr);
  probeGuard.reset(probe);
  if (rc == SQLITE_OK) rc = sqlite3_key(probe, key.data(), int(key.size()));
  // The log may be another running copy's, which then has its turn first.
  if (rc == SQLITE_OK) sqlite3_busy_timeout(probe, kBusyTimeoutMs);
  if (rc == SQLITE_OK) {
    rc = sqlite3_exec(probe, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) {
    refuse(refined(path_, sqlite3_extended_errcode(probe), messageOf(probe, rc)));
  }
  std::string verdict;
  rc = sqlite3_exec(
      probe, "PRAGMA quick_check;",
      [](void* out, int, char** values, char**) {
        auto& text = *static_cast<std::string*>(out);
        text += values[0] != nullptr ? values[0] : "";
        return 0;
      },
      &verdict, nullptr);
  if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) return;  // another copy is writing: its log
  if (rc != SQLITE_OK || verdict != "ok") {
    refuse(DbError(kForeignLog, "the log beside " + path_ + " does not belong to it"));
  }
}

void Database::openAndKey(const std::string& key, int flags) {
  // The engine counts the memory it holds under a lock of its own at every
  // allocation, for figures the program never asks for: a twentieth of an
  // import's instructions. Set before the engine starts (its first open);
  // where something started it earlier, the counting stays.
  static const bool uncounted = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  (void)uncounted;
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path_.c_str(), &raw, flags, nullptr);
  db_.reset(raw);
  if (rc != SQLITE_OK) fail(rc);
  sqlite3_extended_result_codes(raw, 1);
  // The key goes on before any other statement touches the file.
  rc = sqlite3_key(raw, key.data(), static_cast<int>(key.size()));
  if (rc != SQLITE_OK) fail(rc);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
}

void Database::checkSchema() {
  // A wrong key or a foreign file shows only on the first read.
  std::int64_t tables = 0;
  {
    Statement count(*this,
                    "SELECT count(*) FROM sqlite_master WHERE type = 'table' "
                    "AND name IN ('スケジュール', 'パラム');");
    if (count.step()) tables = count.integer(0);
  }
  // An empty file or someone else's database is not a schedule book: it is
  // left as it is rather than filled with tables.
  if (tables != 2) throw DbError(SQLITE_NOTADB, "the file holds no schedule tables");
}

void Database::configure() {
  // The engine quietly falls back to reading when it may not write; a
  // schedule book that cannot save must say so before anything is typed.
  if (sqlite3_db_readonly(db_.get(), "main") == 1) fail(SQLITE_READONLY);
  // Every page read is decrypted and checked; 8 MB of them (the default is
  // 2 MB) keeps the days of the months on screen decrypted once.
  exec("PRAGMA cache_size = -8192;");
}

Database::~Database() = default;

void Database::fail(int code) const {
  // A page that fails its check reads as damaged (or, to the engine, as not
  // a database at all).
  const int primary = code & 0xff;
  if (db_ != nullptr && (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)) damaged_ = true;
  throw refined(path_, code, messageOf(db_.get(), code));
}

void Database::exec(std::string_view sql) {
  Statement stmt(*this, sql);
  while (stmt.step()) {
  }
}

sqlite3_stmt* Database::takeKept(std::string_view sql) {
  const std::lock_guard lock(keptMutex_);
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (it->sql == sql) {
      sqlite3_stmt* stmt = it->stmt.release();
      kept_.erase(it);
      return stmt;
    }
  }
  return nullptr;
}

void Database::keep(std::string_view sql, sqlite3_stmt* stmt) {
  // Reset first: a statement left where it stopped would hold its read
  // snapshot of the log, and no checkpoint could pass it.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  const std::lock_guard lock(keptMutex_);
  // One of each text is enough; a second one in use at the same time goes.
  for (const Kept& k : kept_) {
    if (k.sql == sql) {
      sqlite3_finalize(stmt);
      return;
    }
  }
  kept_.push_back({std::string(sql), std::unique_ptr<sqlite3_stmt, Finalizer>(stmt)});
}

std::int64_t Database::lastInsertId() const { return sqlite3_last_insert_rowid(db_.get()); }

int Database::changes() const { return sqlite3_changes(db_.get()); }

Statement::Statement(Database& db, std::string_view sql, Keep keep) : db_(db) {
  if (keep == Keep::Yes) {
    kept_ = sql;
    stmt_ = db.takeKept(sql);
    if (stmt_ != nullptr) return;
  }
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()),
                                    &stmt_, &tail);
  if (rc != SQLITE_OK) db_.fail(rc);
  // The engine prepares the first statement only; anything after it would
  // be silently dropped.
  const std::string_view rest = sql.substr(std::size_t(tail - sql.data()));
  if (rest.find_first_not_of(" \t\r\n") != std::string_view::npos) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    kept_ = {};
    throw DbError(SQLITE_MISUSE, "more than one statement in one text: " + std::string(rest));
  }
}

Statement::~Statement() {
  if (!kept_.empty() && stmt_ != nullptr) {
    db_.keep(kept_, stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
}

Statement& Statement::bind(int index, std::string_view text) {
  const int rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                                   SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) db_.fail(rc);
  return *this;
}

Statement& Statement::bindUntilStep(int index, std::string_view text) {
  const int rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                                   SQLITE_STATIC);
  if (rc != SQLITE_OK) db_.fail(rc);
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) db_.fail(rc);
  return *this;
}

Statement& Statement::bindNull(int index) {
  const int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) db_.fail(rc);
  return *this;
}

bool Statement::step() {
  if ((db_.damaged() || db_.readOnly()) && sqlite3_stmt_readonly(stmt_) == 0) {
    if (db_.damaged()) throw DbError(kRefusedDamaged, "the file is damaged; nothing is written to it");
    throw DbError(kNewerBook, "the file is of a newer version; nothing is written to it");
  }
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  sqlite3_reset(stmt_);
  db_.fail(rc);
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

bool Statement::isNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::string Statement::text(int column) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (p == nullptr) return {};
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

Transaction::Transaction(Database& db) : db_(db) { db_.exec("BEGIN IMMEDIATE;"); }

Transaction::~Transaction() {
  // A failed statement may already have ended the transaction (a full disk
  // rolls back by itself); only roll back what is still open.
  if (!done_ && sqlite3_get_autocommit(db_.handle()) == 0) {
    sqlite3_exec(db_.handle(), "ROLLBACK;", nullptr, nullptr, nullptr);
  }
}

void Transaction::commit() {
  db_.exec("COMMIT;");
  done_ = true;
}

void createSchema(Database& db) {
  Transaction tx(db);
  // AUTOINCREMENT: an ID once shown to the editor never comes to name another entry.
  db.exec(
      "CREATE TABLE IF NOT EXISTS スケジュール ("
      "ID INTEGER PRIMARY KEY AUTOINCREMENT, 日付 TEXT, 開始時間 TEXT, 終了時間 TEXT, "
      "スケジュール TEXT, 備考 TEXT, フラグ TEXT);");
  db.exec("CREATE INDEX IF NOT EXISTS スケジュール_日付 ON スケジュール (日付);");
  db.exec("CREATE TABLE IF NOT EXISTS パラム (項目 TEXT UNIQUE, 値 TEXT);");
  tx.commit();
  migrate(db);
}

namespace {

std::optional<std::int64_t> syncLevel(Database& db) {
  Statement level(db, "PRAGMA synchronous;");
  if (!level.step()) return std::nullopt;
  return level.integer(0);
}

// Puts a connection's setting back; a failure leaves the other setting,
// under which every commit is still whole.
void restoreSyncLevel(Database& db, std::optional<std::int64_t> level) noexcept {
  if (!level) return;
  try {
    db.exec("PRAGMA synchronous = " + std::to_string(*level) + ";");
  } catch (const DbError&) {
  }
}

}  // namespace

UnflushedCommits::UnflushedCommits(Database& db) : db_(db) {
  try {
    Statement mode(db_, "PRAGMA journal_mode;");
    if (!mode.step() || mode.text(0) != "wal") return;
    const std::optional<std::int64_t> level = syncLevel(db_);
    if (!level || *level <= 1) return;
    db_.exec("PRAGMA synchronous = NORMAL;");
    before_ = level;
  } catch (const DbError&) {
    before_.reset();
  }
}

UnflushedCommits::~UnflushedCommits() { restoreSyncLevel(db_, before_); }

FlushedCommits::FlushedCommits(Database& db) : db_(db) {
  try {
    const std::optional<std::int64_t> level = syncLevel(db_);
    if (!level || *level >= 2) return;
    db_.exec("PRAGMA synchronous = FULL;");
    before_ = level;
  } catch (const DbError&) {
    before_.reset();
  }
}

FlushedCommits::~FlushedCommits() { restoreSyncLevel(db_, before_); }

}  // namespace hinoteku

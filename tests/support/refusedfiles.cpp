#include "support/refusedfiles.h"

#include <sqlcipher/sqlite3.h>

#include <filesystem>
#include <random>
#include <stdexcept>

#include "support/files.h"
#include "support/testdb.h"

namespace hinoteku::test {

namespace {

namespace fs = std::filesystem;

constexpr long kPage = 1024;

void flipByte(const std::string& path, long offset) {
  std::string bytes = bytesOf(path);
  bytes.at(std::size_t(offset)) = char(bytes.at(std::size_t(offset)) ^ 0x5a);
  writeBytes(path, bytes);
}

// A database of the engine's own, keyed or plain, with the given tables.
void engineFile(const std::string& path, const char* key, const char* sql) {
  fs::remove(path);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  if (key != nullptr) sqlite3_key(db, key, int(std::char_traits<char>::length(key)));
  sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// The page number of the date index's top page in a keyed book.
long dateIndexRoot(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_key(db, kTestPassword, int(std::char_traits<char>::length(kTestPassword)));
  sqlite3_stmt* stmt = nullptr;
  long root = 0;
  if (sqlite3_prepare_v2(db,
                         "SELECT rootpage FROM sqlite_master WHERE type = 'index' "
                         "AND name = 'スケジュール_日付_一覧';",
                         -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    root = long(sqlite3_column_int64(stmt, 0));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  if (root < 2) throw std::runtime_error(path + " has no date index to damage");
  return root;
}

}  // namespace

const std::vector<RefusedFile>& refusedFiles() {
  static const std::vector<RefusedFile> files = {
      {"FirstPageByte", [](const std::string& p) { flipByte(p, 100); }, true, 0},
      // The top page of the date index, which every read of a day and of a
      // month's dates passes through: the file opens, and the damage shows
      // at the first list.
      {"DateIndexPageByte",
       [](const std::string& p) { flipByte(p, (dateIndexRoot(p) - 1) * kPage + 500); }, false,
       SQLITE_CORRUPT},
      {"CutToHalf", [](const std::string& p) { fs::resize_file(p, fs::file_size(p) / 2); }, true, 0},
      {"PlainSqliteFile",
       [](const std::string& p) {
         engineFile(p, nullptr,
                    "CREATE TABLE スケジュール (ID INTEGER PRIMARY KEY, 日付 TEXT, 開始時間 TEXT, "
                    "終了時間 TEXT, スケジュール TEXT, 備考 TEXT, フラグ TEXT); CREATE TABLE パラム (項目 "
                    "TEXT UNIQUE, 値 TEXT); INSERT INTO スケジュール (日付, スケジュール) VALUES "
                    "('20240301', 'plain');");
       },
       true, SQLITE_NOTADB},
      {"KeyedDatabaseWithoutOurTables",
       [](const std::string& p) { engineFile(p, kTestPassword, "CREATE TABLE t (x);"); }, true,
       SQLITE_NOTADB},
      {"RandomBytes",
       [](const std::string& p) {
         std::mt19937 random(5);
         std::string bytes(64 * 1024, '\0');
         for (char& c : bytes) c = char(random());
         writeBytes(p, bytes);
       },
       true, SQLITE_NOTADB},
      {"TextFile", [](const std::string& p) { writeBytes(p, "これはデータファイルではありません。\n"); },
       true, SQLITE_NOTADB},
      // The engine reads a 0-byte file as an empty database without tables;
      // the file existed, so it is refused untouched like any other.
      {"EmptyFile", [](const std::string& p) { writeBytes(p, ""); }, true, SQLITE_NOTADB},
      {"Directory",
       [](const std::string& p) {
         fs::remove(p);
         fs::create_directory(p);
       },
       true, 0},
  };
  return files;
}

}  // namespace hinoteku::test

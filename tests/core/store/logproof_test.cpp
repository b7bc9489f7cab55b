/*
 * Checks how a copied write-ahead log is classed against a book's page key and salt. Each
 * parameterised run makes a book, copies its log, lets the case alter the copy, and compares the
 * pages result of checkLogPages with the expected one. The key is worked out from the book file
 * itself, so keyOf can run only once saveAndCopyLog has made the book. Further tests flip single
 * key bits, authenticate the book's first page and parse raw key texts.
 */
#include "store/logproof.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "store/database.h"
#include "support/testdb.h"

namespace hinoteku {
namespace {

namespace fs = std::filesystem;
using test::kTestPassword;

// Saves `entries` entries into the book at `path` (made when missing) and
// copies its log to `logCopy` while the connection still holds it open.
void saveAndCopyLog(const std::string& path, int entries, const std::string& logCopy) {
  // SQLite folds the log into the book and removes it when the last connection closes, so db has
  // to outlive the copy at the end.
  Database db(path, kTestPassword);
  for (int i = 0; i < entries; ++i) {
    Statement stmt(db,
                   "INSERT INTO スケジュール (日付, 開始時間, 終了時間, スケジュール, 備考, フラグ) "
                   "VALUES ('20240301', '0900', '1000', ?1, ' ', '1');");
    stmt.bind(1, "予定" + std::to_string(i)).run();
  }
  ASSERT_GT(fs::file_size(path + "-wal"), 0u);
  // AnotherBooksLog copies onto a log that is already there; without overwrite_existing copy_file
  // would throw.
  fs::copy_file(path + "-wal", logCopy, fs::copy_options::overwrite_existing);
}

struct BookKey {
  PageKey key{};
  Salt salt{};
};

BookKey keyOf(const std::string& path) {
  BookKey k;
  // keyForFile hands the password back unchanged for a missing file, and pageKeyOf refuses that
  // text, so a book that was not made fails here.
  EXPECT_TRUE(pageKeyOf(keyForFile(path, kTestPassword), k.key));
  EXPECT_TRUE(saltOf(path, k.salt));
  return k;
}

void changeByte(const std::string& file, std::uintmax_t at) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(std::streamoff(at));
  // XOR with a non-zero value changes the byte whatever it held. The get moves the position on by
  // one, so the seekp after it is needed to write back to the same place.
  const char c = char(f.get() ^ 0x5a);
  f.seekp(std::streamoff(at));
  f.put(c);
}

struct LogCase {
  const char* name;
  // Turns the book's own log at `log` into the case's; `dir` is for other files.
  std::function<void(const std::string& log, const std::string& dir)> make;
  LogPages expected;
};

// A log is a 32-byte header followed by frames, each a 24-byte header and one page. Offset 9
// therefore hits the header, and 100 bytes before the end hits the last frame's page. Cutting to
// 32 bytes leaves no frame at all, which still counts as OwnKey, while 20 bytes is not even a
// header.
const LogCase kLogCases[] = {
    {"TheBooksOwnLog", [](const std::string&, const std::string&) {}, LogPages::OwnKey},
    {"AnotherBooksLog",
     [](const std::string& log, const std::string& dir) {
       // The other book has the same password but a salt of its own, so its page key differs.
       saveAndCopyLog(dir + "/other.mdb", 20, log);
     },
     LogPages::OtherKey},
    {"DamagedHeader", [](const std::string& log, const std::string&) { changeByte(log, 9); },
     LogPages::NotShown},
    // A frame whose checksum fails ends the log for the engine too: what
    // follows is never replayed, whatever key wrote it.
    {"DamagedLastFrame",
     [](const std::string& log, const std::string&) { changeByte(log, fs::file_size(log) - 100); },
     LogPages::OwnKey},
    {"CutInItsLastFrame",
     [](const std::string& log, const std::string&) {
       fs::resize_file(log, fs::file_size(log) - 10);
     },
     LogPages::OwnKey},
    {"HeaderAlone",
     [](const std::string& log, const std::string&) { fs::resize_file(log, 32); },
     LogPages::OwnKey},
    {"ShorterThanAHeader",
     [](const std::string& log, const std::string&) { fs::resize_file(log, 20); },
     LogPages::NotShown},
    {"NotALog",
     [](const std::string& log, const std::string&) {
       std::ofstream(log, std::ios::binary | std::ios::trunc) << std::string(4096, 'x');
     },
     LogPages::NotShown},
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

class LogProof : public ::testing::TestWithParam<LogCase> {};

TEST_P(LogProof, ShowsOnlyALogWrittenThroughTheBooksKey) {
  QTemporaryDir dir;
  const std::string d = dir.path().toStdString();
  const std::string book = d + "/data.mdb", log = d + "/copied-wal";
  saveAndCopyLog(book, 20, log);
  GetParam().make(log, d);
  const BookKey k = keyOf(book);
  EXPECT_EQ(checkLogPages(log, k.key, k.salt).pages, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Logs, LogProof, ::testing::ValuesIn(kLogCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LogProof, AWrongKeyShowsNothing) {
  QTemporaryDir dir;
  const std::string book = (dir.path() + "/data.mdb").toStdString();
  const std::string log = (dir.path() + "/copied-wal").toStdString();
  saveAndCopyLog(book, 3, log);
  BookKey k = keyOf(book);
  // One flipped bit gives a different key; the log is intact, so the answer is OtherKey, not
  // NotShown.
  k.key[0] ^= 1;
  EXPECT_EQ(checkLogPages(log, k.key, k.salt).pages, LogPages::OtherKey);
}

TEST(LogProof, TheBooksFirstPageShowsWhetherTheKeyIsItsOwn) {
  QTemporaryDir dir;
  const std::string book = (dir.path() + "/data.mdb").toStdString();
  const std::string log = (dir.path() + "/copied-wal").toStdString();
  saveAndCopyLog(book, 3, log);
  BookKey k = keyOf(book);
  // The page size comes from the log and is needed to know how much of the book the first page
  // covers.
  const std::size_t pageSize = checkLogPages(log, k.key, k.salt).pageSize;
  ASSERT_GT(pageSize, 0u);
  EXPECT_TRUE(firstPageAuthenticates(book, pageSize, k.key, k.salt));
  k.key[5] ^= 0x10;
  EXPECT_FALSE(firstPageAuthenticates(book, pageSize, k.key, k.salt));
  EXPECT_FALSE(firstPageAuthenticates(book + ".none", pageSize, k.key, k.salt));
}

TEST(LogProof, AMissingLogShowsNothing) {
  QTemporaryDir dir;
  EXPECT_EQ(checkLogPages((dir.path() + "/none-wal").toStdString(), PageKey{}, Salt{}).pages,
            LogPages::NotShown);
}

TEST(LogProof, RawKeyTextsGiveTheirPageKey) {
  PageKey key{};
  const std::string hex64(64, 'A');
  ASSERT_TRUE(pageKeyOf("x'" + hex64 + "'", key));
  EXPECT_EQ(key[0], 0xAA);
  EXPECT_EQ(key[31], 0xAA);
  // The text has 2 + 94 = 96 digits: 64 for the key and 32 for a salt. Only the first 64 go into
  // key.
  ASSERT_TRUE(pageKeyOf("X'0f" + std::string(94, '0') + "'", key));
  EXPECT_EQ(key[0], 0x0F);
  EXPECT_FALSE(pageKeyOf(kTestPassword, key));
  EXPECT_FALSE(pageKeyOf("", key));
}

}  // namespace
}  // namespace hinoteku

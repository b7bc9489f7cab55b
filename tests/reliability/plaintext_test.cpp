// Nothing in plaintext: what a person writes, saved through the program's own
// code, shows in none of the files the engine keeps beside data.mdb, neither
// while the program runs (the write-ahead log holds it then) nor after.

#include <gtest/gtest.h>

#include "reliability/faultkit.h"
#include "store/settings.h"

namespace hinoteku::reliability {
namespace {

const char* const kSuffixes[] = {"", "-wal", "-shm", "-journal"};

// The marker as UTF-8 and as UTF-16, either byte order.
std::vector<std::string> spellings(const QString& marker) {
  const QByteArray utf8 = marker.toUtf8();
  std::string le, be;
  for (QChar c : marker) {
    le += char(c.unicode() & 0xff);
    le += char(c.unicode() >> 8);
    be += char(c.unicode() >> 8);
    be += char(c.unicode() & 0xff);
  }
  return {std::string(utf8.constData(), std::size_t(utf8.size())), le, be};
}

// The files beside path that hold the marker in any spelling.
std::vector<std::string> filesHolding(const std::string& path, const QString& marker, int& scanned) {
  std::vector<std::string> found;
  for (const char* suffix : kSuffixes) {
    const std::string file = path + suffix;
    if (!std::filesystem::exists(file)) continue;
    ++scanned;
    const std::string bytes = bytesOf(file);
    for (const std::string& s : spellings(marker)) {
      if (holds(bytes, s)) {
        found.push_back(file);
        break;
      }
    }
  }
  return found;
}

TEST(ReliabilityPlaintext, TheScanFindsAMarkerInAPlainFile) {
  // The scan itself works: a file written without a key shows the marker.
  QTemporaryDir dir;
  const std::string path = (dir.path() + "/plain.db").toStdString();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "CREATE TABLE t (x TEXT); INSERT INTO t VALUES ('秘密の予定 plain');", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  int scanned = 0;
  EXPECT_EQ(filesHolding(path, QStringLiteral("秘密の予定 plain"), scanned).size(), 1u);
}

TEST(ReliabilityPlaintext, NoMarkerInDataMdbOrItsCompanionFiles) {
  const struct {
    const char* where;
    std::function<void(Database&, const QString&)> write;
  } cases[] = {
      {"the entry's text",
       [](Database& db, const QString& m) {
         const EntryToSave e = validatedEntry(3, m);
         test::save(db, std::nullopt, e.rows, e.content);
       }},
      {"the entry's notes",
       [](Database& db, const QString& m) {
         const EntryToSave e = validatedEntry(1, QStringLiteral("text"), m);
         test::save(db, std::nullopt, e.rows, e.content);
       }},
      {"an update of a stored entry",
       [](Database& db, const QString& m) {
         const EntryToSave first = validatedEntry(1, QStringLiteral("before"));
         const std::int64_t id = test::saveNew(db, first.rows, first.content);
         const EntryToSave e = validatedEntry(2, m);
         test::save(db, id, e.rows, e.content);
       }},
      {"a setting", [](Database& db, const QString& m) { test::unloadset(db, {{"s2h", m.toStdString()}}); }},
  };
  Figure figure;
  figure.fault = "marker left in plaintext";
  int found = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    const QString marker = QStringLiteral("秘密の予定 Xq7-%1").arg(QString::fromUtf8(c.where));
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/data.mdb").toStdString();
    {
      Database db(path, kTestPassword);
      c.write(db, marker);
      // While the connection is open the write-ahead log holds the pages.
      ASSERT_TRUE(std::filesystem::exists(path + "-wal"));
      const auto open = filesHolding(path, marker, figure.trials);
      EXPECT_TRUE(open.empty()) << "while open: " << open.front();
      found += int(open.size());
    }
    const auto closed = filesHolding(path, marker, figure.trials);
    EXPECT_TRUE(closed.empty()) << "after closing: " << closed.front();
    found += int(closed.size());
    // And the marker is really there, for the key.
    Database db(path, kTestPassword);
    Statement stored(db,
                     "SELECT (SELECT count(*) FROM スケジュール WHERE スケジュール = ?1 OR 備考 = ?1) + "
                     "(SELECT count(*) FROM パラム WHERE 値 = ?1);");
    stored.bind(1, marker.toStdString());
    ASSERT_TRUE(stored.step());
    EXPECT_GT(stored.integer(0), 0);
  }
  figure.finding = "marker found in " + std::to_string(found) + " of " + std::to_string(figure.trials) +
                   " files scanned";
  report(figure);
}

}  // namespace
}  // namespace hinoteku::reliability

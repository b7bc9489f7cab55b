/*
 * Backs a test with an encrypted book in a temporary folder and reaches its tables by direct SQL.
 * Rows are written without the editor's validation, so a test can store data that the editor would
 * refuse, and are read back as plain strings.
 */
#include "support/testdb.h"

#include <stdexcept>

namespace hinoteku::test {

TestDb::TestDb() {
  if (!dir_.isValid()) throw std::runtime_error("no temporary directory");
  book_ = std::make_unique<Book>(path(), kTestPassword);
}

std::string TestDb::path() const { return (dir_.path() + "/data.mdb").toStdString(); }

std::int64_t TestDb::insert(const std::string& date, const std::string& start,
                            const std::string& end, const std::string& text,
                            const std::string& flag, const std::string& notes) {
  Statement stmt(db(),
                 "INSERT INTO スケジュール (日付, 開始時間, 終了時間, スケジュール, 備考, フラグ) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6);");
  // Notes are bound before the flag, in column order, though the parameters come the other way
  // round.
  stmt.bind(1, date).bind(2, start).bind(3, end).bind(4, text).bind(5, notes).bind(6, flag);
  stmt.run();
  return db().lastInsertId();
}

void TestDb::setSetting(const std::string& key, const std::string& value) {
  // Deleting first leaves one row for the key, whether or not it was set before.
  Statement del(db(), "DELETE FROM パラム WHERE 項目 = ?1;");
  del.bind(1, key).run();
  Statement ins(db(), "INSERT INTO パラム (項目, 値) VALUES (?1, ?2);");
  ins.bind(1, key).bind(2, value).run();
}

std::vector<std::string> TestDb::rows() {
  Statement stmt(db(),
                 "SELECT 日付, 開始時間, 終了時間, スケジュール, 備考, フラグ FROM スケジュール "
                 "ORDER BY ID;");
  std::vector<std::string> out;
  while (stmt.step()) {
    std::string row;
    // Single spaces join the columns, so the default notes " " show as three spaces between text
    // and flag.
    for (int c = 0; c < 6; ++c) row += (c ? " " : "") + stmt.text(c);
    out.push_back(row);
  }
  return out;
}

int TestDb::count(const std::string& sql) {
  Statement stmt(db(), sql);
  return stmt.step() ? int(stmt.integer(0)) : 0;
}

}  // namespace hinoteku::test

/*
 * Gives the fault tests their input and their view of a store. Entries pass through the editor's
 * validation, and the readers turn rows into plain strings and numbers that can be compared after
 * the database has been closed or damaged. The readers run on the caller's open Database and
 * change no rows.
 */
#include "support/storeprobe.h"

#include <chrono>
#include <stdexcept>
#include <variant>

namespace hinoteku::reliability {

bool holds(const std::string& haystack, const std::string& needle) {
  // find() reports an empty needle at position 0 of any text, so it is ruled out first.
  return !needle.empty() && haystack.find(needle) != std::string::npos;
}

EntryToSave validatedEntry(int days, const QString& text, const QString& notes) {
  using namespace std::chrono;
  const year_month_day first{2024y / March / 1};
  // Counts through sys_days to cross month ends: 1 day ends on 1 March, 32 days end on 1 April.
  const year_month_day last{sys_days{first} + std::chrono::days{days - 1}};
  auto two = [](unsigned n) { return QString::asprintf("%02u", n); };
  EditorFields f;
  f.date = {QStringLiteral("2024"), two(3), two(1), QString::number(int(last.year())),
            two(unsigned(last.month())), two(unsigned(last.day()))};
  f.time = {QStringLiteral("10"), QStringLiteral("00"), QStringLiteral("17"), QStringLiteral("30")};
  f.text = text;
  f.notes = notes;
  auto checked = validateEntry(f);
  if (const auto* message = std::get_if<QString>(&checked)) {
    throw std::runtime_error("the editor refused the entry: " + message->toStdString());
  }
  return std::get<EntryToSave>(std::move(checked));
}

std::map<std::string, int> rowsByText(Database& db, const std::string& prefix) {
  // Compares with substr() and not LIKE, so % and _ in the prefix stand for themselves.
  Statement stmt(db,
                 "SELECT スケジュール, count(*) FROM スケジュール "
                 "WHERE substr(スケジュール, 1, length(?1)) = ?1 GROUP BY スケジュール;");
  stmt.bind(1, prefix);
  std::map<std::string, int> rows;
  while (stmt.step()) rows[stmt.text(0)] = int(stmt.integer(1));
  return rows;
}

std::string integrityOf(Database& db) {
  Statement stmt(db, "PRAGMA integrity_check;");
  std::string all;
  while (stmt.step()) all += (all.empty() ? "" : "\n") + stmt.text(0);
  return all;
}

std::vector<std::string> snapshot(Database& db) {
  // The fixed orders make two snapshots of equal data equal, line by line. The first letter tells
  // the source: S an entry, P a setting, Q an ID counter.
  std::vector<std::string> out;
  {
    Statement stmt(db,
                   "SELECT ID, 日付, 開始時間, 終了時間, スケジュール, 備考, フラグ FROM スケジュール "
                   "ORDER BY ID;");
    while (stmt.step()) {
      std::string row = "S";
      for (int c = 0; c < 7; ++c) row += "|" + stmt.text(c);
      out.push_back(row);
    }
  }
  {
    Statement stmt(db, "SELECT 項目, 値 FROM パラム ORDER BY 項目;");
    while (stmt.step()) out.push_back("P|" + stmt.text(0) + "|" + stmt.text(1));
  }
  {
    Statement stmt(db, "SELECT name, seq FROM sqlite_sequence ORDER BY name;");
    while (stmt.step()) out.push_back("Q|" + stmt.text(0) + "|" + stmt.text(1));
  }
  return out;
}

std::int64_t pragmaNumber(Database& db, const std::string& pragma) {
  Statement stmt(db, "PRAGMA " + pragma + ";");
  return stmt.step() ? stmt.integer(0) : -1;
}

}  // namespace hinoteku::reliability

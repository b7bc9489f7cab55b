#include "store/book.h"

#include "platform/paths.h"

#include <QDateTime>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "store/database.h"
#include "store/engine.h"
#include "store/search.h"
#include "sync/plan.h"

namespace hinoteku {

namespace {

// A row of スケジュール as one side of a logged change: nothing where the
// row does not exist.
using Side = std::optional<StoredEntry>;

const char* const kInsertRowSql =
    "INSERT INTO スケジュール (日付, 開始時間, 終了時間, スケジュール, 備考, フラグ) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6);";
// Puts a row back under its own ID (the undo of a delete).
const char* const kInsertRowWithIdSql =
    "INSERT INTO スケジュール (ID, 日付, 開始時間, 終了時間, スケジュール, 備考, フラグ) "
    "VALUES (?7, ?1, ?2, ?3, ?4, ?5, ?6);";
const char* const kUpdateRowSql =
    "UPDATE スケジュール SET 日付 = ?1, 開始時間 = ?2, 終了時間 = ?3, スケジュール = ?4, 備考 = ?5, "
    "フラグ = ?6 WHERE ID = ?7;";
// The import's insert. A statement that may abort halfway and writes more
// than one table (here through the search index's triggers) makes the engine
// keep a statement journal, a copy of every page it changes, each copy
// encrypted: most of an import's time went there. OR FAIL (which the
// triggers' own inserts take over) needs none; an import that fails is
// rolled back whole anyway.
const char* const kImportRowSql =
    "INSERT OR FAIL INTO スケジュール (日付, 開始時間, 終了時間, スケジュール, 備考, フラグ) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6);";
const char* const kDeleteRowSql = "DELETE FROM スケジュール WHERE ID = ?1;";
const char* const kLogEntrySql =
    "INSERT INTO hinoteku_change_entries (change, row_id, b_exists, b_date, b_start, b_end, b_text, "
    "b_notes, b_flag, a_exists, a_date, a_start, a_end, a_text, a_notes, a_flag) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16);";
const char* const kLogSettingSql =
    "INSERT INTO hinoteku_change_settings (change, key, before, after) VALUES (?1, ?2, ?3, ?4);";

bool sameRow(const StoredEntry& a, const StoredEntry& b) {
  return a.date == b.date && a.start == b.start && a.end == b.end && a.text == b.text &&
         a.notes == b.notes && a.flag == b.flag;
}

bool sameSide(const Side& a, const Side& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || sameRow(*a, *b);
}

void bindRow(Statement& stmt, const DayRow& row, const EntryContent& content) {
  stmt.bind(1, row.date).bind(2, row.start).bind(3, row.end);
  stmt.bind(4, content.text).bind(5, content.notes).bind(6, content.flag);
}

void bindStored(Statement& stmt, const StoredEntry& e) {
  stmt.bind(1, e.date).bind(2, e.start).bind(3, e.end);
  stmt.bind(4, e.text).bind(5, e.notes).bind(6, e.flag);
}

StoredEntry storedOf(std::int64_t id, const DayRow& row, const EntryContent& content) {
  return {id, row.date, row.start, row.end, content.text, content.notes, content.flag};
}

// The engine says "full" both for a full disk and for an ID counter at its
// largest value; a person needs to be told which.
bool idsUsedUp(Database& db) {
  Statement seq(db, "SELECT seq FROM sqlite_sequence WHERE name = 'スケジュール';");
  return seq.step() && seq.integer(0) == std::numeric_limits<std::int64_t>::max();
}

void runInsert(Database& db, Statement& insert) {
  try {
    insert.run();
  } catch (const DbError& e) {
    if (e.primaryCode() == SQLITE_FULL && idsUsedUp(db)) {
      throw DbError(kNoFreeId, "no ID is left for a new entry");
    }
    throw;
  }
}

std::string nowUtc() {
  return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
}

// The log of one change in the making, inside the command's transaction.
class LogWriter {
 public:
  LogWriter(Database& db, const char* kind, std::optional<ChangeId> target = std::nullopt)
      : db_(db), entries_(db, kLogEntrySql), settings_(db, kLogSettingSql) {
    Statement add(db, "INSERT INTO hinoteku_changes (kind, made, target) VALUES (?1, ?2, ?3);");
    add.bind(1, std::string_view(kind)).bind(2, nowUtc());
    if (target) add.bind(3, *target); else add.bindNull(3);
    add.run();
    id_ = db.lastInsertId();
  }
  ChangeId id() const { return id_; }

  void entry(std::int64_t rowId, const Side& before, const Side& after) {
    entries_.reset();
    entries_.bind(1, id_).bind(2, rowId);
    bindSide(3, before);
    bindSide(10, after);
    entries_.run();
    if (before) addDate(before->date);
    if (after) addDate(after->date);
  }

  // A row the change added: written with the next ones in one statement,
  // at the latest by flush(), which must come before the commit.
  void added(std::int64_t rowId, const DayRow& row, const EntryContent& content) {
    pending_.push_back(storedOf(rowId, row, content));
    addDate(row.date);
    if (pending_.size() == kAddedAtOnce) flush();
  }
  void flush() {
    if (pending_.empty()) return;
    std::optional<Statement> last;
    Statement* add = nullptr;
    if (pending_.size() == kAddedAtOnce) {
      if (!addMany_) addMany_.emplace(db_, addedSql(kAddedAtOnce));
      add = &*addMany_;
      add->reset();
    } else {
      add = &last.emplace(db_, addedSql(pending_.size()));
    }
    add->bind(1, id_);
    int at = 2;
    for (const StoredEntry& e : pending_) {
      add->bind(at, e.id).bind(at + 1, e.date).bind(at + 2, e.start).bind(at + 3, e.end);
      add->bind(at + 4, e.text).bind(at + 5, e.notes).bind(at + 6, e.flag);
      at += 7;
    }
    add->run();
    pending_.clear();
  }

  void setting(const std::string& key, const std::optional<std::string>& before,
               const std::optional<std::string>& after) {
    settings_.reset();
    settings_.bind(1, id_).bind(2, key);
    if (before) settings_.bind(3, *before); else settings_.bindNull(3);
    if (after) settings_.bind(4, *after); else settings_.bindNull(4);
    settings_.run();
    if (key.rfind("chcl", 0) == 0) colours_ = true;
  }

  BookChange touched() const {
    BookChange c;
    c.dates.reserve(days_.size() + otherDates_.size());
    char text[9];
    for (const std::uint32_t day : days_) {
      std::snprintf(text, sizeof text, "%08u", unsigned(day));
      c.dates.emplace_back(text, 8);
    }
    c.dates.insert(c.dates.end(), otherDates_.begin(), otherDates_.end());
    // Eight digits sort as their number does.
    std::sort(c.dates.begin(), c.dates.end());
    c.colours = colours_;
    return c;
  }

 private:
  // A date of eight digits is kept as its number: an import touches tens of
  // thousands of dates, each otherwise a string in a tree.
  void addDate(const std::string& date) {
    std::uint32_t day = 0;
    bool digits = date.size() == 8;
    for (std::size_t i = 0; digits && i < 8; ++i) {
      digits = date[i] >= '0' && date[i] <= '9';
      day = day * 10 + std::uint32_t(date[i] - '0');
    }
    if (digits) days_.insert(day);
    else otherDates_.insert(date);
  }

  void bindSide(int first, const Side& side) {
    entries_.bind(first, std::int64_t(side ? 1 : 0));
    if (!side) {
      for (int i = 1; i <= 6; ++i) entries_.bindNull(first + i);
      return;
    }
    entries_.bind(first + 1, side->date).bind(first + 2, side->start).bind(first + 3, side->end);
    entries_.bind(first + 4, side->text).bind(first + 5, side->notes).bind(first + 6, side->flag);
  }

  // Rows added, at most this many in one statement: the change's ID and
  // seven values a row stay within the engine's 999 parameters. OR FAIL, so
  // that the statement keeps no journal (kImportRowSql); a command that fails
  // is rolled back whole.
  static constexpr std::size_t kAddedAtOnce = 142;
  static std::string addedSql(std::size_t n) {
    std::string sql =
        "INSERT OR FAIL INTO hinoteku_change_entries (change, row_id, b_exists, a_exists, a_date, "
        "a_start, a_end, a_text, a_notes, a_flag) VALUES ";
    for (std::size_t i = 0; i < n; ++i) {
      const int at = 2 + int(i) * 7;
      sql += i == 0 ? "(?1, ?" : ", (?1, ?";
      sql += std::to_string(at) + ", 0, 1";
      for (int k = 1; k < 7; ++k) sql += ", ?" + std::to_string(at + k);
      sql += ")";
    }
    return sql + ";";
  }

  Database& db_;
  Statement entries_;
  Statement settings_;
  std::optional<Statement> addMany_;
  std::vector<StoredEntry> pending_;
  ChangeId id_ = 0;
  std::unordered_set<std::uint32_t> days_;
  std::set<std::string> otherDates_;
  bool colours_ = false;
};

// Commits a command's transaction and says what the logged change was.
ApplyResult committed(Transaction& tx, const LogWriter& log, std::set<ChangeId>& own,
                      ApplyResult result) {
  tx.commit();
  result.status = ApplyResult::Status::Applied;
  result.change = log.id();
  const bool colours = result.touched.colours;
  result.touched = log.touched();
  result.touched.colours = result.touched.colours || colours;
  own.insert(result.change);
  return result;
}

// Ends a write that is no step of undo (a sync's, the series carried on):
// when it changed nothing its log entry goes and it says so; otherwise it
// commits as a change the windows redraw for.
ApplyResult committedOutsideUndo(Database& db, Transaction& tx, const LogWriter& log,
                                 std::set<ChangeId>& own, bool changedAny, ApplyResult result) {
  if (!changedAny) {
    Statement drop(db, "DELETE FROM hinoteku_changes WHERE id = ?1;");
    drop.bind(1, log.id()).run();
    tx.commit();
    result.status = ApplyResult::Status::Unchanged;
    return result;
  }
  result = committed(tx, log, own, std::move(result));
  result.touched.applied = 0;
  return result;
}

Side readSide(const Statement& stmt, int first, std::int64_t id) {
  if (stmt.integer(first) == 0) return std::nullopt;
  StoredEntry e;
  e.id = id;
  e.date = stmt.text(first + 1);
  e.start = stmt.text(first + 2);
  e.end = stmt.text(first + 3);
  e.text = stmt.text(first + 4);
  e.notes = stmt.text(first + 5);
  e.flag = stmt.text(first + 6);
  return e;
}

// Replaces every row of a key with one holding value, or with none.
void writeSetting(Database& db, const std::string& key, const std::optional<std::string>& value) {
  Statement remove(db, "DELETE FROM パラム WHERE 項目 = ?1;");
  remove.bind(1, key).run();
  if (!value) return;
  Statement insert(db, "INSERT INTO パラム (項目, 値) VALUES (?1, ?2);");
  insert.bind(1, key).bind(2, *value).run();
}

class StatementRange : public Book::Range {
 public:
  StatementRange(Database& db, std::optional<std::string> from, std::optional<std::string> to)
      : db_(db), from_(std::move(from)), to_(std::move(to)),
        rows_(db, "SELECT ID, 日付, 開始時間, 終了時間, スケジュール, 備考, フラグ FROM スケジュール" +
                      where() + " ORDER BY ID;") {
    bind(rows_);
  }

  std::int64_t total() override {
    Statement count(db_, "SELECT count(*) FROM スケジュール" + where() + ";");
    bind(count);
    return count.step() ? count.integer(0) : 0;
  }

  bool next(std::vector<StoredEntry>& batch, std::size_t max) override {
    batch.clear();
    // A statement stepped past its end starts over, so the end is kept.
    while (more_ && batch.size() < max && (more_ = rows_.step())) {
      StoredEntry& row = batch.emplace_back(schedule::readEntry(rows_, 1));
      row.id = rows_.integer(0);
    }
    return !batch.empty();
  }

 private:
  std::string where() const {
    std::string where;
    if (from_) where += " WHERE 日付 >= ?1";
    if (to_) where += from_ ? " AND 日付 <= ?2" : " WHERE 日付 <= ?2";
    return where;
  }
  void bind(Statement& stmt) const {
    if (from_) stmt.bind(1, *from_);
    if (to_) stmt.bind(2, *to_);
  }

  Database& db_;
  std::optional<std::string> from_, to_;
  Statement rows_;
  bool more_ = true;
};

class StatementLinkedRange : public Book::LinkedRange {
 public:
  StatementLinkedRange(Database& db, std::optional<std::string> from, std::optional<std::string> to)
      : count_(db, from, to),
        rows_(db,
              "SELECT s.ID, s.日付, s.開始時間, s.終了時間, s.スケジュール, s.備考, s.フラグ, "
              "r.event, r.superseded, e.uid FROM スケジュール s "
              "LEFT JOIN hinoteku_event_rows r ON r.row_id = s.ID "
              "LEFT JOIN hinoteku_events e ON e.id = r.event" +
                  where(from, to) + " ORDER BY s.ID;") {
    if (from) rows_.bind(1, *from);
    if (to) rows_.bind(2, *to);
  }

  std::int64_t total() override { return count_.total(); }

  bool next(std::vector<Book::LinkedEntry>& batch, std::size_t max) override {
    batch.clear();
    while (more_ && batch.size() < max && (more_ = rows_.step())) {
      Book::LinkedEntry& row = batch.emplace_back();
      row.entry = schedule::readEntry(rows_, 1);
      row.entry.id = rows_.integer(0);
      if (!rows_.isNull(7) && rows_.integer(8) == 0 && !rows_.isNull(9)) {
        row.event = rows_.integer(7);
        row.uid = rows_.text(9);
      }
    }
    return !batch.empty();
  }

 private:
  static std::string where(const std::optional<std::string>& from,
                           const std::optional<std::string>& to) {
    std::string where;
    if (from) where += " WHERE s.日付 >= ?1";
    if (to) where += from ? " AND s.日付 <= ?2" : " WHERE s.日付 <= ?2";
    return where;
  }

  StatementRange count_;
  Statement rows_;
  bool more_ = true;
};

}  // namespace

std::string RevertResult::message() const {
  switch (status) {
    case Status::Done: return {};
    case Status::ChangedSince:
      return "この変更のあとで予定または設定がほかの場所で変更されたため、元に戻せません。"
             "何も変更していません。";
    case Status::NotApplicable: return "元に戻す変更、またはやり直す変更がありません。";
  }
  return {};
}

Book::Book(std::unique_ptr<Database> db, QObject* parent)
    : QObject(parent), owned_(std::move(db)), db_(owned_.get()) {
  qRegisterMetaType<hinoteku::BookChange>();
}

Book::Book(Database& db, QObject* parent) : QObject(parent), db_(&db) {
  qRegisterMetaType<hinoteku::BookChange>();
}

Book::Book(const std::string& path, const std::string& password, QObject* parent)
    : Book(std::make_unique<Database>(path, password), parent) {}

Book::~Book() = default;

bool Book::readOnly() const { return db_->readOnly(); }

std::optional<std::string> Book::openNotice() const {
  if (!db_->readOnly()) return std::nullopt;
  return describe(DbError(kNewerBook, "newer book"));
}

const std::string& Book::path() const { return db_->path(); }

std::vector<std::string> Book::datesWithPrefix(const std::string& prefix) {
  return schedule::datesWithPrefix(*db_, prefix);
}

std::vector<StoredEntry> Book::entriesOn(const std::string& date) {
  return schedule::entriesOn(*db_, date);
}

int Book::entryCountOn(const std::string& date) { return schedule::entryCountOn(*db_, date); }

std::vector<StoredEntry> Book::entriesOn(const std::string& date, int first, int count,
                                        int dayCount) {
  return schedule::entriesOn(*db_, date, first, count, dayCount);
}

std::optional<StoredEntry> Book::entry(std::int64_t id) { return schedule::entryById(*db_, id); }

std::unique_ptr<Book::Range> Book::range(std::optional<std::string> from,
                                         std::optional<std::string> to) {
  return std::make_unique<StatementRange>(*db_, std::move(from), std::move(to));
}

std::unique_ptr<Book::LinkedRange> Book::linkedRange(std::optional<std::string> from,
                                                     std::optional<std::string> to) {
  return std::make_unique<StatementLinkedRange>(*db_, std::move(from), std::move(to));
}

std::optional<std::string> Book::setting(const std::string& key) {
  return settings::lookup(*db_, key);
}

std::string Book::zone() {
  Statement s(*db_, "SELECT zone FROM hinoteku_zone LIMIT 1;");
  if (s.step() && !s.text(0).empty()) return s.text(0);
  return localZoneName();
}

std::optional<Colour> Book::colour(int n) { return colourSetting(*db_, n); }

TextColours Book::textColours() { return hinoteku::textColours(*db_); }

void Book::storeSettings(const std::vector<std::pair<std::string, std::string>>& values) {
  Transaction tx(*db_);
  Statement update(*db_, "UPDATE パラム SET 値 = ?2 WHERE 項目 = ?1;");
  Statement insert(*db_, "INSERT INTO パラム (項目, 値) VALUES (?1, ?2);");
  for (const auto& [key, value] : values) {
    update.reset();
    update.bind(1, key).bind(2, value).run();
    if (db_->changes() == 0) {
      insert.reset();
      insert.bind(1, key).bind(2, value).run();
    }
  }
  tx.commit();
}

std::optional<EventIdentity> Book::eventOfRow(std::int64_t rowId) {
  Statement stmt(*db_,
                 "SELECT e.uid, e.sequence, e.last_modified, e.component FROM hinoteku_event_rows r "
                 "JOIN hinoteku_events e ON e.id = r.event "
                 "WHERE r.row_id = ?1 AND r.superseded = 0;");
  stmt.bind(1, rowId);
  if (!stmt.step()) return std::nullopt;
  return EventIdentity{stmt.text(0), stmt.integer(1), stmt.text(2), stmt.text(3)};
}

std::optional<EventIdentity> Book::eventByUid(const std::string& uid) {
  Statement stmt(*db_,
                 "SELECT uid, sequence, last_modified, component FROM hinoteku_events WHERE uid = ?1;");
  stmt.bind(1, uid);
  if (!stmt.step()) return std::nullopt;
  return EventIdentity{stmt.text(0), stmt.integer(1), stmt.text(2), stmt.text(3)};
}

std::vector<StoredEntry> Book::rowsOfEvent(const std::string& uid) {
  Statement stmt(*db_,
                 "SELECT s.ID, s.日付, s.開始時間, s.終了時間, s.スケジュール, s.備考, s.フラグ "
                 "FROM hinoteku_events e JOIN hinoteku_event_rows r ON r.event = e.id "
                 "JOIN スケジュール s ON s.ID = r.row_id "
                 "WHERE e.uid = ?1 AND r.superseded = 0 ORDER BY s.日付, s.開始時間, s.ID;");
  stmt.bind(1, uid);
  std::vector<StoredEntry> rows;
  while (stmt.step()) {
    StoredEntry& row = rows.emplace_back(schedule::readEntry(stmt, 1));
    row.id = stmt.integer(0);
  }
  return rows;
}

namespace {

// The events of the statement's links (columns as forEachGroupedEvent()
// reads them, ordered by event), each told once with its rows; with
// empty, also an event whose rows are all gone.
void eachGroupedEvent(Statement& stmt, bool empty,
                      const std::function<void(const Book::EventRows&)>& each) {
  Book::EventRows event;
  const auto flush = [&] {
    if (event.id != 0 && (empty || !event.rows.empty())) each(event);
  };
  while (stmt.step()) {
    const std::int64_t id = stmt.integer(0);
    if (id != event.id) {
      flush();
      event = Book::EventRows{};
      event.id = id;
      event.uid = stmt.text(1);
      event.component = stmt.text(2);
      event.asImported = true;
    }
    const bool superseded = stmt.integer(3) != 0;
    const bool exists = !stmt.isNull(5);
    if (superseded) {
      if (exists) event.asImported = false;
      continue;
    }
    SeriesRow* link = nullptr;
    if (!event.component.empty()) {
      link = &event.links.emplace_back();
      link->occurrence = stmt.text(12);
      link->override = stmt.integer(13) != 0;
      if (!stmt.isNull(4)) link->shape = stmt.integer(4);
    }
    if (!exists) {
      event.asImported = false;
      continue;
    }
    StoredEntry row = schedule::readEntry(stmt, 6);
    row.id = stmt.integer(5);
    if (stmt.isNull(4) || stmt.integer(4) != shapeOf({row.date, row.start, row.end},
                                                     {row.text, row.notes, row.flag})) {
      event.asImported = false;
    }
    if (link != nullptr) link->row = row;
    event.rows.push_back(std::move(row));
  }
  flush();
}

constexpr const char* kGroupedColumns =
    "SELECT e.id, e.uid, e.component, r.superseded, r.shape, s.ID, s.日付, s.開始時間, "
    "s.終了時間, s.スケジュール, s.備考, s.フラグ, r.occurrence, r.override "
    "FROM hinoteku_events e JOIN hinoteku_event_rows r ON r.event = e.id "
    "LEFT JOIN スケジュール s ON s.ID = r.row_id ";

}  // namespace

void Book::forEachGroupedEvent(const std::function<void(const EventRows&)>& each) {
  // Every link of the events concerned, the rows' columns where the row
  // exists; an event is as imported while each of its own links has its row
  // with its shape and no superseded link has a row.
  Statement stmt(*db_, std::string(kGroupedColumns) +
                           "WHERE e.component != '' OR e.id IN (SELECT event FROM hinoteku_event_rows "
                           "WHERE superseded = 0 GROUP BY event HAVING count(*) > 1) "
                           "ORDER BY e.id, s.日付, s.開始時間, s.ID;");
  eachGroupedEvent(stmt, false, each);
}

std::optional<Book::EventRows> Book::groupedEvent(const std::string& uid) {
  Statement stmt(*db_, std::string(kGroupedColumns) +
                           "WHERE e.uid = ?1 ORDER BY e.id, s.日付, s.開始時間, s.ID;");
  stmt.bind(1, uid);
  std::optional<EventRows> out;
  eachGroupedEvent(stmt, true, [&](const EventRows& e) { out = e; });
  return out;
}

ApplyResult Book::apply(const Command& command) {
  ApplyResult result = std::visit(
      [this](const auto& c) -> ApplyResult {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, SaveEntry>) return applySave(c);
        else if constexpr (std::is_same_v<T, DeleteEntry>) return applyDelete(c);
        else if constexpr (std::is_same_v<T, ChangeColours>) return applyColours(c);
        else return applyImport(c);
      },
      command);
  if (result.status == ApplyResult::Status::Applied) {
    result.touched.applied = result.change;
    emit changed(result.touched);
  }
  return result;
}

ApplyResult Book::applySave(const SaveEntry& c) {
  ApplyResult result;
  if (c.rows.empty()) return result;
  Transaction tx(*db_);
  LogWriter log(*db_, "save");
  std::size_t next = 0;
  if (c.updateId) {
    const Side before = schedule::entryById(*db_, *c.updateId);
    if (!before) {
      result.status = ApplyResult::Status::Gone;
      return result;
    }
    Statement update(*db_, kUpdateRowSql);
    bindRow(update, c.rows.front(), c.content);
    update.bind(7, *c.updateId).run();
    log.entry(*c.updateId, before, storedOf(*c.updateId, c.rows.front(), c.content));
    result.ids.push_back(*c.updateId);
    next = 1;
  }
  Statement insert(*db_, kInsertRowSql);
  for (; next < c.rows.size(); ++next) {
    insert.reset();
    bindRow(insert, c.rows[next], c.content);
    runInsert(*db_, insert);
    const std::int64_t id = db_->lastInsertId();
    log.entry(id, std::nullopt, storedOf(id, c.rows[next], c.content));
    result.ids.push_back(id);
  }
  groupSaved(c, result.ids);
  return committed(tx, log, ownChanges_, std::move(result));
}

void Book::groupSaved(const SaveEntry& c, const std::vector<std::int64_t>& ids) {
  if (c.updateId) {
    // A row of an occurrence of a repeating event stays that occurrence,
    // with the rows the save adds to it: the event then goes out with the
    // occurrence changed.
    Statement occurrenceOf(*db_,
                           "SELECT event, occurrence, override FROM hinoteku_event_rows "
                           "WHERE row_id = ?1 AND superseded = 0 AND occurrence != '';");
    occurrenceOf.bind(1, *c.updateId);
    if (occurrenceOf.step()) {
      const std::int64_t event = occurrenceOf.integer(0);
      const std::string occurrence = occurrenceOf.text(1);
      const std::int64_t override = occurrenceOf.integer(2);
      occurrenceOf.reset();
      Statement link(*db_,
                     "INSERT OR REPLACE INTO hinoteku_event_rows (row_id, event, occurrence, "
                     "override, superseded) VALUES (?1, ?2, ?3, ?4, 0);");
      for (const std::int64_t id : ids) {
        if (id == *c.updateId) continue;
        link.reset();
        link.bind(1, id).bind(2, event).bind(3, occurrence).bind(4, override).run();
      }
      return;
    }
  }
  if (ids.size() > 1) {
    // Several days of one entry are one event, under a UID of its own.
    Statement add(*db_, "INSERT INTO hinoteku_events (uid) VALUES (?1);");
    add.bind(1, QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + "@hinoteku");
    add.run();
    const std::int64_t event = db_->lastInsertId();
    Statement link(*db_,
                   "INSERT OR REPLACE INTO hinoteku_event_rows (row_id, event, superseded) "
                   "VALUES (?1, ?2, 0);");
    for (const std::int64_t id : ids) {
      link.reset();
      link.bind(1, id).bind(2, event).run();
    }
    return;
  }
  if (!c.updateId) return;
  // A row saved alone stays in its event while the event is still one span.
  Statement uidOf(*db_,
                  "SELECT e.uid FROM hinoteku_event_rows r JOIN hinoteku_events e ON e.id = r.event "
                  "WHERE r.row_id = ?1 AND r.superseded = 0;");
  uidOf.bind(1, *c.updateId);
  if (!uidOf.step()) return;
  const std::string uid = uidOf.text(0);
  uidOf.reset();
  if (isOneSpan(rowsOfEvent(uid))) return;
  Statement leave(*db_, "UPDATE hinoteku_event_rows SET superseded = 1 WHERE row_id = ?1;");
  leave.bind(1, *c.updateId).run();
}

ApplyResult Book::applyDelete(const DeleteEntry& c) {
  ApplyResult result;
  Transaction tx(*db_);
  const Side before = schedule::entryById(*db_, c.id);
  if (!before) {
    result.status = ApplyResult::Status::Gone;
    return result;
  }
  LogWriter log(*db_, "delete");
  Statement remove(*db_, kDeleteRowSql);
  remove.bind(1, c.id).run();
  log.entry(c.id, before, std::nullopt);
  return committed(tx, log, ownChanges_, std::move(result));
}

ApplyResult Book::applyColours(const ChangeColours& c) {
  ApplyResult result;
  if (c.values.empty()) return result;
  Transaction tx(*db_);
  LogWriter log(*db_, "colours");
  for (const auto& [n, value] : c.values) {
    const std::string key = colourKey(n);
    const std::optional<std::string> before = settings::lookup(*db_, key);
    writeSetting(*db_, key, value);
    log.setting(key, before, value);
  }
  result.touched.colours = true;
  return committed(tx, log, ownChanges_, std::move(result));
}

namespace {

// The triggers that keep the day counts and the search queue for every
// program that writes スケジュール run for each row inserted; for an import
// of thousands of rows their work is done once at its end instead. They are
// taken out inside the import's transaction and put back, as the book held
// them, before it commits (or go back with its rollback): no other writer
// ever finds the book without them. Only the triggers whose work finish()
// does are taken out; a change to them must come here too.
class InsertTriggers {
 public:
  explicit InsertTriggers(Database& db) : db_(db) {
    Statement find(db, "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND tbl_name = "
                       "'スケジュール' AND name IN ('hinoteku_day_counts_insert', "
                       "'hinoteku_day_counts_replace', 'hinoteku_search_before_insert', "
                       "'hinoteku_search_insert');");
    while (find.step()) taken_.push_back({find.text(0), find.text(1)});
    find.reset();
    for (const Taken& t : taken_) {
      db.exec("DROP TRIGGER \"" + t.name + "\";");
      if (t.name == "hinoteku_day_counts_insert") dayCounts_ = true;
      if (t.name == "hinoteku_search_insert") searchQueue_ = true;
    }
  }
  InsertTriggers(const InsertTriggers&) = delete;
  InsertTriggers& operator=(const InsertTriggers&) = delete;

  // The rows an import added, in order: the IDs first to last, counted on
  // (none when last < first), then those the engine chose. Kept as a range,
  // so that the import holds nothing per row.
  struct AddedRows {
    std::int64_t first = 0, last = -1;
    std::vector<std::int64_t> others;
  };

  // What the triggers would have done for the rows added (perDate: how
  // many on each date), then the triggers back. The "replace" ones had
  // nothing to do: no new row takes the ID of a stored one.
  void finish(const AddedRows& added, const std::unordered_map<std::string, std::int64_t>& perDate) {
    if (dayCounts_ && !perDate.empty()) {
      // OR FAIL, as the import's inserts: no statement journal (above).
      Statement ensure(db_,
                       "INSERT OR FAIL INTO hinoteku_day_counts (date, n) SELECT ?1, 0 "
                       "WHERE NOT EXISTS (SELECT 1 FROM hinoteku_day_counts WHERE date = ?1);");
      Statement add(db_, "UPDATE OR FAIL hinoteku_day_counts SET n = n + ?2 WHERE date = ?1;");
      for (const auto& [date, n] : perDate) {
        ensure.reset();
        ensure.bind(1, date).run();
        add.reset();
        add.bind(1, date).bind(2, n).run();
      }
    }
    if (searchQueue_ && (added.last >= added.first || !added.others.empty())) {
      Statement built(db_, "SELECT (SELECT built FROM hinoteku_search_state) = 1;");
      if (built.step() && built.integer(0) != 0) {
        built.reset();
        if (added.last >= added.first) {
          Statement range(db_,
                          "INSERT OR FAIL INTO hinoteku_search_queue (row_id, old) SELECT ID, 0 "
                          "FROM スケジュール WHERE ID BETWEEN ?1 AND ?2 ORDER BY ID;");
          range.bind(1, added.first).bind(2, added.last).run();
        }
        Statement queue(db_, "INSERT OR FAIL INTO hinoteku_search_queue (row_id, old) VALUES (?1, 0);");
        for (const std::int64_t id : added.others) {
          queue.reset();
          queue.bind(1, id).run();
        }
      }
    }
    for (const Taken& t : taken_) db_.exec(t.sql + ";");
    taken_.clear();
  }

 private:
  struct Taken {
    std::string name, sql;
  };
  Database& db_;
  std::vector<Taken> taken_;
  bool dayCounts_ = false, searchQueue_ = false;
};

// Which rows a date held before the import, read once per date and kept as
// hashes with their IDs, so that a day with a hundred entries is not read
// again for each row added to it; a matching hash is confirmed against its
// row before the row counts as already there. The rows the import adds are
// not matched: two equal events of one file are two entries.
//
// The rows, the events and their links are written many to a statement,
// under the IDs the engine would have given them one by one: the next above
// the largest ever given (the counter of AUTOINCREMENT) and above every ID
// stored. What waits is written by flush(), which must come before the
// items it points into go, and before anything reads those tables.
class ImportWriter {
 public:
  explicit ImportWriter(Database& db)
      : db_(db),
        same_(db,
              "SELECT 1 FROM スケジュール WHERE ID = ?1 AND 日付 = ?2 AND 開始時間 = ?3 "
              "AND 終了時間 = ?4 AND スケジュール = ?5 AND 備考 = ?6;"),
        ofDate_(db,
                "SELECT ID, 開始時間, 終了時間, スケジュール, 備考 FROM スケジュール WHERE 日付 = ?1;"),
        insert_(db, kImportRowSql),
        findEvent_(db,
                   "SELECT id, sequence, last_modified, component FROM hinoteku_events "
                   "WHERE uid = ?1;"),
        addEvent_(db,
                  "INSERT INTO hinoteku_events (uid, sequence, last_modified, component) "
                  "VALUES (?1, ?2, ?3, ?4);"),
        updateEvent_(db,
                     "UPDATE hinoteku_events SET sequence = ?2, last_modified = ?3, component = ?4 "
                     "WHERE id = ?1;"),
        unlink_(db, "DELETE FROM hinoteku_event_rows WHERE row_id = ?1;"),
        link_(db,
              "INSERT OR FAIL INTO hinoteku_event_rows (row_id, event, occurrence, override, "
              "sequence, last_modified, shape, superseded) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0);") {}

  // The stored row's ID when an equal row is there, else nothing.
  std::optional<std::int64_t> add(const DayRow& row, const EntryContent& content, LogWriter& log,
                                  ApplyResult& result) {
    // A book that held no row before the import has none to match.
    if (emptyBefore_) return insert(row, content, log, result);
    Stored& stored = storedOn(row.date);
    const std::size_t h = hashOf(row.start, row.end, content.text, content.notes);
    if (isStored(stored, h, row, content)) {
      ++result.alreadyThere;
      return std::nullopt;
    }
    return insert(row, content, log, result);
  }

  // The event of the UID with its version and components, made with those
  // given when the book does not know it.
  struct Event {
    std::int64_t id = 0;
    EventVersion version;
    std::string component;
  };
  // known: whether the book may hold the UID already; a UID found unknown
  // before the batch is added without looking. The strings must stay until
  // the next flush().
  Event event(const std::string& uid, const EventVersion& version, const std::string& component,
              bool known) {
    if (!known) return addEvent(uid, version, component);
    // No event that waits has this UID: each UID is made once.
    findEvent_.reset();
    findEvent_.bind(1, uid);
    if (findEvent_.step()) {
      Event e{findEvent_.integer(0), {findEvent_.integer(1), findEvent_.text(2)}, findEvent_.text(3)};
      findEvent_.reset();
      return e;
    }
    findEvent_.reset();
    return addEvent(uid, version, component);
  }

  void setEvent(std::int64_t id, const EventVersion& version, const std::string& component) {
    flushEvents();
    updateEvent_.reset();
    updateEvent_.bind(1, id).bind(2, version.sequence).bind(3, version.lastModified);
    updateEvent_.bind(4, component).run();
  }

  // item and row must stay until the next flush().
  void link(std::int64_t rowId, std::int64_t event, const ImportItem& item, const DayRow& row) {
    const std::int64_t shape = shapeOf(row, item.content);
    if (!staleLinks_) {
      links_.push_back({rowId, event, &item, shape});
      if (links_.size() == kLinksAtOnce) flushLinks();
      return;
    }
    // A link left by a deleted row of the same ID (a book whose IDs are
    // reused) goes first: the insert does not replace, which would ask for a
    // statement journal as above.
    unlink_.reset();
    unlink_.bind(1, rowId).run();
    link_.reset();
    link_.bind(1, rowId).bind(2, event).bind(3, item.occurrence);
    link_.bind(4, std::int64_t(item.override ? 1 : 0)).bind(5, item.event->sequence);
    link_.bind(6, item.event->lastModified).bind(7, shape).run();
  }

  // Adds the row without looking for an equal one. row and content must
  // stay until the next flush().
  std::int64_t insert(const DayRow& row, const EntryContent& content, LogWriter& log,
                      ApplyResult& result) {
    std::int64_t id = 0;
    if (nextRow_.next(id)) {
      rows_.push_back({id, &row, &content});
      if (rows_.size() == kRowsAtOnce) flushRows();
      added_.last = id;
    } else {
      // No ID is left to count on: the engine chooses, or says none is left.
      flushRows();
      insert_.reset();
      bindRow(insert_, row, content);
      runInsert(db_, insert_);
      id = db_.lastInsertId();
      added_.others.push_back(id);
    }
    log.added(id, row, content);
    ++result.added;
    ++perDate_[row.date];
    return id;
  }

  // How many rows were added on each date.
  const std::unordered_map<std::string, std::int64_t>& perDate() const { return perDate_; }

  // The first ID of the events the import makes, 0 where it is not known.
  std::int64_t firstNewEvent() const { return firstNewEvent_; }

  // The rows added so far.
  const InsertTriggers::AddedRows& added() const { return added_; }

  // Writes what waits.
  void flush() {
    flushRows();
    flushEvents();
    flushLinks();
  }

  // Writes the events that wait, for a read of hinoteku_events. OR FAIL as
  // the rows (kImportRowSql): UIDs come in no order, so a statement that
  // kept a journal would copy and encrypt a page of the UIDs' index for
  // nearly every event.
  void flushEvents() {
    if (events_.empty()) return;
    Statement& add = many(addEvents_, lastEvents_, events_.size(), kEventsAtOnce,
                          "INSERT OR FAIL INTO hinoteku_events (id, uid, sequence, last_modified, "
                          "component) VALUES ",
                          5, "");
    int at = 1;
    for (const PendingEvent& e : events_) {
      add.bind(at, e.id).bindUntilStep(at + 1, *e.uid).bind(at + 2, e.version.sequence);
      add.bindUntilStep(at + 3, e.version.lastModified).bindUntilStep(at + 4, *e.component);
      at += 5;
    }
    add.run();
    events_.clear();
  }

 private:
  // The IDs the engine gives a table's new rows, counted on from the
  // largest ever given and the largest stored; none once the largest ID is
  // reached, where the engine draws one at random or finds none.
  class NextIds {
   public:
    NextIds(Database& db, const char* table, const char* column) {
      Statement s(db, std::string("SELECT max(coalesce((SELECT max(") + column + ") FROM " + table +
                          "), 0), coalesce((SELECT seq FROM sqlite_sequence WHERE name = '" + table +
                          "'), 0));");
      if (s.step()) {
        const std::int64_t top = s.integer(0);
        if (top >= 0 && top < std::numeric_limits<std::int64_t>::max()) next_ = top + 1;
      }
    }
    // The next ID, or 0 where none can be counted on.
    std::int64_t peek() const { return next_; }
    bool next(std::int64_t& id) {
      if (next_ == 0) return false;
      id = next_;
      next_ = id == std::numeric_limits<std::int64_t>::max() ? 0 : id + 1;
      return true;
    }

   private:
    std::int64_t next_ = 0;
  };

  Event addEvent(const std::string& uid, const EventVersion& version, const std::string& component) {
    std::int64_t id = 0;
    if (nextEvent_.next(id)) {
      events_.push_back({id, &uid, version, &component});
      if (events_.size() == kEventsAtOnce) flushEvents();
      return {id, version, component};
    }
    flushEvents();
    addEvent_.reset();
    addEvent_.bind(1, uid).bind(2, version.sequence).bind(3, version.lastModified);
    addEvent_.bind(4, component).run();
    return {db_.lastInsertId(), version, component};
  }

  void flushRows() {
    if (rows_.empty()) return;
    Statement& add = many(addRows_, lastRows_, rows_.size(), kRowsAtOnce,
                          "INSERT OR FAIL INTO スケジュール (ID, 日付, 開始時間, 終了時間, スケジュール, "
                          "備考, フラグ) VALUES ",
                          7, "");
    int at = 1;
    for (const PendingRow& r : rows_) {
      add.bind(at, r.id).bindUntilStep(at + 1, r.row->date).bindUntilStep(at + 2, r.row->start);
      add.bindUntilStep(at + 3, r.row->end).bindUntilStep(at + 4, r.content->text);
      add.bindUntilStep(at + 5, r.content->notes).bindUntilStep(at + 6, r.content->flag);
      at += 7;
    }
    runInsert(db_, add);
    rows_.clear();
  }

  void flushLinks() {
    if (links_.empty()) return;
    Statement& add = many(addLinks_, lastLinks_, links_.size(), kLinksAtOnce,
                          "INSERT OR FAIL INTO hinoteku_event_rows (row_id, event, occurrence, override, "
                          "sequence, last_modified, shape, superseded) VALUES ",
                          7, ", 0");
    int at = 1;
    for (const PendingLink& l : links_) {
      add.bind(at, l.rowId).bind(at + 1, l.event).bindUntilStep(at + 2, l.item->occurrence);
      add.bind(at + 3, std::int64_t(l.item->override ? 1 : 0)).bind(at + 4, l.item->event->sequence);
      add.bindUntilStep(at + 5, l.item->event->lastModified).bind(at + 6, l.shape);
      at += 7;
    }
    add.run();
    links_.clear();
  }

  // A statement that inserts n rows of `values` parameters each (then
  // `tail` as it is): the full one is kept, a shorter one made for the
  // last of an import.
  Statement& many(std::optional<Statement>& full, std::optional<Statement>& last, std::size_t n,
                  std::size_t atOnce, const char* head, int values, const char* tail) {
    std::optional<Statement>& s = n == atOnce ? full : last;
    if (n != atOnce || !s) {
      std::string sql = head;
      int at = 1;
      for (std::size_t i = 0; i < n; ++i) {
        sql += i == 0 ? "(" : ", (";
        for (int k = 0; k < values; ++k) sql += (k == 0 ? "?" : ", ?") + std::to_string(at++);
        sql += tail;
        sql += ")";
      }
      s.reset();
      s.emplace(db_, sql + ";");
    } else {
      s->reset();
    }
    return *s;
  }

  static std::size_t hashOf(const std::string& start, const std::string& end,
                            const std::string& text, const std::string& notes) {
    std::string key;
    key.reserve(start.size() + end.size() + text.size() + notes.size() + 3);
    key.append(start).append(1, '\x1f').append(end).append(1, '\x1f');
    key.append(text).append(1, '\x1f').append(notes);
    return std::hash<std::string>{}(key);
  }

  using Stored = std::unordered_multimap<std::size_t, std::int64_t>;

  Stored& storedOn(const std::string& date) {
    auto [it, isNew] = byDate_.try_emplace(date);
    if (isNew) {
      ofDate_.reset();
      ofDate_.bind(1, date);
      while (ofDate_.step()) {
        // Rows of this import, written already, are not matched either.
        if (firstNewRow_ != 0 && ofDate_.integer(0) >= firstNewRow_) continue;
        it->second.emplace(hashOf(ofDate_.text(1), ofDate_.text(2), ofDate_.text(3), ofDate_.text(4)),
                           ofDate_.integer(0));
      }
    }
    return it->second;
  }

  bool isStored(const Stored& stored, std::size_t h, const DayRow& row, const EntryContent& content) {
    const auto [first, last] = stored.equal_range(h);
    for (auto it = first; it != last; ++it) {
      same_.reset();
      same_.bind(1, it->second).bind(2, row.date).bind(3, row.start).bind(4, row.end);
      same_.bind(5, content.text).bind(6, content.notes);
      if (same_.step()) return true;
    }
    return false;
  }

  // Whether a new row's ID may find a link left by a deleted row. New IDs
  // come above every ID stored (by one, or above the counter's), so only a
  // link above them all can be in the way, or any link once the largest ID
  // is taken and the engine draws IDs at random.
  static bool staleLinksPossible(Database& db) {
    Statement top(db, "SELECT max(ID) FROM スケジュール;");
    const std::int64_t max = top.step() && !top.isNull(0) ? top.integer(0) : 0;
    if (max == std::numeric_limits<std::int64_t>::max()) return true;
    Statement above(db, "SELECT 1 FROM hinoteku_event_rows WHERE row_id > ?1 LIMIT 1;");
    above.bind(1, max);
    return above.step();
  }

  static bool noRows(Database& db) {
    Statement any(db, "SELECT NOT EXISTS (SELECT 1 FROM スケジュール);");
    return any.step() && any.integer(0) != 0;
  }

  // Rows of each kind written in one statement, within the engine's 999
  // parameters.
  static constexpr std::size_t kRowsAtOnce = 142, kEventsAtOnce = 199, kLinksAtOnce = 142;
  struct PendingRow {
    std::int64_t id;
    const DayRow* row;
    const EntryContent* content;
  };
  struct PendingEvent {
    std::int64_t id;
    const std::string* uid;
    EventVersion version;
    const std::string* component;
  };
  struct PendingLink {
    std::int64_t rowId, event;
    const ImportItem* item;
    std::int64_t shape;
  };

  Database& db_;
  bool emptyBefore_ = noRows(db_);
  bool staleLinks_ = staleLinksPossible(db_);
  NextIds nextRow_{db_, "スケジュール", "ID"};
  // The first ID of the import's rows, 0 where it is not known.
  std::int64_t firstNewRow_ = nextRow_.peek();
  NextIds nextEvent_{db_, "hinoteku_events", "id"};
  std::int64_t firstNewEvent_ = nextEvent_.peek();
  // The counted IDs run on from the first: none yet.
  InsertTriggers::AddedRows added_{firstNewRow_, firstNewRow_ - 1, {}};
  Statement same_, ofDate_, insert_, findEvent_, addEvent_, updateEvent_, unlink_, link_;
  std::optional<Statement> addRows_, lastRows_, addEvents_, lastEvents_, addLinks_, lastLinks_;
  std::vector<PendingRow> rows_;
  std::vector<PendingEvent> events_;
  std::vector<PendingLink> links_;
  std::unordered_map<std::string, Stored> byDate_;
  std::unordered_map<std::string, std::int64_t> perDate_;
};

}  // namespace

namespace {

// What the book holds of the items' UIDs that decided asks for, read from
// the links whose rows still exist.
std::map<std::string, StoredEvent> storedEventsOf(Database& db, const std::vector<ImportItem>& items,
                                                  ImportDecisions& decided, bool& anyEvents) {
  std::map<std::string, StoredEvent> stored;
  if (!anyEvents) return stored;
  Statement find(db, "SELECT id FROM hinoteku_events WHERE uid = ?1;");
  Statement links(db,
                  "SELECT r.occurrence, r.override, r.sequence, r.last_modified FROM "
                  "hinoteku_event_rows r JOIN スケジュール s ON s.ID = r.row_id WHERE r.event = ?1;");
  std::set<std::string> asked;
  for (const ImportItem& item : items) {
    if (!item.event || !decided.needsStored(item.event->uid)) continue;
    if (!asked.insert(item.event->uid).second) continue;
    find.reset();
    find.bind(1, item.event->uid);
    if (!find.step()) continue;
    StoredEvent e;
    e.id = find.integer(0);
    find.reset();
    links.reset();
    links.bind(1, e.id);
    while (links.step()) {
      const EventVersion v{links.integer(2), links.text(3)};
      const bool override = links.integer(1) != 0;
      if (!override && (!e.series || v > *e.series)) e.series = v;
      auto [it, isNew] = e.occurrences.try_emplace(links.text(0), StoredEvent::Occurrence{v, override});
      // An occurrence's change wins over the series' own rows of it.
      if (!isNew && override && (!it->second.override || v > it->second.version)) {
        it->second = {v, override};
      }
    }
    stored.emplace(item.event->uid, std::move(e));
  }
  return stored;
}

}  // namespace

ApplyResult Book::applyImport(const ImportBatch& c) {
  ApplyResult result;
  // An import writes the rows, their log, their index and their events'
  // links in one transaction: with the connection's usual cache, pages of
  // the indexes it writes out of order (the dates, the UIDs) go out to the
  // log and are read back (and decrypted) again and again. A larger cache
  // is taken for the import alone, large enough for those pages and no
  // larger: pages the import has done with go out to the log as it goes, so
  // that its memory does not grow with the file. (One that held every page
  // until the commit took twice an export's memory at 100,000 events and
  // was no faster.)
  struct LargerCache {
    Database& db;
    explicit LargerCache(Database& d) : db(d) { db.exec("PRAGMA cache_size = -16384;"); }
    ~LargerCache() {
      try {
        db.exec("PRAGMA cache_size = -8192;");
      } catch (const DbError&) {
        // The cache stays larger until the connection closes.
      }
    }
  } cache(*db_);
  Transaction tx(*db_);
  // Before any statement of the import is made: the engine makes them again
  // after a change of the schema.
  InsertTriggers triggers(*db_);
  LogWriter log(*db_, "import");
  bool removed = false;
  {
    // A book that knows no event yet needs no look for one.
    bool anyEvents = false;
    {
      Statement any(*db_, "SELECT 1 FROM hinoteku_events LIMIT 1;");
      anyEvents = any.step();
    }
    ImportDecisions decided;
    ImportWriter writer(*db_);
    // A UID the import forgot: the event it made for it, with whether a row
    // of the series is linked. Everything the import wrote is in the book by
    // then (forgetNew() comes after the part is written).
    Statement written(*db_,
                      "SELECT e.id, EXISTS (SELECT 1 FROM hinoteku_event_rows r WHERE r.event = e.id "
                      "AND r.override = 0) FROM hinoteku_events e WHERE e.uid = ?1 AND e.id >= ?2;");
    decided.setRecall([&](std::string_view uid) -> std::optional<ImportDecisions::Written> {
      written.reset();
      written.bind(1, uid).bind(2, writer.firstNewEvent());
      std::optional<ImportDecisions::Written> w;
      if (written.step()) w = ImportDecisions::Written{written.integer(0), written.integer(1) != 0};
      written.reset();
      return w;
    });
    Statement rowsOf(*db_,
                     "SELECT r.row_id, r.occurrence FROM hinoteku_event_rows r "
                     "JOIN スケジュール s ON s.ID = r.row_id WHERE r.event = ?1;");
    Statement remove(*db_, kDeleteRowSql);
    Statement supersede(*db_, "UPDATE hinoteku_event_rows SET superseded = 1 WHERE row_id = ?1;");
    std::set<std::string> updated;
    // The components of each event, from whichever of its items they came on.
    std::unordered_map<std::string, std::string> components;
    // Events whose components are changes of occurrences alone (the file
    // holds no series of them): an event the book knows keeps its own.
    std::set<std::string> changesOnly;
    static const std::string kNone;
    const auto componentOf = [&](const std::string& uid) -> const std::string& {
      const auto it = components.find(uid);
      return it == components.end() ? kNone : it->second;
    };

    // What the events the import updates were before it, by their ID, read
    // when the import first touches each.
    std::map<std::int64_t, ImportWriter::Event> before;
    Statement eventNow(*db_, "SELECT sequence, last_modified, component FROM hinoteku_events WHERE id = ?1;");
    const auto readEvent = [&](std::int64_t id) {
      writer.flushEvents();
      eventNow.reset();
      eventNow.bind(1, id);
      ImportWriter::Event e{id, {}, {}};
      if (eventNow.step()) e = {id, {eventNow.integer(0), eventNow.text(1)}, eventNow.text(2)};
      eventNow.reset();
      return e;
    };
    const auto remember = [&](std::int64_t id) {
      if (!before.contains(id)) before.emplace(id, readEvent(id));
    };

    // The record of the event whose rows were written last, as the book
    // holds it: the items of a series come one after another. Another
    // event's is read again from the book by its ID, so that the import
    // keeps only a few bytes for each UID it met.
    std::string currentUid;
    ImportWriter::Event current;
    const auto recordOf = [&](const ImportItem& item, ImportDecisions::Met& met) -> ImportWriter::Event& {
      const std::string& uid = item.event->uid;
      if (met.hasEvent && uid == currentUid) return current;
      if (met.hasEvent) {
        current = readEvent(met.event);
      } else {
        current = writer.event(uid, item.event->version(), componentOf(uid), anyEvents);
        met.event = current.id;
        met.hasEvent = true;
      }
      currentUid = uid;
      return current;
    };

    const auto write = [&](const std::vector<ImportItem>& items) {
      for (const ImportItem& item : items) {
        if (item.event && !item.event->component.empty()) {
          if (components.try_emplace(item.event->uid, item.event->component).second && item.override) {
            changesOnly.insert(item.event->uid);
          }
        }
      }
      const std::map<std::string, StoredEvent> stored =
          storedEventsOf(*db_, items, decided, anyEvents);
      const ImportPlan plan = planImport(items, stored, decided);
      // The rows that a later version replaces go first, logged, so that an
      // undo brings them back; their links stay, marked as superseded.
      for (const auto& [uid, e] : stored) {
        const bool all = plan.replaced.contains(uid);
        std::vector<std::int64_t> gone;
        rowsOf.reset();
        rowsOf.bind(1, e.id);
        while (rowsOf.step()) {
          if (all || plan.replacedOccurrences.contains({uid, rowsOf.text(1)})) {
            gone.push_back(rowsOf.integer(0));
          }
        }
        if (gone.empty()) continue;
        updated.insert(uid);
        remember(e.id);
        for (const std::int64_t id : gone) {
          const Side before = schedule::entryById(*db_, id);
          remove.reset();
          remove.bind(1, id).run();
          log.entry(id, before, std::nullopt);
          supersede.reset();
          supersede.bind(1, id).run();
          removed = true;
        }
      }
      for (std::size_t i = 0; i < items.size(); ++i) {
        const ImportItem& item = items[i];
        if (plan.items[i] == ImportPlan::Action::Keep) {
          result.alreadyThere += std::int64_t(item.rows.size());
          continue;
        }
        // Every UID of the part was met by planImport().
        ImportDecisions::Met* met = item.event ? decided.find(item.event->uid) : nullptr;
        // A known event's rows are its own, whatever else the book holds.
        const bool known = met != nullptr && met->series != ImportDecisions::Series::New;
        ImportWriter::Event* record = nullptr;
        for (const DayRow& row : item.rows) {
          const std::optional<std::int64_t> id =
              known ? writer.insert(row, item.content, log, result)
                    : writer.add(row, item.content, log, result);
          if (!id || met == nullptr) continue;
          if (record == nullptr) record = &recordOf(item, *met);
          writer.link(*id, record->id, item, row);
        }
        if (record == nullptr) continue;
        // The series' version (an occurrence's change gives its own only to
        // an event the book did not know), and the first components given.
        ImportWriter::Event next = *record;
        if (!met->seriesWritten && (!item.override || !known)) {
          next.version = item.event->version();
          met->seriesWritten = !item.override;
        }
        if (!met->componentWritten) {
          if (!known || !changesOnly.contains(item.event->uid)) next.component = componentOf(item.event->uid);
          met->componentWritten = true;
        }
        if (next.version != record->version || next.component != record->component) {
          if (known) remember(next.id);
          writer.setEvent(next.id, next.version, next.component);
          *record = std::move(next);
        }
      }
      // The log in the order the rows were written, part by part.
      writer.flush();
      log.flush();
      decided.forgetNew(c.uidsKept, writer.firstNewEvent());
    };
    write(c.items);
    if (c.more) {
      std::vector<ImportItem> batch;
      while (c.more(batch)) write(batch);
    }
    result.updatedEvents = std::int64_t(updated.size());
    Statement record(*db_,
                     "INSERT INTO hinoteku_change_events (change, event, b_sequence, b_last_modified, "
                     "b_component, a_sequence, a_last_modified, a_component) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8);");
    for (const auto& [id, b] : before) {
      const ImportWriter::Event a = readEvent(id);
      record.reset();
      record.bind(1, log.id()).bind(2, id).bind(3, b.version.sequence).bind(4, b.version.lastModified);
      record.bind(5, b.component).bind(6, a.version.sequence).bind(7, a.version.lastModified);
      record.bind(8, a.component).run();
    }
    triggers.finish(writer.added(), writer.perDate());
  }
  if (result.added == 0 && !removed) {
    // Nothing new: the log's row goes with the transaction.
    result.status = ApplyResult::Status::Unchanged;
    return result;
  }
  return committed(tx, log, ownChanges_, std::move(result));
}

RevertResult Book::revert(ChangeId change) { return swing(change, false); }

RevertResult Book::reapply(ChangeId change) { return swing(change, true); }

RevertResult Book::swing(ChangeId change, bool forward) {
  RevertResult result;
  Transaction tx(*db_);
  {
    Statement head(*db_, "SELECT undone, kind FROM hinoteku_changes WHERE id = ?1;");
    head.bind(1, change);
    if (!head.step()) return result;
    const bool undone = head.integer(0) != 0;
    const std::string kind = head.text(1);
    // Undo and redo records are history, not commands of their own.
    if (kind == "undo" || kind == "redo" || undone != forward) return result;
  }
  // What the book must hold now for the step to go ahead, and what it then gets.
  struct EntryStep {
    std::int64_t id;
    Side now, then;
  };
  struct SettingStep {
    std::string key;
    std::optional<std::string> now, then;
  };
  std::vector<EntryStep> entries;
  {
    Statement rows(*db_,
                   "SELECT row_id, b_exists, b_date, b_start, b_end, b_text, b_notes, b_flag, "
                   "a_exists, a_date, a_start, a_end, a_text, a_notes, a_flag "
                   "FROM hinoteku_change_entries WHERE change = ?1 ORDER BY rowid;");
    rows.bind(1, change);
    while (rows.step()) {
      const std::int64_t id = rows.integer(0);
      Side before = readSide(rows, 1, id), after = readSide(rows, 8, id);
      if (forward) entries.push_back({id, std::move(before), std::move(after)});
      else entries.push_back({id, std::move(after), std::move(before)});
    }
  }
  std::vector<SettingStep> settingSteps;
  {
    Statement rows(*db_,
                   "SELECT key, before, after FROM hinoteku_change_settings WHERE change = ?1 "
                   "ORDER BY rowid;");
    rows.bind(1, change);
    while (rows.step()) {
      std::optional<std::string> before, after;
      if (!rows.isNull(1)) before = rows.text(1);
      if (!rows.isNull(2)) after = rows.text(2);
      if (forward) settingSteps.push_back({rows.text(0), std::move(before), std::move(after)});
      else settingSteps.push_back({rows.text(0), std::move(after), std::move(before)});
    }
  }
  for (const EntryStep& s : entries) {
    if (!sameSide(schedule::entryById(*db_, s.id), s.now)) {
      result.status = RevertResult::Status::ChangedSince;
      return result;
    }
  }
  for (const SettingStep& s : settingSteps) {
    if (settings::lookup(*db_, s.key) != s.now) {
      result.status = RevertResult::Status::ChangedSince;
      return result;
    }
  }
  LogWriter log(*db_, forward ? "redo" : "undo", change);
  {
    Statement update(*db_, kUpdateRowSql), insert(*db_, kInsertRowWithIdSql),
        remove(*db_, kDeleteRowSql);
    // Backwards on undo, so that rows go back in the order opposite to their coming.
    auto step = [&](const EntryStep& s) {
      if (s.then && s.now) {
        update.reset();
        bindStored(update, *s.then);
        update.bind(7, s.id).run();
      } else if (s.then) {
        insert.reset();
        bindStored(insert, *s.then);
        insert.bind(7, s.id).run();
      } else {
        remove.reset();
        remove.bind(1, s.id).run();
      }
      log.entry(s.id, s.now, s.then);
    };
    if (forward) std::for_each(entries.begin(), entries.end(), step);
    else std::for_each(entries.rbegin(), entries.rend(), step);
  }
  for (const SettingStep& s : settingSteps) {
    writeSetting(*db_, s.key, s.then);
    log.setting(s.key, s.now, s.then);
  }
  {
    // The events the change updated get their identity back as it was on
    // that side, and of their rows those that are there count as theirs.
    std::set<std::int64_t> events;
    Statement changed(*db_,
                      "SELECT event, b_sequence, b_last_modified, b_component, a_sequence, "
                      "a_last_modified, a_component FROM hinoteku_change_events WHERE change = ?1;");
    Statement restore(*db_,
                      "UPDATE hinoteku_events SET sequence = ?2, last_modified = ?3, component = ?4 "
                      "WHERE id = ?1;");
    changed.bind(1, change);
    while (changed.step()) {
      const int side = forward ? 4 : 1;
      restore.reset();
      restore.bind(1, changed.integer(0)).bind(2, changed.integer(side));
      restore.bind(3, changed.text(side + 1)).bind(4, changed.text(side + 2)).run();
      events.insert(changed.integer(0));
    }
    if (!events.empty()) {
      Statement linkOf(*db_, "SELECT event FROM hinoteku_event_rows WHERE row_id = ?1;");
      Statement count(*db_, "UPDATE hinoteku_event_rows SET superseded = ?2 WHERE row_id = ?1;");
      for (const EntryStep& s : entries) {
        linkOf.reset();
        linkOf.bind(1, s.id);
        if (!linkOf.step() || !events.contains(linkOf.integer(0))) continue;
        count.reset();
        count.bind(1, s.id).bind(2, std::int64_t(s.then ? 0 : 1)).run();
      }
    }
  }
  Statement mark(*db_, "UPDATE hinoteku_changes SET undone = ?2 WHERE id = ?1;");
  mark.bind(1, change).bind(2, std::int64_t(forward ? 0 : 1)).run();
  tx.commit();
  ownChanges_.insert(log.id());
  result.status = RevertResult::Status::Done;
  result.touched = log.touched();
  emit changed(result.touched);
  return result;
}

void Book::adoptChange(const BookChange& change) {
  if (change.applied == 0) return;
  ownChanges_.insert(change.applied);
  BookChange own = change;
  own.external = false;
  emit changed(own);
}

void Book::watchOtherWriters(int intervalMs) {
  if (poll_ == nullptr) {
    // Start from what the file holds now: what came before is not news.
    dataVersion_ = pragmaDataVersion();
    lastSeen_ = lastChange();
    poll_ = new QTimer(this);
    connect(poll_, &QTimer::timeout, this, &Book::checkOtherWriters);
  }
  poll_->start(intervalMs);
}

std::int64_t Book::pragmaDataVersion() {
  Statement stmt(*db_, "PRAGMA data_version;");
  return stmt.step() ? stmt.integer(0) : 0;
}

ChangeId Book::lastChange() {
  Statement stmt(*db_, "SELECT max(id) FROM hinoteku_changes;");
  return stmt.step() ? stmt.integer(0) : 0;
}

void Book::checkOtherWriters() {
  if (poll_ == nullptr) {
    dataVersion_ = pragmaDataVersion();
    lastSeen_ = lastChange();
    return;
  }
  BookChange change;
  try {
    const std::int64_t version = pragmaDataVersion();
    if (version == dataVersion_) return;
    dataVersion_ = version;
    std::set<std::string> dates;
    bool logged = false;
    ChangeId last = lastSeen_;
    // Two statements for all the changes since the last look, not two for
    // each: a sync writes hundreds between two looks, and the window waits
    // for this one.
    Statement entries(*db_,
                      "SELECT c.id, e.b_date, e.a_date, e.b_exists, e.a_exists FROM hinoteku_changes c "
                      "LEFT JOIN hinoteku_change_entries e ON e.change = c.id WHERE c.id > ?1;");
    entries.bind(1, lastSeen_);
    while (entries.step()) {
      const ChangeId id = entries.integer(0);
      last = std::max(last, id);
      if (ownChanges_.contains(id)) continue;
      logged = true;
      if (entries.integer(3) != 0) dates.insert(entries.text(1));
      if (entries.integer(4) != 0) dates.insert(entries.text(2));
    }
    Statement keys(*db_,
                   "SELECT change FROM hinoteku_change_settings WHERE change > ?1 AND change <= ?2 "
                   "AND substr(key, 1, 4) = 'chcl';");
    keys.bind(1, lastSeen_).bind(2, last);
    while (keys.step()) {
      if (!ownChanges_.contains(keys.integer(0))) change.colours = true;
    }
    lastSeen_ = last;
    std::erase_if(ownChanges_, [last](ChangeId id) { return id <= last; });
    change.dates.assign(dates.begin(), dates.end());
    // A write the log does not tell of (a settings key, or a program that
    // keeps no log): anything may have changed.
    if (!logged) change.everything = true;
    change.external = true;
  } catch (const DbError&) {
    // The next poll tries again; a damaged file is told by the window that reads it.
    return;
  }
  emit changed(change);
}

std::vector<SearchHit> Book::search(const std::string& words, std::size_t limit) {
  return searchEntries(*db_, words, limit);
}

}  // namespace hinoteku

namespace hinoteku {

ApplyResult Book::applySync(const SyncWrite& w) {
  ApplyResult result;
  Transaction tx(*db_);
  auto eventId = [&](const std::string& uid) -> std::optional<std::int64_t> {
    Statement find(*db_, "SELECT id FROM hinoteku_events WHERE uid = ?1;");
    find.bind(1, uid);
    if (find.step()) return find.integer(0);
    return std::nullopt;
  };
  // The rows the book holds now of the event the sync saw: an event's own
  // rows, or the seen rows that still belong to no event.
  auto rowsNow = [&](const SyncEventRows& seen) {
    std::vector<StoredEntry> out;
    if (auto id = eventId(seen.uid)) {
      Statement rows(*db_,
                     "SELECT s.ID, s.日付, s.開始時間, s.終了時間, s.スケジュール, s.備考, s.フラグ "
                     "FROM hinoteku_event_rows r JOIN スケジュール s ON s.ID = r.row_id "
                     "WHERE r.event = ?1 AND r.superseded = 0;");
      rows.bind(1, *id);
      while (rows.step()) {
        StoredEntry& e = out.emplace_back(schedule::readEntry(rows, 1));
        e.id = rows.integer(0);
      }
      return out;
    }
    Statement row(*db_,
                  "SELECT ID, 日付, 開始時間, 終了時間, スケジュール, 備考, フラグ FROM スケジュール "
                  "WHERE ID = ?1 AND ID NOT IN "
                  "(SELECT row_id FROM hinoteku_event_rows WHERE superseded = 0);");
    for (const StoredEntry& r : seen.rows) {
      row.reset();
      row.bind(1, r.id);
      if (!row.step()) continue;
      StoredEntry& e = out.emplace_back(schedule::readEntry(row, 1));
      e.id = r.id;
    }
    return out;
  };
  auto sameRows = [](std::vector<StoredEntry> a, std::vector<StoredEntry> b) {
    if (a.size() != b.size()) return false;
    const auto byId = [](const StoredEntry& x, const StoredEntry& y) { return x.id < y.id; };
    std::sort(a.begin(), a.end(), byId);
    std::sort(b.begin(), b.end(), byId);
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i].id != b[i].id || !sameRow(a[i], b[i])) return false;
    }
    return true;
  };
  if (w.expected && !sameRows(rowsNow(*w.expected), w.expected->rows)) {
    result.status = ApplyResult::Status::ChangedSince;
    return result;
  }
  LogWriter log(*db_, "sync");
  auto ensureEvent = [&]() {
    if (auto id = eventId(w.uid)) {
      if (!w.component.empty()) {
        Statement up(*db_, "UPDATE hinoteku_events SET component = ?2 WHERE id = ?1;");
        up.bind(1, *id).bind(2, w.component).run();
      }
      return *id;
    }
    Statement add(*db_, "INSERT INTO hinoteku_events (uid, component) VALUES (?1, ?2);");
    add.bind(1, w.uid).bind(2, w.component).run();
    return db_->lastInsertId();
  };
  auto removeRowsOf = [&](std::int64_t event) {
    std::vector<std::int64_t> ids;
    {
      Statement rows(*db_, "SELECT row_id FROM hinoteku_event_rows WHERE event = ?1;");
      rows.bind(1, event);
      while (rows.step()) ids.push_back(rows.integer(0));
    }
    Statement remove(*db_, kDeleteRowSql);
    for (std::int64_t id : ids) {
      const Side before = schedule::entryById(*db_, id);
      if (!before) continue;
      remove.reset();
      remove.bind(1, id).run();
      log.entry(id, before, std::nullopt);
    }
  };
  auto insertRows = [&](const std::vector<SyncRow>& rows) {
    std::vector<std::int64_t> ids;
    Statement insert(*db_, kInsertRowSql);
    for (const SyncRow& r : rows) {
      const EntryContent content{r.text, r.notes, r.flag};
      insert.reset();
      bindRow(insert, r.day, content);
      runInsert(*db_, insert);
      const std::int64_t id = db_->lastInsertId();
      log.entry(id, std::nullopt, storedOf(id, r.day, content));
      ids.push_back(id);
    }
    return ids;
  };
  // A row bound to the event it is linked to already keeps what its link
  // says of it (its occurrence of a series, its shape).
  Statement rebind(*db_,
                   "UPDATE hinoteku_event_rows SET "
                   "occurrence = CASE WHEN event = ?2 THEN occurrence ELSE '' END, "
                   "override = CASE WHEN event = ?2 THEN override ELSE 0 END, "
                   "shape = CASE WHEN event = ?2 THEN shape ELSE NULL END, "
                   "event = ?2, superseded = 0 WHERE row_id = ?1;");
  Statement bindNew(*db_, "INSERT OR IGNORE INTO hinoteku_event_rows (row_id, event) VALUES (?1, ?2);");
  const auto linkTo = [&](std::int64_t id, std::int64_t event) {
    rebind.reset();
    rebind.bind(1, id).bind(2, event).run();
    bindNew.reset();
    bindNew.bind(1, id).bind(2, event).run();
  };
  // A row the server's version wrote: its occurrence and its shape, so that
  // the event goes out again as its components while the row is as they say.
  Statement link(*db_,
                 "INSERT OR REPLACE INTO hinoteku_event_rows (row_id, event, occurrence, override, "
                 "shape, superseded) VALUES (?1, ?2, ?3, ?4, ?5, 0);");
  for (const std::string& uid : w.dropEvents) {
    if (auto id = eventId(uid)) {
      Statement unbind(*db_, "DELETE FROM hinoteku_event_rows WHERE event = ?1;");
      unbind.bind(1, *id).run();
      Statement drop(*db_, "DELETE FROM hinoteku_events WHERE id = ?1;");
      drop.bind(1, *id).run();
    }
  }
  if (w.forgetEvent) {
    if (auto id = eventId(w.uid)) {
      removeRowsOf(*id);
      Statement unbind(*db_, "DELETE FROM hinoteku_event_rows WHERE event = ?1;");
      unbind.bind(1, *id).run();
      Statement drop(*db_, "DELETE FROM hinoteku_events WHERE id = ?1;");
      drop.bind(1, *id).run();
    }
  } else if (w.rows || !w.bindRows.empty() || !w.component.empty() || w.sentAsSeries) {
    const std::int64_t event = ensureEvent();
    // Bound first, so that rows replaced below include them.
    for (std::int64_t id : w.bindRows) linkTo(id, event);
    if (w.rows) {
      removeRowsOf(event);
      Statement unbind(*db_, "DELETE FROM hinoteku_event_rows WHERE event = ?1;");
      unbind.bind(1, event).run();
      const std::vector<std::int64_t> ids = insertRows(*w.rows);
      for (std::size_t i = 0; i < ids.size(); ++i) {
        const SyncRow& r = (*w.rows)[i];
        link.reset();
        link.bind(1, ids[i]).bind(2, event).bind(3, r.occurrence);
        link.bind(4, std::int64_t(r.override ? 1 : 0));
        link.bind(5, shapeOf(r.day, {r.text, r.notes, r.flag})).run();
      }
    }
    if (w.sentAsSeries) {
      // The rows are what went up: each link records its row as it is now.
      Statement rows(*db_,
                     "SELECT r.row_id, r.occurrence, s.日付, s.開始時間, s.終了時間, s.スケジュール, "
                     "s.備考, s.フラグ FROM hinoteku_event_rows r JOIN スケジュール s ON s.ID = r.row_id "
                     "WHERE r.event = ?1 AND r.superseded = 0;");
      Statement shape(*db_,
                      "UPDATE hinoteku_event_rows SET shape = ?2, override = override OR ?3 "
                      "WHERE row_id = ?1;");
      rows.bind(1, event);
      while (rows.step()) {
        const StoredEntry e = schedule::readEntry(rows, 2);
        shape.reset();
        shape.bind(1, rows.integer(0)).bind(2, shapeOf({e.date, e.start, e.end}, {e.text, e.notes, e.flag}));
        shape.bind(3, std::int64_t(w.sentAsSeries->contains(rows.text(1)) ? 1 : 0)).run();
      }
    }
  }
  insertRows(w.copies);
  if (w.unlink) {
    Statement unlink(*db_, "DELETE FROM hinoteku_sync_links WHERE href = ?1;");
    unlink.bind(1, *w.unlink).run();
  }
  if (w.link) {
    Statement link(*db_,
                   "INSERT OR REPLACE INTO hinoteku_sync_links (href, uid, etag, content_hash, "
                   "pending_hash) VALUES (?1, ?2, ?3, ?4, ?5);");
    link.bind(1, w.link->href).bind(2, w.link->uid).bind(3, w.link->etag);
    link.bind(4, w.link->contentHash).bind(5, w.link->pendingHash).run();
  }
  // No row changed: the change log gets no entry of it.
  result = committedOutsideUndo(*db_, tx, log, ownChanges_, !log.touched().dates.empty(), std::move(result));
  if (result.status == ApplyResult::Status::Applied) emit changed(result.touched);
  return result;
}

namespace {

// The book's horizon of repeating events: the last year stored, in パラム.
const char* const kHorizonKey = "icalhorizon";

}  // namespace

std::optional<int> Book::seriesHorizon() {
  const std::optional<std::string> v = settings::lookup(*db_, kHorizonKey);
  if (!v || v->size() != 4 || v->find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoi(*v);
}

void Book::storeSeriesHorizon(int year) { storeSettings({{kHorizonKey, std::to_string(year)}}); }

std::optional<std::string> Book::lastSeriesDate() {
  Statement s(*db_,
              "SELECT max(s.日付) FROM hinoteku_events e JOIN hinoteku_event_rows r ON r.event = e.id "
              "JOIN スケジュール s ON s.ID = r.row_id "
              "WHERE e.component != '' AND r.superseded = 0 AND r.override = 0;");
  if (!s.step() || s.isNull(0)) return std::nullopt;
  return s.text(0);
}

std::vector<std::pair<std::string, std::string>> Book::seriesComponents() {
  std::vector<std::pair<std::string, std::string>> out;
  Statement s(*db_, "SELECT uid, component FROM hinoteku_events WHERE component != '' ORDER BY id;");
  while (s.step()) out.emplace_back(s.text(0), s.text(1));
  return out;
}

ApplyResult Book::extendSeries(int from, int to, const std::vector<SeriesOccurrences>& events) {
  ApplyResult result;
  Transaction tx(*db_);
  // Another copy of the program carried them further meanwhile.
  if (seriesHorizon() != from) return result;
  const std::string lastDay = std::to_string(from) + "1231";
  // What each event holds past the horizon already (a later import or sync
  // took it further): the day and start of each row there now, or there
  // once and deleted since (the change log keeps its day), and the
  // occurrences its rows were imported as.
  std::map<std::int64_t, std::set<std::string>> held;
  std::map<std::int64_t, std::set<std::string>> occurrences;
  {
    Statement now(*db_,
                  "SELECT r.event, s.日付, s.開始時間 FROM スケジュール s JOIN hinoteku_event_rows r "
                  "ON r.row_id = s.ID WHERE s.日付 > ?1 AND r.superseded = 0;");
    now.bind(1, lastDay);
    while (now.step()) held[now.integer(0)].insert(now.text(1) + " " + now.text(2));
    Statement deleted(*db_,
                      "SELECT r.event, c.b_exists, c.b_date, c.b_start, c.a_exists, c.a_date, c.a_start "
                      "FROM hinoteku_change_entries c JOIN hinoteku_event_rows r ON r.row_id = c.row_id "
                      "WHERE r.superseded = 0 AND (c.b_date > ?1 OR c.a_date > ?1) "
                      "AND NOT EXISTS (SELECT 1 FROM スケジュール s WHERE s.ID = r.row_id);");
    deleted.bind(1, lastDay);
    while (deleted.step()) {
      std::set<std::string>& days = held[deleted.integer(0)];
      if (deleted.integer(1) != 0) days.insert(deleted.text(2) + " " + deleted.text(3));
      if (deleted.integer(4) != 0) days.insert(deleted.text(5) + " " + deleted.text(6));
    }
    Statement keys(*db_,
                   "SELECT event, occurrence FROM hinoteku_event_rows "
                   "WHERE superseded = 0 AND occurrence != '';");
    while (keys.step()) occurrences[keys.integer(0)].insert(keys.text(1));
  }
  LogWriter log(*db_, "horizon");
  Statement find(*db_, "SELECT id, component FROM hinoteku_events WHERE uid = ?1;");
  Statement rowsOf(*db_,
                   "SELECT s.ID, s.日付, s.開始時間, s.終了時間, s.スケジュール, s.備考, s.フラグ "
                   "FROM hinoteku_event_rows r JOIN スケジュール s ON s.ID = r.row_id "
                   "WHERE r.event = ?1 AND r.superseded = 0;");
  Statement insert(*db_, kInsertRowSql);
  Statement link(*db_,
                 "INSERT OR REPLACE INTO hinoteku_event_rows (row_id, event, occurrence, override, "
                 "sequence, last_modified, shape, superseded) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0);");
  Statement synced(*db_,
                   "UPDATE hinoteku_sync_links SET content_hash = ?3 WHERE uid = ?1 AND content_hash = ?2;");
  Statement pending(*db_,
                    "UPDATE hinoteku_sync_links SET pending_hash = ?3 WHERE uid = ?1 AND pending_hash = ?2;");
  for (const SeriesOccurrences& e : events) {
    find.reset();
    find.bind(1, e.uid);
    if (!find.step() || find.text(1) != e.component) continue;
    const std::int64_t event = find.integer(0);
    const std::set<std::string>& heldDays = held[event];
    const std::set<std::string>& heldKeys = occurrences[event];
    std::vector<StoredEntry> rows;
    rowsOf.reset();
    rowsOf.bind(1, event);
    while (rowsOf.step()) {
      StoredEntry& r = rows.emplace_back(schedule::readEntry(rowsOf, 1));
      r.id = rowsOf.integer(0);
    }
    const std::string before = sync::contentHash(rows);
    for (const ImportItem& item : e.items) {
      if (item.rows.empty() || heldKeys.contains(item.occurrence) ||
          heldDays.contains(item.rows.front().date + " " + item.rows.front().start)) {
        continue;
      }
      for (const DayRow& row : item.rows) {
        insert.reset();
        bindRow(insert, row, item.content);
        runInsert(*db_, insert);
        const std::int64_t id = db_->lastInsertId();
        const StoredEntry stored = storedOf(id, row, item.content);
        log.entry(id, std::nullopt, stored);
        rows.push_back(stored);
        link.reset();
        link.bind(1, id).bind(2, event).bind(3, item.occurrence);
        link.bind(4, std::int64_t(item.override ? 1 : 0));
        link.bind(5, item.event ? item.event->sequence : 0);
        link.bind(6, item.event ? item.event->lastModified : std::string());
        link.bind(7, shapeOf(row, item.content)).run();
        result.ids.push_back(id);
        ++result.added;
      }
    }
    const std::string after = sync::contentHash(rows);
    for (Statement* s : {&synced, &pending}) {
      s->reset();
      s->bind(1, e.uid).bind(2, before).bind(3, after).run();
    }
  }
  writeSetting(*db_, kHorizonKey, std::to_string(to));
  result = committedOutsideUndo(*db_, tx, log, ownChanges_, result.added != 0, std::move(result));
  if (result.status == ApplyResult::Status::Applied) emit changed(result.touched);
  return result;
}

}  // namespace hinoteku

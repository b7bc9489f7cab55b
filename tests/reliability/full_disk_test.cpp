// Full disk: every write of the program meets a disk that has no room left,
// at every row of the write in turn. Nothing may be written, the connection
// must take the next action, and the windows must tell the person.
//
// Two ways to fill the disk: PRAGMA max_page_count, which the engine checks
// whenever the file would grow, and a real small disk (a tmpfs in a mount
// namespace of the test's own), which also fills the write-ahead log: a
// delete needs no new page of the file, only room in the log.

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <set>
#include <sstream>

#include "editor/form2.h"
#include "mainwindow/form1.h"
#include "reliability/faultkit.h"
#include "support/widgets/gestures.h"
#include "support/widgets/messagerecorder.h"
#include "settings/form3.h"
#include "store/settings.h"
#include "toolkit/flexgrid.h"

namespace hinoteku::reliability {
namespace {

using namespace std::chrono;

constexpr std::int64_t kNoLimit = 1073741823;
// A row as long as this fills most of a page, so that each row of an entry
// needs a page of its own and a page limit stops the save at any row.
const std::string kPageNotes(700, 'n');

void setPageLimit(Database& db, std::int64_t pages) {
  db.exec("PRAGMA max_page_count = " + std::to_string(pages) + ";");
}

// Counts the rows of entries and settings an action has written, so that a
// failure tells at which row it came; the change log's rows go with them.
struct RowCounter {
  int rows = 0;
  static void hook(void* self, int, const char*, const char* table, sqlite3_int64) {
    const std::string_view t(table);
    if (t == "スケジュール" || t == "パラム") ++static_cast<RowCounter*>(self)->rows;
  }
};

struct Outcome {
  bool failed = false;
  int row = 0;   // the row written when the failure came, 1-based
  int code = 0;  // the engine's primary result code
};

Outcome attempt(Database& db, std::int64_t pageLimit, const std::function<void()>& action) {
  RowCounter counter;
  sqlite3_update_hook(db.handle(), &RowCounter::hook, &counter);
  setPageLimit(db, pageLimit);
  Outcome o;
  try {
    action();
  } catch (const DbError& e) {
    o.failed = true;
    o.code = e.primaryCode();
    o.row = counter.rows + 1;
  }
  sqlite3_update_hook(db.handle(), nullptr, nullptr);
  setPageLimit(db, kNoLimit);
  return o;
}

std::string rowsText(const std::set<int>& rows) {
  std::ostringstream s;
  for (int r : rows) s << r << ' ';
  return s.str();
}

std::set<int> oneTo(int n) {
  std::set<int> all;
  for (int k = 1; k <= n; ++k) all.insert(k);
  return all;
}

// The seven colour values as the settings window stores them.
std::vector<std::pair<int, std::string>> colourValues() {
  std::vector<std::pair<int, std::string>> values;
  for (int n = 1; n <= 7; ++n) values.emplace_back(n, std::to_string(-2147483630 - n));
  return values;
}

const std::vector<std::pair<std::string, std::string>> kGeometry = {
    {"s2h", "4500"}, {"s2l", "1200"}, {"s2t", "900"}};

// Two stored entries that fill most of the last page of the table: the
// first row of any save, and the longer first row of an update, need a new page.
std::int64_t storeNeighbours(test::TestDb& t) {
  t.insert("20240229", "0900", "1000", "neighbour", "1", kPageNotes);
  return t.insert("20240229", "1000", "1100", "to be updated", "1", std::string(100, 'u'));
}

Figure pageLimitFigure(const char* what) {
  Figure f;
  f.fault = std::string("full disk (max_page_count): ") + what;
  return f;
}

TEST(ReliabilityFullDisk, ASaveFailsAtEveryRowAndWritesNothing) {
  const int days = longRun() ? 366 : 40;
  const EntryToSave entry =
      validatedEntry(days, QStringLiteral("full"), QString::fromStdString(kPageNotes));
  const struct {
    const char* name;
    bool update;
  } cases[] = {{"a new entry over many days", false}, {"an update that grows one day into many", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestDb t;
    Database& db = t.db();
    const std::int64_t id = storeNeighbours(t);
    const std::vector<std::string> before = snapshot(db);
    const std::int64_t pages = pragmaNumber(db, "page_count");
    Figure figure = pageLimitFigure(c.name);
    std::set<int> failedAt;
    Outcome o;
    // The day index and the change log each hold the row's text again, and a
    // save over several days links each row to its event, so the save needs
    // about three times its pages, and a little more.
    for (std::int64_t extra = 0; extra <= 4 * days + 50; ++extra) {
      o = attempt(db, pages + extra, [&] {
        test::save(db, c.update ? std::optional(id) : std::nullopt, entry.rows, entry.content);
      });
      if (!o.failed) break;
      ++figure.trials;
      failedAt.insert(o.row);
      EXPECT_EQ(o.code, SQLITE_FULL) << "row " << o.row;
      EXPECT_EQ(sqlite3_get_autocommit(db.handle()), 1) << "a transaction was left open at row " << o.row;
      const std::vector<std::string> after = snapshot(db);
      EXPECT_EQ(after, before) << "written in part when row " << o.row << " failed";
      if (after != before) ++figure.halfWritten;
      // The connection reads on at once.
      EXPECT_EQ(schedule::entryById(db, id)->text, "to be updated");
    }
    // The disk has room again: the same save, on the same connection, lands whole.
    ASSERT_FALSE(o.failed) << "still failing with the page limit lifted: code " << o.code << " at row " << o.row;
    // Row days + 1 is the change log's record of the last row.
    EXPECT_EQ(failedAt, oneTo(days + 1)) << "failed at rows " << rowsText(failedAt);
    EXPECT_EQ(rowsByText(db, "full")["full"], days);
    EXPECT_EQ(t.count("SELECT count(*) FROM スケジュール;"), days + (c.update ? 1 : 2));
    EXPECT_EQ(integrityOf(db), "ok");
    report(figure);
  }
}

TEST(ReliabilityFullDisk, SettingsFailAtEveryKeyAndWriteNothing) {
  const struct {
    const char* name;
    int keys;
    std::function<void(Database&)> write;
    std::vector<std::string> written;
    bool logged;
  } cases[] = {
      {"the seven colour keys (登録)", 7, [](Database& db) { test::replaceColours(db, colourValues()); },
       {"chcl1", "chcl2", "chcl3", "chcl4", "chcl5", "chcl6", "chcl7"}, true},
      {"the geometry keys at close", 3, [](Database& db) { test::unloadset(db, kGeometry); },
       {"s2h", "s2l", "s2t"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestDb t;
    Database& db = t.db();
    Figure figure = pageLimitFigure(c.name);
    std::set<int> failedAt;
    int saved = 0;
    // Only how full the pages are matters here, not how often they reach the disk.
    db.exec("PRAGMA synchronous = OFF;");
    // A pad setting of growing length leaves less and less room in the page
    // that the keys go to; the file may not grow, so key k meets a full disk.
    // One long pad fills most of the page, a second one takes the rest a byte
    // at a time, until the page splits.
    t.setSetting("pad", std::string(760, 'p'));
    const std::int64_t pages = pragmaNumber(db, "page_count");
    for (int pad = 0; pad < 400; ++pad) {
      t.setSetting("pad2", std::string(std::size_t(pad), 'q'));
      if (pragmaNumber(db, "page_count") != pages) break;
      const std::vector<std::string> before = snapshot(db);
      const Outcome o = attempt(db, pages, [&] { c.write(db); });
      if (!o.failed) {
        // It fitted; the keys go again so that the next round writes them anew.
        ++saved;
        for (const std::string& key : c.written) {
          Statement del(db, "DELETE FROM パラム WHERE 項目 = ?1;");
          del.bind(1, key).run();
        }
        continue;
      }
      ++figure.trials;
      failedAt.insert(o.row);
      EXPECT_EQ(o.code, SQLITE_FULL);
      EXPECT_EQ(sqlite3_get_autocommit(db.handle()), 1);
      const std::vector<std::string> after = snapshot(db);
      EXPECT_EQ(after, before) << "written in part when key " << o.row << " failed";
      if (after != before) ++figure.halfWritten;
    }
    if (c.logged) {
      // The colour change's log rows take pages of their own, so which keys
      // meet the full disk depends on where those land; each failure above
      // still wrote nothing.
      EXPECT_FALSE(failedAt.empty());
      for (int k : failedAt) EXPECT_LE(k, c.keys);
    } else {
      EXPECT_EQ(failedAt, oneTo(c.keys)) << "failed at keys " << rowsText(failedAt);
    }
    EXPECT_GT(saved, 0);
    // With room again the same connection writes all the keys.
    c.write(db);
    for (const std::string& key : c.written) EXPECT_TRUE(settings::lookup(db, key)) << key;
    report(figure);
  }
}

TEST(ReliabilityFullDisk, ADeleteNeedsNoNewPage) {
  // A page limit cannot stop a delete: it frees pages. Its full disk is the
  // write-ahead log's, in the next test.
  test::TestDb t;
  const std::int64_t id = storeNeighbours(t);
  const Outcome o = attempt(t.db(), pragmaNumber(t.db(), "page_count"),
                            [&] { EXPECT_TRUE(test::remove(t.db(), id)); });
  EXPECT_FALSE(o.failed);
}

// ---------------------------------------------------------------------------
// A real full disk

// What one action did on the small disk, as the child tells it.
struct DiskResult {
  std::string name;
  int failures = 0, changed = 0, openAfter = 0, otherCodes = 0;
  bool landed = false;
};

TEST(ReliabilityFullDisk, ARealFullDiskFailsEveryActionAndWritesNothing) {
  if (getuid() != 0) {
    GTEST_SKIP() << "a small real disk is a tmpfs in a mount namespace of the test's own, which needs root";
  }
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string disk = (dir.path() + "/disk").toStdString();
  std::filesystem::create_directory(disk);
  const std::string seed = (dir.path() + "/seed.mdb").toStdString();
  std::int64_t updateId = 0, deleteId = 0;
  {
    Database db(seed, kTestPassword);
    std::vector<DayRow> one{{"20240229", "0900", "1000"}};
    updateId = test::saveNew(db, one, {"neighbour", kPageNotes, "1"});
    deleteId = test::saveNew(db, one, {"to be deleted", std::string(3000, 'd'), "1"});
  }
  const int days = longRun() ? 366 : 40;
  const EntryToSave entry = validatedEntry(days, QStringLiteral("disk"), QString::fromStdString(kPageNotes));

  Pipe results;
  const pid_t child = spawn([&]() -> int {
    results.closeRead();
    if (unshare(CLONE_NEWNS) != 0) return 50;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 50;
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=32m") != 0) return 50;
    const std::string path = disk + "/data.mdb";
    std::filesystem::copy_file(seed, path);
    const std::string fillerPath = disk + "/filler";
    const int filler = ::open(fillerPath.c_str(), O_CREAT | O_RDWR, 0600);
    off_t filled = 0;
    // Leaves exactly room bytes free on the disk.
    auto leave = [&](off_t room) {
      struct statvfs v {};
      statvfs(disk.c_str(), &v);
      const off_t free = off_t(v.f_bavail) * off_t(v.f_bsize);
      const off_t want = std::max<off_t>(0, filled + free - room);
      if (want < filled) {
        if (ftruncate(filler, want) != 0) return;
      } else if (want > filled) {
        if (posix_fallocate(filler, filled, want - filled) != 0) return;
      }
      filled = want;
    };

    Database db(path, kTestPassword);
    const struct {
      const char* name;
      std::function<void()> action;
    } actions[] = {
        {"a new entry over many days",
         [&] { test::save(db, std::nullopt, entry.rows, entry.content); }},
        {"an update that grows one day into many",
         [&] { test::save(db, updateId, entry.rows, entry.content); }},
        {"a delete", [&] { test::remove(db, deleteId); }},
        {"the seven colour keys (登録)", [&] { test::replaceColours(db, colourValues()); }},
        {"the geometry keys at close", [&] { test::unloadset(db, kGeometry); }},
    };
    for (const auto& a : actions) {
      DiskResult r;
      r.name = a.name;
      // The log starts empty, so that every write needs new room on the disk;
      // the last action's log, folded in, needs room of its own.
      leave(16 << 20);
      db.exec("PRAGMA wal_checkpoint(TRUNCATE);");
      for (off_t room = 0; room <= 12 * 1024 * 1024; room += 4096) {
        leave(room);
        const std::vector<std::string> before = snapshot(db);
        try {
          a.action();
          r.landed = true;
          break;
        } catch (const DbError& e) {
          ++r.failures;
          if (e.primaryCode() != SQLITE_FULL) ++r.otherCodes;
          if (sqlite3_get_autocommit(db.handle()) != 1) ++r.openAfter;
          leave(1 << 20);
          if (snapshot(db) != before) ++r.changed;
        }
      }
      results.send(r.name + "\t" + std::to_string(r.failures) + "\t" + std::to_string(r.changed) + "\t" +
                   std::to_string(r.openAfter) + "\t" + std::to_string(r.otherCodes) + "\t" +
                   (r.landed ? "landed" : "never"));
    }
    leave(1 << 20);
    results.send(std::string("integrity\t") + integrityOf(db));
    return 0;
  });
  ASSERT_GT(child, 0);
  const std::vector<std::string> lines = results.drain();
  const ChildEnd end = waitFor(child, minutes(5));
  if (end.exited && end.code == 50) GTEST_SKIP() << "this machine gives the test no mount namespace for a small disk";
  ASSERT_TRUE(end.exited && end.code == 0) << "the child ended with " << end.code << " / signal " << end.signal;
  ASSERT_EQ(lines.size(), 6u);
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    std::istringstream in(lines[i]);
    DiskResult r;
    std::string landed;
    std::getline(in, r.name, '\t');
    in >> r.failures >> r.changed >> r.openAfter >> r.otherCodes >> landed;
    SCOPED_TRACE(r.name);
    EXPECT_GT(r.failures, 0) << "the disk was never too full for it";
    EXPECT_EQ(r.changed, 0) << "written in part on a full disk";
    EXPECT_EQ(r.openAfter, 0) << "a transaction was left open";
    EXPECT_EQ(r.otherCodes, 0) << "a full disk was reported as something else";
    EXPECT_EQ(landed, "landed") << "never worked again once the disk had room";
    Figure figure;
    figure.fault = "full disk (tmpfs): " + r.name;
    figure.trials = r.failures;
    figure.halfWritten = r.changed;
    report(figure);
  }
  EXPECT_EQ(lines.back(), "integrity\tok");
}

// ---------------------------------------------------------------------------
// The windows

// Leaves so little room in the page of パラム that one more row like
// key = value does not fit, and holds the file at its size.
void squeezeSettings(test::TestDb& t, const std::string& key, const std::string& value) {
  Database& db = t.db();
  for (int pad = 0; pad < 2400; pad += 2) {
    t.setSetting("pad", std::string(std::size_t(pad), 'p'));
    const Outcome probe = attempt(db, pragmaNumber(db, "page_count"), [&] {
      Transaction tx(db);
      Statement ins(db, "INSERT INTO パラム (項目, 値) VALUES (?1, ?2);");
      ins.bind(1, key).bind(2, value).run();
    });
    if (probe.failed) {
      setPageLimit(db, pragmaNumber(db, "page_count"));
      return;
    }
  }
  FAIL() << "the settings page never filled";
}

void select(QComboBox* combo, const char* text) {
  combo->setCurrentIndex(combo->findText(QString::fromLatin1(text)));
}

const QString kFullText = QString::fromStdString(describe(DbError(SQLITE_FULL, "")));

TEST(ReliabilityFullDisk, TheWindowsTellThePersonAndKeepWhatWasTyped) {
  test::TestDb t;
  storeNeighbours(t);
  Form1 form(t.book(), [] { return 2024y / March / 1; });
  form.load();
  form.show();
  test::MessageRecorder messages;
  Figure figure;
  figure.fault = "full disk (max_page_count): through the windows";
  figure.failures = figure.told = 0;

  {
    SCOPED_TRACE("登 録 in the editor");
    // The list's empty last row; the table counts the header as row 0 of its own.
    test::doubleClickCell(form.MSFlexGrid1, form.MSFlexGrid1->rows() - 2, 0);
    QPointer<Form2> editor = form.editor();
    select(editor->Combo1[5], "10");
    select(editor->Combo2[0], "10");
    select(editor->Combo2[1], "00");
    select(editor->Combo2[2], "17");
    select(editor->Combo2[3], "30");
    editor->Text1->setText(QStringLiteral("typed"));
    editor->RichTextBox1->setPlainText(QString::fromStdString(kPageNotes));
    const std::vector<std::string> before = snapshot(t.db());
    setPageLimit(t.db(), pragmaNumber(t.db(), "page_count") + 3);
    editor->Command1->click();
    ++figure.failures;
    ++figure.trials;
    ASSERT_EQ(messages.messages().size(), 1);
    EXPECT_TRUE(messages.messages()[0].contains(QStringLiteral("予定の保存に失敗しました")));
    EXPECT_TRUE(messages.messages()[0].contains(kFullText)) << messages.messages()[0].toStdString();
    if (messages.messages()[0].contains(kFullText)) ++figure.told;
    EXPECT_EQ(snapshot(t.db()), before);
    ASSERT_TRUE(editor && editor->isVisible()) << "the editor closed on a failed save";
    EXPECT_EQ(editor->Text1->text(), QStringLiteral("typed"));
    // Room again: the same click saves all ten days and closes the editor.
    setPageLimit(t.db(), kNoLimit);
    editor->Command1->click();
    EXPECT_EQ(messages.messages().size(), 1);
    EXPECT_EQ(rowsByText(t.db(), "typed")["typed"], 10);
    EXPECT_TRUE(!editor || !editor->isVisible());
    delete editor.data();
  }
  messages.clear();
  {
    SCOPED_TRACE("登録 in the settings window");
    squeezeSettings(t, "chcl1", "-2147483630");
    const std::vector<std::string> before = snapshot(t.db());
    form.Command3->click();
    QPointer<Form3> colours = form.settingsWindow();
    ASSERT_TRUE(colours);
    colours->Command[5]->click();
    ++figure.failures;
    ++figure.trials;
    ASSERT_EQ(messages.messages().size(), 1);
    EXPECT_TRUE(messages.messages()[0].contains(QStringLiteral("色の保存に失敗しました")));
    EXPECT_TRUE(messages.messages()[0].contains(kFullText)) << messages.messages()[0].toStdString();
    if (messages.messages()[0].contains(kFullText)) ++figure.told;
    EXPECT_EQ(snapshot(t.db()), before);
    ASSERT_TRUE(colours && colours->isVisible()) << "the settings window closed on a failed write";
    setPageLimit(t.db(), kNoLimit);
    colours->Command[5]->click();
    EXPECT_EQ(messages.messages().size(), 1);
    EXPECT_EQ(t.count("SELECT count(*) FROM パラム WHERE 項目 LIKE 'chcl_';"), 7);
    delete colours.data();
  }
  messages.clear();
  {
    SCOPED_TRACE("closing the main window");
    squeezeSettings(t, "s2h", "4500");
    const std::vector<std::string> before = snapshot(t.db());
    form.close();
    ++figure.failures;
    ++figure.trials;
    ASSERT_EQ(messages.messages().size(), 1);
    EXPECT_TRUE(messages.messages()[0].contains(QStringLiteral("ウィンドウの位置の保存に失敗しました")));
    EXPECT_TRUE(messages.messages()[0].contains(kFullText)) << messages.messages()[0].toStdString();
    if (messages.messages()[0].contains(kFullText)) ++figure.told;
    EXPECT_EQ(snapshot(t.db()), before);
    setPageLimit(t.db(), kNoLimit);
    test::unloadset(t.db(), kGeometry);
    EXPECT_EQ(settings::lookup(t.db(), "s2h"), "4500");
  }
  report(figure);
}

}  // namespace
}  // namespace hinoteku::reliability

/*
 * Checks how settings are stored as key and value rows of the パラム table: reading one key, turning
 * a stored number into a colour, and the two ways of writing, unloadset for keys given by name and
 * replaceColours for the numbered chcl keys. The writing cases compare the whole table through
 * paramRows, so they need a TestDb whose table starts empty. The failure cases follow a fixed
 * order: store the old values, take a snapshot, arm the trigger with failWritesOf, then write and
 * compare with the snapshot.
 */
#include "store/settings.h"

#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include <string>
#include <utility>
#include <vector>

#include "store/database.h"
#include "support/testdb.h"

namespace hinoteku {
namespace {

using test::TestDb;

// Every row of パラム as "key=value", by key.
std::vector<std::string> paramRows(Database& db) {
  // The ORDER BY makes the result independent of insertion order, so expected lists can be written
  // in key order: chcl7, s2h, s2l, s2t.
  Statement stmt(db, "SELECT 項目, 値 FROM パラム ORDER BY 項目;");
  std::vector<std::string> rows;
  while (stmt.step()) rows.push_back(stmt.text(0) + "=" + stmt.text(1));
  return rows;
}

// A trigger that aborts every write of one key to パラム. A trigger's body
// takes no bound parameters; the key is the test's own.
void failWritesOf(Database& db, const std::string& key) {
  // Both events are covered, so the failure comes whether the writer inserts a new row or updates
  // an old one. A DELETE still goes through.
  for (const char* event : {"INSERT", "UPDATE"}) {
    // RAISE(ABORT) undoes only the failing statement and leaves a surrounding transaction open
    // with its earlier statements in place. Undoing those is left to the code under test.
    db.exec(std::string("CREATE TRIGGER fail_") + event + " BEFORE " + event +
            " ON パラム WHEN NEW.項目 = '" + key +
            "' BEGIN SELECT RAISE(ABORT, 'injected failure'); END;");
  }
}

// Needs failWritesOf to have run on this database, as DROP TRIGGER without IF EXISTS fails on a
// missing trigger. The names are put together there from the event.
void dropInjectedFailures(Database& db) {
  db.exec("DROP TRIGGER fail_INSERT;");
  db.exec("DROP TRIGGER fail_UPDATE;");
}

TEST(SettingsLookup, MissingKeyIsReportedMissing) {
  TestDb t;
  EXPECT_FALSE(settings::lookup(t.db(), "s2l").has_value());
  t.setSetting("s2t", "120");
  // Asked again with another row in the table, since a lookup that ignored the key would pass on
  // an empty one.
  EXPECT_FALSE(settings::lookup(t.db(), "s2l").has_value());
  EXPECT_EQ(settings::lookup(t.db(), "s2t"), "120");
}

TEST(SettingsLookup, EmptyValueIsPresentNotMissing) {
  TestDb t;
  t.setSetting("chcl1", "");
  // Comparing an empty optional with "" gives false, so this one check proves both that the key is
  // present and that its value is empty.
  EXPECT_EQ(settings::lookup(t.db(), "chcl1"), "");
}

// Under LIKE, chcl% and chcl_ would both match chcl1, and so would CHCL1, since SQLite's LIKE
// ignores ASCII case. Only plain equality passes all four checks.
TEST(SettingsLookup, KeyMatchesWholeNotAsAPrefixOrPattern) {
  TestDb t;
  t.setSetting("chcl1", "255");
  EXPECT_FALSE(settings::lookup(t.db(), "chcl").has_value());
  EXPECT_FALSE(settings::lookup(t.db(), "chcl%").has_value());
  EXPECT_FALSE(settings::lookup(t.db(), "chcl_").has_value());
  EXPECT_FALSE(settings::lookup(t.db(), "CHCL1").has_value());
}

// A system colour is stored as a signed decimal with the top bit set and an index in the low bits:
// -2147483648 + 15 = -2147483633 is 0x8000000F. Indexes 0, 15 and 30 are accepted, while 25 and 31
// read as missing, as does -1, which is 0xFFFFFFFF.
TEST(ColourOfSetting, ASystemColourThatDoesNotExistReadsAsMissing) {
  const struct {
    std::optional<std::string> stored;
    std::optional<std::int32_t> colour;
  } cases[] = {
      {"-2147483648", std::int32_t(0x80000000)},  // scroll bar
      {"-2147483633", std::int32_t(0x8000000F)},
      {"-2147483618", std::int32_t(0x8000001E)},  // menu bar, the last one
      {"-2147483623", std::nullopt},              // 0x80000019
      {"-2147483617", std::nullopt},              // 0x8000001F
      {"-1", std::nullopt},
      {"255", 255},
      {"abc", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<Colour> read = colourOfSetting(c.stored);
    EXPECT_EQ(read ? std::optional(read->value()) : std::nullopt, c.colour)
        << c.stored.value_or("(missing)");
  }
}

TEST(SettingsUnloadset, TwiceOnOneKeyLeavesOneRowWithTheSecondValue) {
  TestDb t;
  test::unloadset(t.db(), {{"s2h", "3645"}});
  test::unloadset(t.db(), {{"s2h", "5000"}});
  // The whole table is compared because a lookup alone would not show a second row left behind
  // under the same key.
  EXPECT_EQ(paramRows(t.db()), std::vector<std::string>{"s2h=5000"});
  EXPECT_EQ(settings::lookup(t.db(), "s2h"), "5000");
}

TEST(SettingsUnloadset, SameValueTwiceStillLeavesOneRow) {
  TestDb t;
  test::unloadset(t.db(), {{"s2l", "0"}});
  test::unloadset(t.db(), {{"s2l", "0"}});
  EXPECT_EQ(paramRows(t.db()), std::vector<std::string>{"s2l=0"});
}

TEST(SettingsUnloadset, WritesSeveralKeysAndLeavesOthersAlone) {
  TestDb t;
  t.setSetting("chcl7", "-2147483633");
  t.setSetting("s2h", "3645");
  // One call mixes both kinds of write: s2h replaces a stored value, while s2l and s2t are new
  // rows.
  test::unloadset(t.db(), {{"s2h", "4200"}, {"s2l", "150"}, {"s2t", "-30"}});
  EXPECT_EQ(paramRows(t.db()),
            (std::vector<std::string>{"chcl7=-2147483633", "s2h=4200", "s2l=150", "s2t=-30"}));
}

TEST(SettingsUnloadset, SeveralKeysAreOneTransaction) {
  struct Case {
    const char* name;
    bool stored;  // Whether the keys held values before.
  };
  for (const Case& c : {Case{"first start", false}, Case{"keys already stored", true}}) {
    SCOPED_TRACE(c.name);
    TestDb t;
    if (c.stored) {
      // Has to come before failWritesOf, because it writes s2t itself.
      test::unloadset(t.db(), {{"s2h", "3645"}, {"s2l", "0"}, {"s2t", "0"}});
    }
    const auto before = paramRows(t.db());
    // s2t is the last key of the write below, so s2h and s2l have already been written when the
    // trigger fires.
    failWritesOf(t.db(), "s2t");
    EXPECT_THROW(test::unloadset(t.db(), {{"s2h", "4000"}, {"s2l", "300"}, {"s2t", "450"}}),
                 DbError);
    EXPECT_EQ(paramRows(t.db()), before) << "the keys before the failed one were written";
    // SQLite reports 1 here only when no transaction is open. The abort does not end the
    // transaction, so the writer has to roll back.
    EXPECT_EQ(sqlite3_get_autocommit(t.db().handle()), 1) << "a transaction was left open";

    // The next action on the same connection lands whole.
    dropInjectedFailures(t.db());
    test::unloadset(t.db(), {{"s2h", "4000"}, {"s2l", "300"}, {"s2t", "450"}});
    EXPECT_EQ(paramRows(t.db()), (std::vector<std::string>{"s2h=4000", "s2l=300", "s2t=450"}));
  }
}

TEST(SettingsReplaceColours, MissingKeyLeavesExactlyOneRow) {
  TestDb t;
  test::replaceColours(t.db(), {{3, "255"}});
  EXPECT_EQ(paramRows(t.db()), std::vector<std::string>{"chcl3=255"});
  test::replaceColours(t.db(), {{3, "65280"}});
  EXPECT_EQ(paramRows(t.db()), std::vector<std::string>{"chcl3=65280"});
}

TEST(SettingsReplaceColours, AllSevenKeysOnAnEmptyTable) {
  TestDb t;
  std::vector<std::pair<int, std::string>> colours;
  for (int n = 1; n <= 7; ++n) colours.emplace_back(n, "-2147483630");
  test::replaceColours(t.db(), colours);
  std::vector<std::string> expected;
  // The numbers have one digit, so counting order is also the key order that paramRows returns.
  for (int n = 1; n <= 7; ++n) expected.push_back("chcl" + std::to_string(n) + "=-2147483630");
  EXPECT_EQ(paramRows(t.db()), expected);
}

TEST(SettingsReplaceColours, LeavesOtherKeysAlone) {
  TestDb t;
  t.setSetting("chcl1", "1");
  t.setSetting("chcl2", "2");
  t.setSetting("s2h", "3645");
  test::replaceColours(t.db(), {{2, "-2147483633"}});
  EXPECT_EQ(paramRows(t.db()),
            (std::vector<std::string>{"chcl1=1", "chcl2=-2147483633", "s2h=3645"}));
}

TEST(SettingsReplaceColours, FailureOnALaterKeyWritesNone) {
  TestDb t;
  for (int n = 1; n <= 7; ++n) t.setSetting("chcl" + std::to_string(n), std::to_string(n));
  const auto before = paramRows(t.db());
  // chcl7 is the last of the seven, so the six before it have been replaced by the time its INSERT
  // fails.
  failWritesOf(t.db(), "chcl7");
  std::vector<std::pair<int, std::string>> colours;
  for (int n = 1; n <= 7; ++n) colours.emplace_back(n, "-2147483633");
  EXPECT_THROW(test::replaceColours(t.db(), colours), DbError);
  // In particular chcl7's DELETE did not land without its INSERT.
  EXPECT_EQ(paramRows(t.db()), before);
  EXPECT_EQ(sqlite3_get_autocommit(t.db().handle()), 1) << "a transaction was left open";
}

// Values and keys reach the engine as bound parameters: nothing in them is SQL.
TEST(SettingsText, QuotesAndSqlInValuesAreStoredAsGiven) {
  const std::vector<std::string> values = {
      "O'Reilly",
      "'",
      "''",
      "\"double\"",
      "x'); DROP TABLE パラム; --",
      "1' OR '1'='1",
      "back\\slash",
      "100%_",
      "改行\nと\tタブ",
      "絵文字 🗓️",
  };
  TestDb t;
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(values[i]);
    const std::string key = "key" + std::to_string(i);
    test::unloadset(t.db(), {{key, values[i]}});
    EXPECT_EQ(settings::lookup(t.db(), key), values[i]);
  }
  // One row for each value also shows that the table outlived the value containing DROP TABLE.
  EXPECT_EQ(t.count("SELECT count(*) FROM パラム;"), static_cast<int>(values.size()));
}

TEST(SettingsText, KeysWithQuotesAreKeysNotSql) {
  TestDb t;
  t.setSetting("s2h", "3645");
  // Pasted into the query text, this key would close the quote and add a condition that is true
  // for every row, and the lookup would return the value of s2h.
  const std::string sneaky = "s2h' OR '1'='1";
  EXPECT_FALSE(settings::lookup(t.db(), sneaky).has_value());
  test::unloadset(t.db(), {{sneaky, "1"}});
  EXPECT_EQ(settings::lookup(t.db(), "s2h"), "3645");
  EXPECT_EQ(settings::lookup(t.db(), sneaky), "1");
  EXPECT_EQ(t.count("SELECT count(*) FROM パラム;"), 2);
}

}  // namespace
}  // namespace hinoteku

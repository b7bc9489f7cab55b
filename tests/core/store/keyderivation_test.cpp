#include "store/keyderivation.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sqlcipher/sqlite3.h>

#include <QTemporaryDir>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "store/database.h"
#include "store/secret.h"
#include "support/testdb.h"

namespace hinoteku {
namespace {

using test::kTestPassword;

PageKey openssl(const std::string& password, const Salt& salt, int rounds) {
  PageKey key{};
  EXPECT_EQ(PKCS5_PBKDF2_HMAC_SHA1(password.data(), int(password.size()), salt.data(),
                                   int(salt.size()), rounds, int(key.size()), key.data()),
            1);
  return key;
}

Salt saltOf(unsigned char seed) {
  Salt s{};
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<unsigned char>(seed * 37 + i * 11);
  return s;
}

struct DerivationCase {
  const char* name;
  std::string password;
  int rounds;
};

// The derivation against OpenSSL's own PBKDF2, the one SQLCipher calls: the
// HMAC key's three shapes (shorter than, exactly and longer than a block),
// text the engine sees as bytes, and round counts on both sides of the
// first-round special case.
TEST(DerivePageKey, MatchesOpensslPbkdf2) {
  const DerivationCase cases[] = {
      {"short", "Tq7mRb2Xk5", kKeyRounds},
      {"one round", "Tq7mRb2Xk5", 1},
      {"two rounds", "Tq7mRb2Xk5", 2},
      {"a block exactly", std::string(64, 'k'), 1000},
      {"longer than a block", std::string(65, 'k') + "tail", 1000},
      {"very long", std::string(1000, 'z'), 3},
      {"Japanese", "予定帳のパスワード", 5000},
      {"a zero byte inside", std::string("ab\0cd", 5), 100},
  };
  for (const auto& c : cases) {
    for (unsigned char seed : {0, 1, 200}) {
      SCOPED_TRACE(std::string(c.name) + ", salt " + std::to_string(seed));
      EXPECT_EQ(derivePageKey(c.password, saltOf(seed), c.rounds),
                openssl(c.password, saltOf(seed), c.rounds));
    }
  }
}

class KeyForFile : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return dir_.filePath(name).toStdString(); }
  QTemporaryDir dir_;
};

// A file the engine keyed from the password opens with the raw key text
// derived here, and the wrong password's raw key does not open it.
TEST_F(KeyForFile, OpensWhatTheEngineKeyedFromThePassword) {
  const std::string file = path("data.mdb");
  { Database created(file, kTestPassword); }

  const std::string key = keyForFile(file, kTestPassword);
  ASSERT_EQ(key.size(), 3 + 2 * kKeySize);
  EXPECT_EQ(key.substr(0, 2), "x'");

  auto opens = [&](const std::string& k) {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> guard(raw, sqlite3_close);
    sqlite3_key(raw, k.data(), int(k.size()));
    return sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) ==
           SQLITE_OK;
  };
  EXPECT_TRUE(opens(key));
  EXPECT_FALSE(opens(keyForFile(file, "not the password")));
}

// Where the engine has to make the salt or must see the text as it is, the
// password goes through untouched.
TEST_F(KeyForFile, LeavesThePasswordWhereTheEngineMustDecide) {
  const std::string shortFile = path("short.mdb");
  std::ofstream(shortFile, std::ios::binary) << "fifteen bytes!!";
  const std::string fullFile = path("full.mdb");
  std::ofstream(fullFile, std::ios::binary) << std::string(4096, 'a');
  const std::string rawKey = "x'" + std::string(64, '0') + "'";

  const struct {
    const char* name;
    std::string file;
    std::string password;
  } cases[] = {
      {"no file", path("missing.mdb"), kTestPassword},
      {"too short for a salt", shortFile, kTestPassword},
      {"empty password", fullFile, ""},
      {"already a raw key", fullFile, rawKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keyForFile(c.file, c.password), c.password);
  }
  EXPECT_NE(keyForFile(fullFile, kTestPassword), kTestPassword);
}

// Keys a new file as the engine alone does, straight from the text.
void engineCreates(const std::string& file, const std::string& key) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
            SQLITE_OK);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> guard(raw, sqlite3_close);
  ASSERT_EQ(sqlite3_key(raw, key.data(), int(key.size())), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw,
                         "CREATE TABLE スケジュール (ID INTEGER PRIMARY KEY AUTOINCREMENT, 日付 TEXT, "
                         "開始時間 TEXT, 終了時間 TEXT, スケジュール TEXT, 備考 TEXT, フラグ TEXT);"
                         "CREATE TABLE パラム (項目 TEXT UNIQUE, 値 TEXT);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
}

bool engineOpens(const std::string& file, const std::string& key) {
  sqlite3* raw = nullptr;
  sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> guard(raw, sqlite3_close);
  sqlite3_key(raw, key.data(), int(key.size()));
  return sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) ==
         SQLITE_OK;
}

std::string hexDigits(std::size_t n, char first = 'A') {
  static constexpr char kHex[] = "0123456789abcdefABCDEF";
  std::string s(1, first);
  for (std::size_t i = 1; i < n; ++i) s += kHex[(i * 7) % 22];
  return s;
}

// The raw key the engine derives from the text as a password, with the file's salt.
std::string derivedKeyText(const std::string& file, const std::string& password) {
  std::ifstream in(file, std::ios::binary);
  Salt salt{};
  in.read(reinterpret_cast<char*>(salt.data()), std::streamsize(salt.size()));
  const PageKey key = derivePageKey(password, salt);
  std::string text = "x'";
  for (unsigned char b : key) text += QString::asprintf("%02X", b).toStdString();
  return text + "'";
}

// Which texts the engine takes as a raw key: each form is keyed by the
// engine itself, and the engine's answer (the file does not open with the
// key derived from the text as a password) must be our rule's; whatever the answer, the
// program reopens the file, and a book the program makes with the text
// opens again.
TEST_F(KeyForFile, RawKeysAreRecognisedAsTheEngineRecognisesThem) {
  const std::string key64 = hexDigits(64);
  const std::string salt32 = hexDigits(32, '0');
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"x' 64 digits '", "x'" + key64 + "'"},
      {"X' 64 digits '", "X'" + key64 + "'"},
      {"x' 64 digits, no closing quote", "x'" + key64},
      {"x' 64 digits, another last character", "x'" + key64 + "z"},
      {"x' 64 digits and salt '", "x'" + key64 + salt32 + "'"},
      {"X' 64 digits and salt, no closing quote", "X'" + key64 + salt32},
      {"x' 64 digits and salt, another last character", "x'" + key64 + salt32 + "!"},
      {"x' 63 digits '", "x'" + key64.substr(1) + "'"},
      {"x' 65 digits '", "x'" + key64 + "0'"},
      {"x' 64 characters, one not a digit", "x'" + key64.substr(0, 63) + "g'"},
      {"x\" 64 digits", "x\"" + key64 + "'"},
      {"y' 64 digits '", "y'" + key64 + "'"},
      {"the default password", kTestPassword},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path(("engine" + std::to_string(n) + ".mdb").c_str());
    engineCreates(file, c.text);
    const bool engineRaw = !engineOpens(file, derivedKeyText(file, c.text));
    EXPECT_EQ(isRawKey(c.text), engineRaw);
    EXPECT_NO_THROW(Database(file, c.text, Database::Create::Never));

    const std::string ours = path(("ours" + std::to_string(n++) + ".mdb").c_str());
    { Database created(ours, c.text); }
    EXPECT_NO_THROW(Database(ours, c.text, Database::Create::Never));
    EXPECT_TRUE(engineOpens(ours, c.text)) << "the engine alone does not open the program's book";
  }
}

// A new book is keyed by the program's derivation with a salt it made: the
// engine, deriving on its own from the password, opens it, and two new books
// get different salts.
TEST_F(KeyForFile, NewBooksCarryTheirOwnSaltAndOpenInTheEngineAlone) {
  const std::string a = path("a.mdb"), b = path("b.mdb");
  { Database created(a, kTestPassword); }
  { Database created(b, kTestPassword); }
  EXPECT_TRUE(engineOpens(a, kTestPassword));
  EXPECT_FALSE(engineOpens(a, "not the password"));
  const std::string ka = keyForNewFile(kTestPassword), kb = keyForNewFile(kTestPassword);
  ASSERT_EQ(ka.size(), 3 + 2 * (kKeySize + kSaltSize));
  EXPECT_NE(ka, kb) << "two new books got the same salt";
  EXPECT_NE(keyForFile(a, kTestPassword), keyForFile(b, kTestPassword));
}

TEST(Secrets, CoreDumpsAreOffOnceTheProgramHoldsThem) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool said = keepSecretsOutOfCoreDumps();
    rlimit limit{};
    getrlimit(RLIMIT_CORE, &limit);
    _exit(said && limit.rlim_cur == 0 && limit.rlim_max == 0 && prctl(PR_GET_DUMPABLE) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Secrets, WipeLeavesNothingOfTheText) {
  Secret secret(std::string(40, 'k'));
  const char* bytes = secret.text().data();
  secret.wipe();
  EXPECT_TRUE(secret.text().empty());
  for (int i = 0; i < 40; ++i) EXPECT_NE(bytes[i], 'k');
}

}  // namespace
}  // namespace hinoteku

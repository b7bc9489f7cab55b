#include "store/keyderivation.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sqlcipher/sqlite3.h>

#include <QTemporaryDir>

#include <fstream>
#include <memory>
#include <string>

#include "store/database.h"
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

}  // namespace
}  // namespace hinoteku

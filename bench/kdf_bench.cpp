// What the key derivation costs: sqlite3_key and the first read, with the
// password (64,000 rounds of PBKDF2 in SQLCipher 3), with a raw key (no
// derivation) and with kdf_iter = 1, each on a scratch file keyed that way;
// and the program's own derivation of the same key.
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlcipher/sqlite3.h>

#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <stdexcept>
#include <string>

#include "benchdata.h"
#include "benchenv.h"
#include "store/database.h"
#include "store/keyderivation.h"

namespace hinoteku::bench {
namespace {

enum class Keying { Password, RawKey, OneRound };

const std::string kRawKey = "x'2DD29CA851E7B56E4697B0E1F08507293D761A05CE4D1B628663F411A8086D99'";

// Opens, keys and reads the schema, as the program's own open does.
void openAndRead(const std::string& path, Keying keying, bool create) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    throw std::runtime_error("open failed");
  }
  const std::string key = keying == Keying::RawKey ? kRawKey : std::string(kPassword);
  sqlite3_key(db, key.data(), int(key.size()));
  if (keying == Keying::OneRound)
    sqlite3_exec(db, "PRAGMA kdf_iter = 1;", nullptr, nullptr, nullptr);
  if (create) {
    sqlite3_exec(db, "CREATE TABLE t (x); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr);
  }
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master;", -1, &stmt, nullptr);
  const int rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
  if (rc != SQLITE_ROW) throw std::runtime_error("the first read failed");
}

void BM_KeyAndFirstRead(benchmark::State& state, Keying keying) {
  QTemporaryDir dir;
  const std::string path = (dir.path() + "/scratch.mdb").toStdString();
  openAndRead(path, keying, true);
  for (auto _ : state) openAndRead(path, keying, false);
}
BENCHMARK_CAPTURE(BM_KeyAndFirstRead, password, Keying::Password)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK_CAPTURE(BM_KeyAndFirstRead, raw_key, Keying::RawKey)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);
BENCHMARK_CAPTURE(BM_KeyAndFirstRead, kdf_iter_1, Keying::OneRound)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

// The key as the program derives it for an existing file, salt read included.
void BM_ProgramKeyDerivation(benchmark::State& state) {
  QTemporaryDir dir;
  const std::string path = (dir.path() + "/scratch.mdb").toStdString();
  openAndRead(path, Keying::Password, true);
  for (auto _ : state) benchmark::DoNotOptimize(keyForFile(path, kPassword));
}
BENCHMARK(BM_ProgramKeyDerivation)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// The same key through OpenSSL's own PBKDF2, the supported interface that
// the program's derivation is measured against.
void BM_OpenSslPbkdf2(benchmark::State& state) {
  const unsigned char salt[kSaltSize] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::array<unsigned char, kKeySize> key{};
  const std::string password = kPassword;
  for (auto _ : state) {
    PKCS5_PBKDF2_HMAC_SHA1(password.data(), int(password.size()), salt, int(kSaltSize), kKeyRounds,
                           int(key.size()), key.data());
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_OpenSslPbkdf2)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// The program's whole open of the benchmark database: hinoteku::Database.
void BM_DatabaseOpen(benchmark::State& state) {
  for (auto _ : state) {
    Database db(benchDatabasePath(), kPassword, Database::Create::Never);
    benchmark::DoNotOptimize(db.handle());
  }
  state.counters["rows"] = double(benchRows());
}
BENCHMARK(BM_DatabaseOpen)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The same open when a left-over log lies beside the file: every page is
// then read through the key before the log may be replayed. Another
// connection keeps the log there, holding one written and removed setting.
void BM_DatabaseOpenWithLog(benchmark::State& state) {
  Database holder(benchDatabasePath(), kPassword, Database::Create::Never);
  holder.exec("INSERT INTO パラム (項目, 値) VALUES ('bench-log', '1');");
  holder.exec("DELETE FROM パラム WHERE 項目 = 'bench-log';");
  for (auto _ : state) {
    Database db(benchDatabasePath(), kPassword, Database::Create::Never);
    benchmark::DoNotOptimize(db.handle());
  }
  state.counters["rows"] = double(benchRows());
}
BENCHMARK(BM_DatabaseOpenWithLog)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace hinoteku::bench

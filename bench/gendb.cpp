// Fills a new data.mdb with generated entries for the measurements.
//   hinoteku_gendb PATH ROWS [--seed N] [--calcurse DIR]
//   hinoteku_gendb PATH --leave-log   writes a setting into the existing PATH
//                                     and removes it again, then ends without
//                                     closing the file: its log stays beside
//                                     it, as after a run that died
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "benchdata.h"
#include "store/database.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PATH ROWS [--seed N] [--calcurse DIR]\n       %s PATH --leave-log\n",
                 argv[0], argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  if (std::string(argv[2]) == "--leave-log") {
    try {
      auto* db = new hinoteku::Database(path, hinoteku::bench::kPassword,
                                        hinoteku::Database::Create::Never);
      db->exec("INSERT INTO パラム (項目, 値) VALUES ('bench-log', '1');");
      db->exec("DELETE FROM パラム WHERE 項目 = 'bench-log';");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), e.what());
      return 1;
    }
    // No destructor runs: the connection is not closed, so the log is not
    // folded into the file.
    std::_Exit(0);
  }
  const long long rows = std::atoll(argv[2]);
  std::uint64_t seed = 1;
  std::string calcurse;
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--seed") {
      seed = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (opt == "--calcurse") {
      calcurse = argv[i + 1];
    } else {
      std::fprintf(stderr, "unknown option %s\n", opt.c_str());
      return 2;
    }
  }
  try {
    const auto r = hinoteku::bench::fillDatabase(path, rows, seed, calcurse);
    std::printf("%s: %lld rows (%lld entries), %d-%02u-%02u to %d-%02u-%02u, %.2f s\n",
                path.c_str(), static_cast<long long>(r.rows), static_cast<long long>(r.entries),
                int(r.first.year()), unsigned(r.first.month()), unsigned(r.first.day()),
                int(r.last.year()), unsigned(r.last.month()), unsigned(r.last.day()), r.seconds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), e.what());
    return 1;
  }
  return 0;
}

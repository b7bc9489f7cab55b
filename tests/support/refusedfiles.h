#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace hinoteku::test {

// What may lie where a good data.mdb was: each is put in place of (or made
// out of) a good file at the path. The store tests and the damaged-file
// tests of the real program share this table.
struct RefusedFile {
  const char* name;
  std::function<void(const std::string& path)> apply;
  // Refused at the open; otherwise it opens and the damage shows when read.
  bool refused;
  // The engine's primary result code of the refusal; 0 where it may vary.
  int code;
};

const std::vector<RefusedFile>& refusedFiles();

inline void PrintTo(const RefusedFile& f, std::ostream* os) { *os << f.name; }

}  // namespace hinoteku::test

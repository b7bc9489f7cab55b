#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>

namespace hinoteku {

// Reads a file's first `limit` bytes (all of it by default) into `bytes`;
// false when it cannot be opened or read. Plain POSIX calls: a C++ stream
// would set up the locale machinery, some 300 KB, at every start.
bool readFileStart(const std::filesystem::path& file, std::string& bytes,
                   std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace hinoteku

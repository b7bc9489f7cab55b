#pragma once

// The engine's C interface and the codes this program adds to it; included by
// the store's own .cpp files only, never by a header that the windows see.

#include <sqlcipher/sqlite3.h>

namespace hinoteku {

// What newer engines call SQLITE_READONLY_DIRECTORY: the file's folder may
// not be written, so the engine cannot make its log there.
inline constexpr int kReadOnlyFolder = SQLITE_READONLY | (6 << 8);

}  // namespace hinoteku

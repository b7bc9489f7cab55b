#pragma once

// The engine's C interface and the codes this program adds to it; included by
// the store's own .cpp files only, never by a header that the windows see.

#include <sqlcipher/sqlite3.h>

namespace hinoteku {

// How long a statement waits for another connection's lock.
inline constexpr int kBusyTimeoutMs = 8000;

// What newer engines call SQLITE_READONLY_DIRECTORY: the file's folder may
// not be written, so the engine cannot make its log there.
inline constexpr int kReadOnlyFolder = SQLITE_READONLY | (6 << 8);

// The folder of a book that does not exist yet may not be written, so the
// new book cannot be made there.
inline constexpr int kFolderRefusesNewBook = SQLITE_READONLY | (0x74 << 8);

// The file's left-over log holds pages that do not read back through the
// file's key: it belongs to another file, and replaying it would overwrite
// the book.
inline constexpr int kForeignLog = SQLITE_CORRUPT | (0x70 << 8);

// A page read failed its check: the file is damaged, and from then on the
// connection writes nothing.
inline constexpr int kRefusedDamaged = SQLITE_CORRUPT | (0x71 << 8);

// The file, its log or its shared-memory file is not a regular file.
inline constexpr int kNotAFile = SQLITE_CANTOPEN | (0x72 << 8);

// No ID is left for a new entry.
inline constexpr int kNoFreeId = SQLITE_FULL | (0x73 << 8);

// The file was written by a newer version of the program: it is read-only.
inline constexpr int kNewerBook = SQLITE_READONLY | (0x75 << 8);

}  // namespace hinoteku

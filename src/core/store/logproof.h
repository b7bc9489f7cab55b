#pragma once

#include <string>

#include "store/keyderivation.h"

namespace hinoteku {

// What reading a left-over log beside a book showed.
enum class LogPages {
  // Every page that the engine would take from the log authenticates under
  // the book's key, or the log holds no committed page at all.
  OwnKey,
  // A committed page of the log does not: it was written through another
  // key, or the key is wrong.
  OtherKey,
  // The log could not be read as a log: only the engine can tell what it is.
  NotShown,
};

struct LogCheck {
  LogPages pages = LogPages::NotShown;
  std::size_t pageSize = 0;  // the log's page size, where it has a valid header
};

// Reads the write-ahead log at `logPath` as the engine recovers it (its
// header, then each frame while its salt and running checksum hold, up to
// the last commit) and checks the HMAC of every page in it as the engine's
// codec does, with the book's page key and salt. It reads the log alone,
// never the book: a start with a log costs as much as the log is long.
LogCheck checkLogPages(const std::string& logPath, const PageKey& key, const Salt& salt);

// Whether the first page of the book at `bookPath`, of `pageSize` bytes,
// authenticates under the key: the key is the book's own.
bool firstPageAuthenticates(const std::string& bookPath, std::size_t pageSize, const PageKey& key,
                            const Salt& salt);

}  // namespace hinoteku

#pragma once

#include <string>

#include "store/keyderivation.h"

namespace hinoteku {

// What reading a left-over log beside a book showed.
enum class LogPages {
  // Every page that the engine would take from the log authenticates under
  // the book's key, or the log holds no committed page at all.
  OwnKey,
  // Some page does not, or the log could not be read as a log: only the
  // engine itself can tell what it is.
  NotShown,
};

// Reads the write-ahead log at `logPath` as the engine recovers it (its
// header, then each frame while its salt and running checksum hold, up to
// the last commit) and checks the HMAC of every page in it as the engine's
// codec does, with the book's page key and salt. It reads the log alone,
// never the book: a start with a log costs as much as the log is long.
LogPages checkLogPages(const std::string& logPath, const PageKey& key, const Salt& salt);

}  // namespace hinoteku

#pragma once

#include <QString>

#include <chrono>
#include <string>
#include <vector>

#include "store/syncstate.h"

namespace hinoteku::sync {

// A calendar resource read into what the book would store of it.
struct ResourceEvent {
  std::string uid;
  std::vector<SyncRow> rows;
  // Why it could not be read (Japanese); empty when it was.
  QString fault;
};

// Reads a resource's calendar text. Times are put on zone's clock;
// repeating events are taken to the end of today's year + 10.
ResourceEvent readResource(const std::string& text, const std::string& zone,
                           std::chrono::year_month_day today);

// The rows as the book stores them, for hashing and matching.
std::vector<StoredEntry> entriesOf(const std::vector<SyncRow>& rows);

// The book's version of an event kept beside the server's: its rows, the
// text of each marked as a conflict.
std::vector<SyncRow> conflictCopies(const std::vector<StoredEntry>& rows);

}  // namespace hinoteku::sync

#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "ical/exporter.h"
#include "ical/importresult.h"
#include "store/book.h"

namespace hinoteku {
class Book;
}

namespace hinoteku::ical {

// A file that cannot be read as a calendar. what() is the message for a
// person, in Japanese, naming the file.
class ImportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ImportOptions {
  // The Olson name of the local zone ("Asia/Tokyo"): times are stored in it.
  std::string zone;
  // Occurrences are taken up to the end of today's year + 10, the editor's
  // last year.
  std::chrono::year_month_day today;
  Progress progress;
  // The most occurrences taken of one repeating event, so that a rule of
  // every minute for ten years neither fills the book nor the memory.
  std::int64_t maxOccurrences = 100000;
  // The most rows one event makes, its occurrences and days together.
  std::int64_t maxRowsPerEvent = 100000;
  // The most rows one import writes: the size of book the program is
  // measured at, so that no file can make one it has not been tried with.
  std::int64_t maxRowsPerImport = 1000000;
  // The periods of its frequency (seconds, minutes, ... years) one rule is
  // searched over for occurrences, and all rules of the file together: a
  // rule can look at every second for years and find nothing.
  std::int64_t maxRulePeriods = 100000;
  std::int64_t maxImportPeriods = 1000000;
  // What is read of one VTIMEZONE: its observances, those that repeat (each
  // yearly, as every real zone's do) and their dates. A zone written with its
  // whole history has at most 55 observances, 42 yearly rules and 178 dates
  // (Europe/London, Asia/Tehran and Africa/Casablanca as libical and vobject
  // write them from tzdata); of a larger zone the newest observances by
  // DTSTART are kept, those that give the offsets of recent years.
  int maxZoneObservances = 200;
  int maxZoneRepeats = 100;
  int maxZoneDates = 2000;
  // The longest line kept, after unfolding: what the file could hold when
  // files were read whole and at most 64 MB. A longer line makes its event
  // unreadable, so memory stays bounded by this, not by the file.
  std::int64_t maxLineBytes = 64 * 1024 * 1024;
};

// The largest file read. A calendar of decades of entries is tens of MB
// (100,000 events are 25 MB), and the most rows one import writes come
// from about 250 MB; the rest is room for what the import skips unread
// (attachments, alarms, other programs' properties). The file is read in
// pieces, so its size costs time, not memory.
inline constexpr std::int64_t kMaxFileBytes = std::int64_t(1024) * 1024 * 1024;

// Adds the events of calendar text (fileName names it in messages) in one
// transaction: all or, on an error or cancel, nothing. Throws ImportError
// for a file that is no calendar and DbError when data.mdb fails.
ImportResult importText(Book& book, const std::string& text, const std::string& fileName,
                        const ImportOptions& options);

// Reads calendar text into the rows its events make (batch), writing
// nothing; the result counts what was left out. Throws ImportError as
// importText does.
ImportResult readCalendar(const std::string& text, const std::string& fileName,
                          const ImportOptions& options, ImportBatch& batch);

// The same for a file, named by the bytes of its path, read a piece at a
// time after its size is checked, so that memory does not grow with the
// file. Only a regular file is read: a FIFO, a device or a folder is refused
// at once.
ImportResult importFile(Book& book, const std::string& path, const ImportOptions& options);

// Reads and maps a file as importFile does, writing nothing and touching no
// book: what an import would find, its faults and cuts, with added the rows
// it would write before any is found already there. bookPath names the book
// whose own files are refused.
ImportResult checkFile(const std::string& bookPath, const std::string& path,
                       const ImportOptions& options);

}  // namespace hinoteku::ical

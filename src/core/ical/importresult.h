#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "store/bookchange.h"

namespace hinoteku::ical {

// What an import did, for the message that tells a person.
struct ImportResult {
  std::int64_t added = 0;         // rows written
  std::int64_t alreadyThere = 0;  // rows with the same date, times, text and notes as a stored one,
                                  // or of an event whose version here is the same or later
  std::int64_t updated = 0;       // events whose rows a later version in the file replaced
  std::int64_t untitled = 0;      // events without a summary, written with a text that says so
  // Skipped, each for its reason:
  std::int64_t cancelledEvents = 0;  // STATUS:CANCELLED
  std::int64_t todos = 0;            // VTODO
  std::int64_t journals = 0;         // VJOURNAL
  std::int64_t beyondLastYear = 0;   // repeating events whose later occurrences were left out
  std::int64_t tooManyOccurrences = 0;  // repeating events cut at the most occurrences taken
  std::int64_t maxOccurrences = 0;      // that most
  std::int64_t unknownZone = 0;      // a TZID that neither the file nor the system knows
  std::int64_t noStart = 0;          // no DTSTART
  std::int64_t endBeforeStart = 0;   // ends before it starts
  // Events that could not be read, each with the line where it starts or
  // where its fault is and why; the first few are kept for the message.
  std::int64_t unreadable = 0;
  struct Fault {
    int line = 0;
    std::string why;
  };
  std::vector<Fault> faults;
  std::int64_t brokenRules = 0;      // a rule that cannot be read: the event taken once
  std::int64_t tooLong = 0;          // events cut at the longest span
  std::int64_t maxSpanDays = 0;      // that span
  std::int64_t tooManyRows = 0;      // events cut at the most rows of one event
  std::int64_t maxRowsPerEvent = 0;
  std::int64_t searchCut = 0;        // rules whose search for occurrences was cut
  std::int64_t notTaken = 0;         // events left out once the import's rows were full
  std::int64_t maxRowsPerImport = 0;
  std::int64_t outsideYears = 0;     // events with days before year 1 or after 9999
  std::int64_t zonesCut = 0;         // VTIMEZONEs read only in part
  int lastYear = 0;                  // the last year occurrences are taken in
  bool cancelled = false;            // stopped by the person; nothing written
  // What the import wrote, with its logged change to undo.
  BookChange touched;
};

// The message after an import, in Japanese, one fact a line.
QString summaryText(const ImportResult& result);

}  // namespace hinoteku::ical

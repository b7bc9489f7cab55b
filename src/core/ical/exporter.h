#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/schedule.h"

class QIODevice;

namespace hinoteku {
class Book;
}

namespace hinoteku::ical {

// Told the rows done so far and the rows in all; false stops the work.
using Progress = std::function<bool(std::int64_t done, std::int64_t total)>;

struct ExportOptions {
  // The dates to write, both included; nothing is no bound.
  std::optional<std::chrono::year_month_day> from;
  std::optional<std::chrono::year_month_day> to;
  // The Olson name of the zone the stored times are in ("Asia/Tokyo").
  std::string zone;
  // When the file is made, for DTSTAMP.
  std::chrono::sys_seconds stamp{};
  Progress progress;
};

struct ExportResult {
  std::int64_t written = 0;
  // Rows that are no event: a date that is no day, a time that is no time.
  std::int64_t leftOut = 0;
  bool cancelled = false;
  // Rows whose colour flag is none of 1 to 4 (5, empty, NULL): no event
  // either, since what they are is not known.
  std::int64_t badFlag = 0;
};

// The key in パラム of the random token that, with a row's ID, makes its UID.
inline constexpr const char* kUidTokenKey = "icaluid";

// The token of this data file, made and stored the first time it is asked for.
std::string uidToken(Book& book);

// Writes the rows as one calendar, each event as soon as it is made, so that
// memory stays the same however many rows there are. Throws DbError when the
// file cannot be read and std::runtime_error when out cannot be written.
ExportResult exportCalendar(Book& book, QIODevice& out, const ExportOptions& options);

// One event as a calendar of its own (a CalDAV resource): its rows under
// uid, a span over days as one event, other rows as occurrences of the
// first. Rows that are no event are left out; empty when none is left.
std::string eventCalendar(const std::string& uid, std::vector<StoredEntry> rows,
                          const std::string& zone, std::chrono::sys_seconds stamp);

// One event of rows that are one span (isOneSpan()) as exportCalendar writes
// it: under uid, on zone's clock, the lines of more after its DTSTAMP.
std::string spanEvent(const std::string& uid, const std::vector<StoredEntry>& rows,
                      const std::string& zone, std::chrono::sys_seconds stamp,
                      const std::vector<std::string>& more = {});

// A content line folded at 75 octets, never inside a character, ending CR LF.
std::string foldedLine(std::string_view line);

// Components (VEVENTs and the VTIMEZONEs they name, as seriesOut() gives
// them) as a calendar of their own, a CalDAV resource: a zone named but not
// held comes from the system, under its Olson name.
std::string calendarOfComponents(const std::string& components);

// Rows read and written per batch.
inline constexpr std::size_t kExportBatchRows = 4096;

}  // namespace hinoteku::ical

#pragma once

#include <chrono>
#include <cstdint>

namespace hinoteku {
class Book;
}

namespace hinoteku::ical {

// The last year whose occurrences of repeating events a book holds on
// today: today's year + 10, the editor's last year.
int horizonYear(std::chrono::year_month_day today);

// Carries the book's stored series (imported, or synced from a server) on
// to today's horizon: the occurrences after the year the book records are
// read from each event's components as stored (their exceptions and
// changed occurrences with them) and added in one transaction. Occurrences
// before that year are never added again, so one deleted in the window
// stays deleted. A book that records no year yet records today's, once it
// holds a series. Returns the rows added; throws DbError when the file fails.
std::int64_t extendHorizon(Book& book, std::chrono::year_month_day today);

// Whether extendHorizon has anything to look at on today: the book records
// no year yet, or one before today's horizon. One read of the book's
// settings, so that a start in a year already carried does no more.
bool horizonDue(Book& book, std::chrono::year_month_day today);

}  // namespace hinoteku::ical

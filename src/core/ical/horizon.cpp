#include "ical/horizon.h"

#include <algorithm>
#include <string>
#include <vector>

#include "ical/importer.h"
#include "store/book.h"

namespace hinoteku::ical {

int horizonYear(std::chrono::year_month_day today) { return int(today.year()) + 10; }

bool horizonDue(Book& book, std::chrono::year_month_day today) {
  if (book.readOnly() || !today.ok()) return false;
  const std::optional<int> from = book.seriesHorizon();
  return !from || *from < horizonYear(today);
}

std::int64_t extendHorizon(Book& book, std::chrono::year_month_day today) {
  if (!horizonDue(book, today)) return 0;
  const int to = horizonYear(today);
  std::optional<int> from = book.seriesHorizon();
  const std::vector<std::pair<std::string, std::string>> series = book.seriesComponents();
  if (!from) {
    // A book without series records today's year too, so that its next
    // start has nothing to look at; a series imported later reaches the
    // import's own horizon, which is never before this one.
    if (series.empty()) {
      book.storeSeriesHorizon(to);
      return 0;
    }
    // A book from before the horizon was recorded: its series reach as far
    // as their last row.
    const std::optional<std::string> last = book.lastSeriesDate();
    int year = to;
    if (last && last->size() >= 4) year = std::min(to, std::stoi(last->substr(0, 4)));
    book.storeSeriesHorizon(year);
    if (year >= to) return 0;
    from = year;
  }
  const std::string after = std::to_string(*from) + "1231";
  ImportOptions options;
  options.zone = book.zone();
  options.today = today;
  std::vector<Book::SeriesOccurrences> events;
  for (const auto& [uid, component] : series) {
    // An imported event keeps its components bare, a synced one its whole
    // resource.
    const bool whole = component.rfind("BEGIN:VCALENDAR", 0) == 0;
    const std::string text =
        whole ? component
              : "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Hinoteku//JA\r\n" + component +
                    "END:VCALENDAR\r\n";
    ImportBatch batch;
    try {
      readCalendar(text, "繰り返しの予定", options, batch);
    } catch (const ImportError&) {
      continue;  // kept as they are
    }
    Book::SeriesOccurrences e{uid, component, {}};
    for (ImportItem& item : batch.items) {
      // The occurrences of this series that start after the horizon.
      if (!item.event || item.event->uid != uid || item.occurrence.empty() || item.rows.empty()) continue;
      if (item.rows.front().date <= after) continue;
      e.items.push_back(std::move(item));
    }
    if (!e.items.empty()) events.push_back(std::move(e));
  }
  return book.extendSeries(*from, to, events).added;
}

}  // namespace hinoteku::ical

#include "ical/exporter.h"

#include <QByteArray>
#include <QIODevice>
#include <QRandomGenerator>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <future>
#include <map>
#include <set>
#include <unordered_map>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>
#include <stdexcept>

#include "calendar/textforms.h"
#include "entry/entry.h"
#include "platform/filereason.h"
#include "ical/eventmapping.h"
#include "ical/icalptr.h"
#include "ical/seriesout.h"
#include "store/book.h"
#include "version.h"

namespace hinoteku::ical {

namespace {

using namespace std::chrono;

const std::string kProdId = std::string("-//Hinoteku//Hinoteku ") + kVersion + "//JA";
constexpr const char* kFlagProperty = "X-HINOTEKU-FLAG";

void write(QIODevice& out, const char* data, qint64 size) {
  if (out.write(data, size) != size) {
    throw std::runtime_error(fileReason(out).toStdString());
  }
}

void write(QIODevice& out, const std::string& text) {
  write(out, text.data(), qint64(text.size()));
}

void writeOwned(QIODevice& out, char* text) {
  const StringPtr owned(text);
  write(out, owned.get(), qint64(std::strlen(owned.get())));
}

// A content line, folded at 75 octets and never inside a character.
void appendLine(std::string& out, std::string_view line) {
  std::size_t at = 0, limit = 75;
  while (line.size() - at > limit) {
    std::size_t cut = at + limit;
    while (cut > at + 1 && ((unsigned char)line[cut] & 0xC0) == 0x80) --cut;
    out.append(line.substr(at, cut - at)).append("\r\n ");
    at = cut;
    limit = 74;
  }
  out.append(line.substr(at)).append("\r\n");
}

// A TEXT value: backslash, semicolon, comma and line break escaped.
std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\\' || c == ';' || c == ',') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out.append("\\n");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// YYYYMMDD, or YYYYMMDDTHHMMSS of minutes into the day (1440 is the next
// day's 000000). Written by hand: libical writes no time after year 4999.
std::string dateText(year_month_day d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02u%02u", int(d.year()), unsigned(d.month()),
                unsigned(d.day()));
  return buf;
}

std::string timeText(year_month_day d, int minutes) {
  if (minutes == 1440) return timeText(year_month_day{sys_days{d} + days{1}}, 0);
  char buf[16];
  std::snprintf(buf, sizeof buf, "T%02d%02d00", minutes / 60, minutes % 60);
  return dateText(d) + buf;
}

// The system's VTIMEZONE of a zone under tzid (its Olson name: libical
// names the zones it reads from the system with a prefix of its own, which
// other programs do not know), from the year before
// fromYear on when one is given: the zone's whole history holds more
// rules than a reader needs (or takes: ours keeps ten).
std::string zoneText(icaltimezone* zone, const std::string& tzid, std::optional<int> fromYear) {
  icalcomponent* vtimezone = icaltimezone_get_component(zone);
  if (vtimezone == nullptr) return {};
  const ComponentPtr copy(icalcomponent_new_clone(vtimezone));
  if (icalproperty* p = icalcomponent_get_first_property(copy.get(), ICAL_TZID_PROPERTY)) {
    icalproperty_set_tzid(p, tzid.c_str());
  }
  if (fromYear) {
    icaltimetype start = icaltime_null_time();
    start.year = std::max(1, *fromYear - 1);
    start.month = 1;
    start.day = 1;
    start.zone = icaltimezone_get_utc_timezone();
    icaltimezone_truncate_vtimezone(copy.get(), start, icaltime_null_time(), 0);
  }
  const StringPtr text(icalcomponent_as_ical_string_r(copy.get()));
  return text.get();
}

void writeZone(QIODevice& out, icaltimezone* zone, const std::string& tzid,
               std::optional<int> fromYear = std::nullopt) {
  write(out, zoneText(zone, tzid, fromYear));
}

std::string stampOf(sys_seconds t) {
  const sys_days d = floor<days>(t);
  const hh_mm_ss<seconds> hms{t - d};
  char buf[16];
  std::snprintf(buf, sizeof buf, "T%02d%02d%02dZ", int(hms.hours().count()),
                int(hms.minutes().count()), int(hms.seconds().count()));
  return dateText(year_month_day{d}) + buf;
}

// What every event of one export shares.
struct Context {
  icaltimezone* zone;
  std::string tzid;
  std::string token;
  std::string stamp;  // DTSTAMP's value
};

// The events of some rows, as text.
struct Chunk {
  std::string text;
  std::int64_t written = 0;
  std::int64_t leftOut = 0;
  std::int64_t badFlag = 0;
};

// A stored text as an exact copy where the format cannot carry it.
std::string exactCopy(const std::string& text) {
  return QByteArray::fromStdString(text).toBase64().toStdString();
}

// When an event starts and ends: whole days from start to the day before
// endDate, or a time of startDate to a time of endDate.
struct Span {
  bool allDay = false;
  year_month_day startDate;
  int startMinutes = 0;
  year_month_day endDate;  // the day after the last, for whole days
  int endMinutes = 0;
};

Span spanOf(const RowEvent& ev) {
  if (ev.allDay) return {true, ev.date, 0, year_month_day{sys_days{ev.date} + days{1}}, 0};
  return {false, ev.date, ev.startMinutes, ev.date, ev.endMinutes};
}

// The span of rows that are one (isOneSpan()): whole days when every row is.
Span spanOfRows(const std::vector<StoredEntry>& rows) {
  const auto first = eventOfRow(rows.front().date, rows.front().start, rows.front().end);
  const auto last = eventOfRow(rows.back().date, rows.back().start, rows.back().end);
  Span span = spanOf(*first);
  if (!std::all_of(rows.begin(), rows.end(),
                   [](const StoredEntry& r) { return r.start == "0000" && r.end == "2400"; })) {
    span.allDay = false;
    span.endDate = last->date;
    span.endMinutes = last->endMinutes;
  } else {
    span.endDate = year_month_day{sys_days{last->date} + days{1}};
  }
  return span;
}

bool isLastDay(year_month_day d) {
  return d.year() == year{9999} && d.month() == December && d.day() == day{31};
}

// more: lines that follow DTSTAMP (RECURRENCE-ID, RDATE).
void appendEvent(std::string& out, const std::string& uid, const StoredEntry& row, const Span& ev,
                 const Context& ctx, const std::vector<std::string>& more = {}) {
  out += "BEGIN:VEVENT\r\n";
  appendLine(out, "UID:" + uid);
  out += "DTSTAMP:" + ctx.stamp + "\r\n";
  for (const std::string& l : more) appendLine(out, l);
  if (ev.allDay) {
    out += "DTSTART;VALUE=DATE:" + dateText(ev.startDate) + "\r\n";
    // The day after 9999-12-31 has no date of the format: a length instead.
    if (ev.endDate.year() > year{9999}) {
      out += "DURATION:P" + std::to_string((sys_days{ev.endDate} - sys_days{ev.startDate}).count()) +
             "D\r\n";
    } else {
      out += "DTEND;VALUE=DATE:" + dateText(ev.endDate) + "\r\n";
    }
  } else {
    // Times in UTC end in Z; a zone this machine does not know leaves them
    // floating, as they are stored.
    const bool utc = ctx.zone == icaltimezone_get_utc_timezone();
    const std::string zoned = ctx.zone != nullptr && !utc ? ";TZID=" + ctx.tzid : std::string();
    const std::string z = utc ? "Z" : "";
    appendLine(out, "DTSTART" + zoned + ":" + timeText(ev.startDate, ev.startMinutes) + z);
    // A row that takes no time is an event with a start alone, as the
    // format has it; DTEND may not equal DTSTART.
    const std::int64_t length = (sys_days{ev.endDate} - sys_days{ev.startDate}).count() * 1440 +
                                ev.endMinutes - ev.startMinutes;
    if (ev.endMinutes == 1440 && isLastDay(ev.endDate)) {
      appendLine(out, "DURATION:PT" + std::to_string(length) + "M");
    } else if (length != 0) {
      appendLine(out, "DTEND" + zoned + ":" + timeText(ev.endDate, ev.endMinutes) + z);
    }
  }
  const std::string text = carriedText(row.text);
  appendLine(out, "SUMMARY:" + escaped(text));
  NotesParts parts = partsOfNotes(row.notes);
  if (parts.location) {
    parts.location = carriedText(*parts.location);
    appendLine(out, "LOCATION:" + escaped(*parts.location));
  }
  if (parts.description) {
    parts.description = carriedText(*parts.description);
    appendLine(out, "DESCRIPTION:" + escaped(*parts.description));
  }
  out += std::string(kFlagProperty) + ":" + row.flag + "\r\n";
  // What the format cannot carry (the text "（件名なし）" stands for, a CR,
  // a control character) goes beside it exactly, for this program.
  if (textOf(text) != row.text) appendLine(out, "X-HINOTEKU-TEXT:" + exactCopy(row.text));
  if (notesOf(parts.location, parts.description) != row.notes) {
    appendLine(out, "X-HINOTEKU-NOTES:" + exactCopy(row.notes));
  }
  out += "END:VEVENT\r\n";
}

// What goes out for one row: the row as an event, the whole event it is one
// row of (once, at its first row), or nothing (a later row of such an event).
struct RowOut {
  const std::string* group = nullptr;
  bool skip = false;
};

Chunk eventsOf(const std::vector<Book::LinkedEntry>& rows, const std::vector<RowOut>& outs,
               std::size_t from, std::size_t to, const Context& ctx) {
  Chunk chunk;
  for (std::size_t i = from; i < to; ++i) {
    if (outs[i].skip) continue;
    if (outs[i].group != nullptr) {
      chunk.text += *outs[i].group;
      ++chunk.written;
      continue;
    }
    const StoredEntry& row = rows[i].entry;
    const auto ev = eventOfRow(row.date, row.start, row.end);
    if (!ev) {
      ++chunk.leftOut;
      continue;
    }
    if (!flagIndex(row.flag)) {
      ++chunk.badFlag;
      continue;
    }
    const std::string uid = rows[i].event != 0
                                ? rows[i].uid
                                : std::to_string(row.id) + "-" + ctx.token + "@hinoteku";
    appendEvent(chunk.text, uid, row, spanOf(*ev), ctx);
    ++chunk.written;
  }
  return chunk;
}

// The events that go out whole, by their ID, and the VTIMEZONEs their
// components need beside the book's own.
struct Groups {
  // An event that is no longer one event goes out row by row: no text.
  std::unordered_map<std::int64_t, std::optional<std::string>> text;
  std::map<std::string, std::string> zones;  // TZID -> VTIMEZONE as it came in
  std::set<std::string> zonesNamed;
  // The earliest year an event of those starts in.
  std::optional<int> firstYear;
  // Rows of such events that go out as events of their own.
  std::set<std::int64_t> alone;
};

// Splits stored components into their events and their VTIMEZONEs.
std::string eventsOfComponent(const std::string& component, Groups& groups) {
  std::string events;
  std::size_t at = 0;
  while (at < component.size()) {
    const std::size_t zone = component.find("BEGIN:VTIMEZONE\r\n", at);
    events.append(component, at, (zone == std::string::npos ? component.size() : zone) - at);
    if (zone == std::string::npos) break;
    const std::string endLine = "END:VTIMEZONE\r\n";
    std::size_t end = component.find(endLine, zone);
    end = end == std::string::npos ? component.size() : end + endLine.size();
    const std::string text = component.substr(zone, end - zone);
    const std::size_t id = text.find("\r\nTZID:");
    if (id != std::string::npos) {
      const std::size_t eol = text.find("\r\n", id + 7);
      groups.zones.emplace(text.substr(id + 7, eol - id - 7), text);
    }
    at = end;
  }
  for (const std::string& tzid : ical::zonesNamed(events)) groups.zonesNamed.insert(tzid);
  for (std::size_t at = events.find("\nDTSTART"); at != std::string::npos;
       at = events.find("\nDTSTART", at + 1)) {
    const std::size_t colon = events.find(':', at);
    if (colon == std::string::npos || colon + 4 >= events.size()) break;
    int year = 0;
    const auto [end, ec] = std::from_chars(events.data() + colon + 1, events.data() + colon + 5, year);
    if (ec == std::errc() && end == events.data() + colon + 5) {
      groups.firstYear = std::min(groups.firstYear.value_or(year), year);
    }
  }
  return events;
}

Groups groupsOf(Book& book, const Context& ctx, sys_seconds stamp) {
  Groups groups;
  book.forEachGroupedEvent([&](const Book::EventRows& e) {
    std::optional<std::string>& text = groups.text[e.id];
    if (!e.component.empty()) {
      // A repeating event as its rows now are; other components while
      // every row is as they made it.
      if (const auto out = seriesOut(e.component, e.links, ctx.tzid, stamp)) {
        groups.alone.insert(out->alone.begin(), out->alone.end());
        if (!out->components.empty()) text = eventsOfComponent(out->components, groups);
        return;
      }
      if (e.asImported) {
        text = eventsOfComponent(componentsOf(e.component), groups);
        return;
      }
    }
    if (!isOneSpan(e.rows) || !flagIndex(e.rows.front().flag)) return;
    text.emplace();
    appendEvent(*text, e.uid, e.rows.front(), spanOfRows(e.rows), ctx);
  });
  return groups;
}

// The zone's TZID parameter and the Z of UTC, as the times of ctx are written.
std::pair<std::string, std::string> zoneParts(const Context& ctx) {
  const bool utc = ctx.zone == icaltimezone_get_utc_timezone();
  return {ctx.zone != nullptr && !utc ? ";TZID=" + ctx.tzid : std::string(), utc ? "Z" : ""};
}

}  // namespace

std::string spanEvent(const std::string& uid, const std::vector<StoredEntry>& rows,
                      const std::string& zone, std::chrono::sys_seconds stamp,
                      const std::vector<std::string>& more) {
  const Context ctx{zoneNamed(zone), zone, std::string(), stampOf(stamp)};
  std::string out;
  appendEvent(out, uid, rows.front(), spanOfRows(rows), ctx, more);
  return out;
}

std::string foldedLine(std::string_view line) {
  std::string out;
  appendLine(out, line);
  return out;
}

std::string calendarOfComponents(const std::string& components) {
  Groups groups;
  const std::string events = eventsOfComponent(components, groups);
  std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:" + kProdId + "\r\n";
  for (const std::string& tzid : groups.zonesNamed) {
    if (const auto z = groups.zones.find(tzid); z != groups.zones.end()) {
      out += z->second;
      continue;
    }
    icaltimezone* zone = zoneNamed(tzid);
    if (zone == nullptr || zone == icaltimezone_get_utc_timezone()) continue;
    out += zoneText(zone, tzid, groups.firstYear);
  }
  return out + events + "END:VCALENDAR\r\n";
}

std::string eventCalendar(const std::string& uid, std::vector<StoredEntry> rows,
                          const std::string& zone, std::chrono::sys_seconds stamp) {
  const Context ctx{zoneNamed(zone), zone, std::string(), stampOf(stamp)};
  std::vector<StoredEntry> r;
  std::vector<RowEvent> e;
  std::erase_if(rows, [](const StoredEntry& row) {
    return !eventOfRow(row.date, row.start, row.end) || !flagIndex(row.flag);
  });
  if (rows.empty()) return {};
  std::sort(rows.begin(), rows.end(), [](const StoredEntry& a, const StoredEntry& b) {
    return std::tie(a.date, a.start, a.id) < std::tie(b.date, b.start, b.id);
  });
  for (const StoredEntry& row : rows) {
    r.push_back(row);
    e.push_back(*eventOfRow(row.date, row.start, row.end));
  }
  const auto [tzid, z] = zoneParts(ctx);
  auto startOf = [&, tzid = tzid, z = z](const RowEvent& ev) {
    if (ev.allDay) return ";VALUE=DATE:" + dateText(ev.date);
    return tzid + ":" + timeText(ev.date, ev.startMinutes) + z;
  };
  std::string events;
  if (r.size() == 1) {
    appendEvent(events, uid, r[0], spanOf(e[0]), ctx);
  } else if (isOneSpan(r)) {
    appendEvent(events, uid, r[0], spanOfRows(r), ctx);
  } else {
    // Occurrences: the first row is the event, every other an RDATE of it
    // with an override that says its own times and text.
    std::vector<std::string> rdates;
    for (std::size_t i = 1; i < r.size(); ++i) rdates.push_back("RDATE" + startOf(e[i]));
    appendEvent(events, uid, r[0], spanOf(e[0]), ctx, rdates);
    for (std::size_t i = 1; i < r.size(); ++i) {
      appendEvent(events, uid, r[i], spanOf(e[i]), ctx, {"RECURRENCE-ID" + startOf(e[i])});
    }
  }
  std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:" + kProdId + "\r\n";
  // The zone only when a time names it (an all-day event names none), from
  // the year before the first row on: what the event's times need, not the
  // zone's whole history.
  if (ctx.zone != nullptr && ctx.zone != icaltimezone_get_utc_timezone() &&
      events.find(";TZID=") != std::string::npos) {
    out += zoneText(ctx.zone, ctx.tzid, int(e.front().date.year()));
  }
  out += events;
  out += "END:VCALENDAR\r\n";
  return out;
}

std::string uidToken(Book& book) {
  if (auto token = book.setting(kUidTokenKey); token && !token->empty()) return *token;
  const quint64 a = QRandomGenerator::system()->generate64();
  const quint64 b = QRandomGenerator::system()->generate64();
  const std::string token =
      (QString::number(a, 16).rightJustified(16, '0') + QString::number(b, 16).rightJustified(16, '0'))
          .toStdString();
  // A book of a newer version is read-only: its export's UIDs then hold for
  // this export only.
  if (!book.readOnly()) book.storeSettings({{kUidTokenKey, token}});
  return token;
}

ExportResult exportCalendar(Book& book, QIODevice& out, const ExportOptions& options) {
  const Context ctx{zoneNamed(options.zone), options.zone, uidToken(book), stampOf(options.stamp)};
  std::optional<std::string> from, to;
  if (options.from) from = dateKey(*options.from);
  if (options.to) to = dateKey(*options.to);
  const std::unique_ptr<Book::LinkedRange> rows = book.linkedRange(from, to);
  const Groups groups = groupsOf(book, ctx, options.stamp);
  std::set<std::int64_t> groupsWritten;
  const std::int64_t total = rows->total();

  ExportResult result;
  write(out, "BEGIN:VCALENDAR\r\n");
  // Each property is owned from the moment it is made, so that a write
  // that throws leaks none of them.
  for (const PropertyPtr& p : {PropertyPtr(icalproperty_new_version("2.0")),
                               PropertyPtr(icalproperty_new_prodid(kProdId.c_str())),
                               PropertyPtr(icalproperty_new_calscale("GREGORIAN"))}) {
    writeOwned(out, icalproperty_as_ical_string_r(p.get()));
  }
  if (ctx.zone != nullptr && ctx.zone != icaltimezone_get_utc_timezone()) {
    writeZone(out, ctx.zone, ctx.tzid);
  }


  // Reading and decrypting the rows takes a third of the time, making the
  // events half and writing them the rest: while this thread reads a batch,
  // workers make the events of the one before and another thread writes
  // them, in order. At most three batches are held, whatever the row count.
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::future<void> writing;
  std::int64_t done = 0;
  while (true) {
    if (options.progress && !options.progress(done, total)) {
      if (writing.valid()) writing.get();
      result.cancelled = true;
      return result;
    }
    auto batch = std::make_shared<std::vector<Book::LinkedEntry>>();
    batch->reserve(kExportBatchRows);
    rows->next(*batch, kExportBatchRows);
    done += std::int64_t(batch->size());
    // An event that goes out whole goes at its first row.
    auto outs = std::make_shared<std::vector<RowOut>>(batch->size());
    for (std::size_t i = 0; i < batch->size(); ++i) {
      const std::int64_t event = (*batch)[i].event;
      if (event == 0) continue;
      if (groups.alone.contains((*batch)[i].entry.id)) {
        (*batch)[i].event = 0;
        continue;
      }
      const auto g = groups.text.find(event);
      if (g == groups.text.end()) continue;
      if (!g->second) {
        // Its rows each an event of their own.
        (*batch)[i].event = 0;
        continue;
      }
      if (groupsWritten.insert(event).second) (*outs)[i].group = &*g->second;
      else (*outs)[i].skip = true;
    }
    if (writing.valid()) writing.get();
    if (batch->empty()) break;
    std::vector<std::future<Chunk>> chunks;
    const std::size_t per = (batch->size() + workers - 1) / workers;
    for (std::size_t from = 0; from < batch->size(); from += per) {
      const std::size_t to = std::min(batch->size(), from + per);
      chunks.push_back(std::async(std::launch::async,
                                  [batch, outs, from, to, &ctx] {
                                    return eventsOf(*batch, *outs, from, to, ctx);
                                  }));
    }
    writing = std::async(std::launch::async, [chunks = std::move(chunks), &out, &result]() mutable {
      for (auto& f : chunks) {
        const Chunk c = f.get();
        write(out, c.text);
        result.written += c.written;
        result.leftOut += c.leftOut;
        result.badFlag += c.badFlag;
      }
    });
  }
  if (writing.valid()) writing.get();
  // The zones that events as they came in name, written after them, as the
  // format allows: the file's own where it had one, else the system's.
  for (const std::string& tzid : groups.zonesNamed) {
    if (tzid == ctx.tzid) continue;
    if (const auto z = groups.zones.find(tzid); z != groups.zones.end()) {
      write(out, z->second);
    } else if (icaltimezone* zone = zoneNamed(tzid)) {
      writeZone(out, zone, tzid, groups.firstYear);
    }
  }
  write(out, "END:VCALENDAR\r\n");
  return result;
}

}  // namespace hinoteku::ical

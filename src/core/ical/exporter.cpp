#include "ical/exporter.h"

#include <QByteArray>
#include <QIODevice>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <future>
#include <memory>
#include <thread>
#include <vector>
#include <stdexcept>

#include "calendar/textforms.h"
#include "entry/entry.h"
#include "platform/filereason.h"
#include "ical/eventmapping.h"
#include "ical/icalptr.h"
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

// The zone's VTIMEZONE under its Olson name: libical names the zones it
// reads from the system with a prefix of its own, which other programs do
// not know.
void writeZone(QIODevice& out, icaltimezone* zone, const std::string& tzid) {
  icalcomponent* vtimezone = icaltimezone_get_component(zone);
  if (vtimezone == nullptr) return;
  const ComponentPtr copy(icalcomponent_new_clone(vtimezone));
  if (icalproperty* p = icalcomponent_get_first_property(copy.get(), ICAL_TZID_PROPERTY)) {
    icalproperty_set_tzid(p, tzid.c_str());
  }
  writeOwned(out, icalcomponent_as_ical_string_r(copy.get()));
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

// What an event adds to its first row: a UID of its own, the end of a span
// over several days, the other rows as occurrences, or the occurrence it
// stands for.
struct EventExtras {
  std::string uid;
  std::optional<std::string> endLine;      // DTEND's whole line
  std::vector<std::string> moreLines;      // RDATE lines
  std::optional<std::string> recurrenceId; // RECURRENCE-ID's whole line
};

std::string dateText(year_month_day d);
std::string timeText(year_month_day d, int minutes);

void appendEvent(std::string& out, const StoredEntry& row, const RowEvent& ev, const Context& ctx,
                 const EventExtras* extras = nullptr) {
  out += "BEGIN:VEVENT\r\n";
  if (extras != nullptr) appendLine(out, "UID:" + extras->uid);
  else appendLine(out, "UID:" + std::to_string(row.id) + "-" + ctx.token + "@hinoteku");
  out += "DTSTAMP:" + ctx.stamp + "\r\n";
  if (extras != nullptr && extras->recurrenceId) appendLine(out, *extras->recurrenceId);
  if (extras != nullptr) {
    for (const std::string& l : extras->moreLines) appendLine(out, l);
  }
  if (extras != nullptr && extras->endLine) {
    const bool utc = ctx.zone == icaltimezone_get_utc_timezone();
    const std::string zoned = ctx.zone != nullptr && !utc ? ";TZID=" + ctx.tzid : std::string();
    if (ev.allDay) {
      out += "DTSTART;VALUE=DATE:" + dateText(ev.date) + "\r\n";
    } else {
      appendLine(out, "DTSTART" + zoned + ":" + timeText(ev.date, ev.startMinutes) + (utc ? "Z" : ""));
    }
    appendLine(out, *extras->endLine);
  } else if (ev.allDay) {
    out += "DTSTART;VALUE=DATE:" + dateText(ev.date) + "\r\n";
    // The day after 9999-12-31 has no date of the format: a length instead.
    if (ev.date.year() == year{9999} && ev.date.month() == December && ev.date.day() == day{31}) {
      out += "DURATION:P1D\r\n";
    } else {
      out += "DTEND;VALUE=DATE:" + dateText(year_month_day{sys_days{ev.date} + days{1}}) + "\r\n";
    }
  } else {
    // Times in UTC end in Z; a zone this machine does not know leaves them
    // floating, as they are stored.
    const bool utc = ctx.zone == icaltimezone_get_utc_timezone();
    const std::string zoned = ctx.zone != nullptr && !utc ? ";TZID=" + ctx.tzid : std::string();
    const std::string z = utc ? "Z" : "";
    appendLine(out, "DTSTART" + zoned + ":" + timeText(ev.date, ev.startMinutes) + z);
    // A row that takes no time is an event with a start alone, as the
    // format has it; DTEND may not equal DTSTART.
    if (ev.endMinutes == 1440 && ev.date.year() == year{9999} && ev.date.month() == December &&
        ev.date.day() == day{31}) {
      appendLine(out, "DURATION:PT" + std::to_string(1440 - ev.startMinutes) + "M");
    } else if (ev.endMinutes != ev.startMinutes) {
      appendLine(out, "DTEND" + zoned + ":" + timeText(ev.date, ev.endMinutes) + z);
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

Chunk eventsOf(const std::vector<StoredEntry>& rows, std::size_t from, std::size_t to,
               const Context& ctx) {
  Chunk chunk;
  for (std::size_t i = from; i < to; ++i) {
    const StoredEntry& row = rows[i];
    const auto ev = eventOfRow(row.date, row.start, row.end);
    if (!ev) {
      ++chunk.leftOut;
      continue;
    }
    if (!flagIndex(row.flag)) {
      ++chunk.badFlag;
      continue;
    }
    appendEvent(chunk.text, row, *ev, ctx);
    ++chunk.written;
  }
  return chunk;
}

// The zone's TZID parameter and the Z of UTC, as the times of ctx are written.
std::pair<std::string, std::string> zoneParts(const Context& ctx) {
  const bool utc = ctx.zone == icaltimezone_get_utc_timezone();
  return {ctx.zone != nullptr && !utc ? ";TZID=" + ctx.tzid : std::string(), utc ? "Z" : ""};
}

bool sameContent(const StoredEntry& a, const StoredEntry& b) {
  return a.text == b.text && a.notes == b.notes && a.flag == b.flag;
}

// Whether rows (in order) are one span over consecutive days, as the editor
// splits an entry: the first to the end of its day, the last from its start.
bool isSpan(const std::vector<StoredEntry>& rows, const std::vector<RowEvent>& evs) {
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (!sameContent(rows[0], rows[i])) return false;
    if (sys_days{evs[i].date} != sys_days{evs[i - 1].date} + days{1}) return false;
    if (evs[i - 1].endMinutes != 1440 || evs[i].startMinutes != 0) return false;
  }
  return true;
}

}  // namespace

std::string eventCalendar(const std::string& uid, std::vector<StoredEntry> rows,
                          const std::string& zone, std::chrono::sys_seconds stamp) {
  const Context ctx{zoneNamed(zone), zone, std::string(), stampOf(stamp)};
  std::vector<RowEvent> evs;
  std::vector<StoredEntry> kept;
  for (const StoredEntry& r : rows) {
    const auto ev = eventOfRow(r.date, r.start, r.end);
    if (!ev || !flagIndex(r.flag)) continue;
    kept.push_back(r);
    evs.push_back(*ev);
  }
  if (kept.empty()) return {};
  std::vector<std::size_t> order(kept.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::tie(kept[a].date, kept[a].start, kept[a].id) <
           std::tie(kept[b].date, kept[b].start, kept[b].id);
  });
  std::vector<StoredEntry> r;
  std::vector<RowEvent> e;
  for (std::size_t i : order) {
    r.push_back(kept[i]);
    e.push_back(evs[i]);
  }
  std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:" + kProdId + "\r\n";
  if (ctx.zone != nullptr && ctx.zone != icaltimezone_get_utc_timezone()) {
    icalcomponent* vtimezone = icaltimezone_get_component(ctx.zone);
    if (vtimezone != nullptr) {
      const ComponentPtr copy(icalcomponent_new_clone(vtimezone));
      if (icalproperty* p = icalcomponent_get_first_property(copy.get(), ICAL_TZID_PROPERTY)) {
        icalproperty_set_tzid(p, ctx.tzid.c_str());
      }
      const StringPtr text(icalcomponent_as_ical_string_r(copy.get()));
      out += text.get();
    }
  }
  const auto [tzid, z] = zoneParts(ctx);
  auto startOf = [&, tzid = tzid, z = z](const RowEvent& ev) {
    if (ev.allDay) return ";VALUE=DATE:" + dateText(ev.date);
    return tzid + ":" + timeText(ev.date, ev.startMinutes) + z;
  };
  EventExtras first{uid, std::nullopt, {}, std::nullopt};
  if (r.size() == 1) {
    appendEvent(out, r[0], e[0], ctx, &first);
  } else if (isSpan(r, e)) {
    RowEvent ev = e[0];
    const RowEvent& last = e.back();
    const bool allDay = std::all_of(e.begin(), e.end(), [](const RowEvent& x) { return x.allDay; });
    ev.allDay = allDay;
    if (allDay) {
      first.endLine = "DTEND;VALUE=DATE:" + dateText(year_month_day{sys_days{last.date} + days{1}});
    } else {
      first.endLine = "DTEND" + tzid + ":" + timeText(last.date, last.endMinutes) + z;
    }
    appendEvent(out, r[0], ev, ctx, &first);
  } else {
    // Occurrences: the first row is the event, every other an RDATE of it
    // with an override that says its own times and text.
    for (std::size_t i = 1; i < r.size(); ++i) {
      first.moreLines.push_back("RDATE" + startOf(e[i]));
    }
    appendEvent(out, r[0], e[0], ctx, &first);
    for (std::size_t i = 1; i < r.size(); ++i) {
      EventExtras one{uid, std::nullopt, {}, "RECURRENCE-ID" + startOf(e[i])};
      appendEvent(out, r[i], e[i], ctx, &one);
    }
  }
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
  const std::unique_ptr<Book::Range> rows = book.range(from, to);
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
    auto batch = std::make_shared<std::vector<StoredEntry>>();
    batch->reserve(kExportBatchRows);
    rows->next(*batch, kExportBatchRows);
    done += std::int64_t(batch->size());
    if (writing.valid()) writing.get();
    if (batch->empty()) break;
    std::vector<std::future<Chunk>> chunks;
    const std::size_t per = (batch->size() + workers - 1) / workers;
    for (std::size_t from = 0; from < batch->size(); from += per) {
      const std::size_t to = std::min(batch->size(), from + per);
      chunks.push_back(std::async(std::launch::async,
                                  [batch, from, to, &ctx] { return eventsOf(*batch, from, to, ctx); }));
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
  write(out, "END:VCALENDAR\r\n");
  return result;
}

}  // namespace hinoteku::ical

#include "ical/exporter.h"

#include <QIODevice>
#include <QRandomGenerator>

#include <algorithm>
#include <cstring>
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

icaltimetype dateOf(year_month_day d) {
  icaltimetype t = icaltime_null_date();
  t.year = int(d.year());
  t.month = int(unsigned(d.month()));
  t.day = int(unsigned(d.day()));
  return t;
}

icaltimetype timeOf(year_month_day d, int minutes, icaltimezone* zone) {
  if (minutes == 1440) return timeOf(year_month_day{sys_days{d} + days{1}}, 0, zone);
  icaltimetype t = icaltime_null_time();
  t.year = int(d.year());
  t.month = int(unsigned(d.month()));
  t.day = int(unsigned(d.day()));
  t.hour = minutes / 60;
  t.minute = minutes % 60;
  t.zone = zone;
  return t;
}

// Sets a date or time with its TZID, the zone's Olson name; none for UTC
// (written with Z) and for floating times.
void addTime(icalcomponent* event, icalproperty* prop, icaltimetype t, const std::string& tzid) {
  if (t.zone != nullptr && t.zone != icaltimezone_get_utc_timezone()) {
    icalproperty_add_parameter(prop, icalparameter_new_tzid(tzid.c_str()));
  }
  icalcomponent_add_property(event, prop);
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

ComponentPtr eventOf(const StoredEntry& row, const RowEvent& ev, const std::string& uid,
                     icaltimetype stamp, icaltimezone* zone, const std::string& tzid) {
  ComponentPtr event(icalcomponent_new(ICAL_VEVENT_COMPONENT));
  icalcomponent* e = event.get();
  icalcomponent_add_property(e, icalproperty_new_uid(uid.c_str()));
  icalcomponent_add_property(e, icalproperty_new_dtstamp(stamp));
  if (ev.allDay) {
    icalcomponent_add_property(e, icalproperty_new_dtstart(dateOf(ev.date)));
    icalcomponent_add_property(
        e, icalproperty_new_dtend(dateOf(year_month_day{sys_days{ev.date} + days{1}})));
  } else {
    const icaltimetype start = timeOf(ev.date, ev.startMinutes, zone);
    addTime(e, icalproperty_new_dtstart(start), start, tzid);
    // A row that takes no time is an event with a start alone, as the
    // format has it; DTEND may not equal DTSTART.
    if (ev.endMinutes != ev.startMinutes) {
      const icaltimetype end = timeOf(ev.date, ev.endMinutes, zone);
      addTime(e, icalproperty_new_dtend(end), end, tzid);
    }
  }
  icalcomponent_add_property(e, icalproperty_new_summary(row.text.c_str()));
  if (row.notes != kNoNotes) {
    icalcomponent_add_property(e, icalproperty_new_description(row.notes.c_str()));
  }
  if (row.flag.size() == 1 && row.flag[0] >= '1' && row.flag[0] <= '4') {
    icalproperty* flag = icalproperty_new_x(row.flag.c_str());
    icalproperty_set_x_name(flag, kFlagProperty);
    icalcomponent_add_property(e, flag);
  }
  return event;
}

icaltimetype utcOf(sys_seconds t) {
  return icaltime_from_timet_with_zone(t.time_since_epoch().count(), 0,
                                       icaltimezone_get_utc_timezone());
}

// What every event of one export shares.
struct Context {
  icaltimezone* zone;
  std::string tzid;
  std::string token;
  icaltimetype stamp;
};

// The events of some rows, as text.
struct Chunk {
  std::string text;
  std::int64_t written = 0;
  std::int64_t leftOut = 0;
};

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
    const std::string uid = std::to_string(row.id) + "-" + ctx.token + "@hinoteku";
    const ComponentPtr event = eventOf(row, *ev, uid, ctx.stamp, ctx.zone, ctx.tzid);
    const StringPtr text(icalcomponent_as_ical_string_r(event.get()));
    chunk.text += text.get();
    ++chunk.written;
  }
  return chunk;
}

}  // namespace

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
  const Context ctx{zoneNamed(options.zone), options.zone, uidToken(book), utcOf(options.stamp)};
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
      }
    });
  }
  if (writing.valid()) writing.get();
  write(out, "END:VCALENDAR\r\n");
  return result;
}

}  // namespace hinoteku::ical

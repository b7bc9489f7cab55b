/*
 * Rewrites the iCalendar text of a repeating event so that it says what the event's rows say now.
 * The text is split into blocks, and each date in it is turned into an occurrence key, a plain
 * date or a UTC start, by which blocks, EXDATEs and rows are matched. A first pass over the rows
 * decides for each occurrence whether it stays, is excluded, is remade as a RECURRENCE-ID change
 * or has its rows set apart; a second pass writes the blocks with those decisions. Where the rows
 * cannot be said in this way the result is nullopt. componentsOf trims a text to its events and
 * zones.
 */
#include "ical/seriesout.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <map>
#include <string_view>
#include <tuple>
#include <utility>

#include "ical/exporter.h"
#include "ical/icalptr.h"

namespace hinoteku::ical {

namespace {

using namespace std::chrono;

// The lines of a text, unfolded, without their line ends; empty ones left out.
std::vector<std::string> unfolded(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t eol = text.find('\n', at);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(at, eol - at);
    // Without a final line end this lands one past the size, which ends the loop.
    at = eol + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    // The one leading blank is the fold mark and is dropped: "SUMMARY:ab" followed by " cd"
    // becomes "SUMMARY:abcd". With no line before it, such a line is kept as it is.
    if ((line[0] == ' ' || line[0] == '\t') && !lines.empty()) {
      lines.back().append(line, 1);
      continue;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string upper(std::string_view s) {
  std::string out(s);
  // toupper is undefined for negative values, which the bytes of UTF-8 text can be where char is
  // signed.
  for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// A content line taken apart: its name (upper case), its parameters and its
// value; head is the line up to and with the colon before the value.
struct Prop {
  std::string name;
  std::map<std::string, std::string> params;  // names upper case, quotes taken off
  std::string head;
  std::string value;
  const std::string* param(const std::string& key) const {
    const auto it = params.find(key);
    return it == params.end() ? nullptr : &it->second;
  }
};

// "DTSTART;TZID=Asia/Tokyo:20260316T100000" gives the name DTSTART, the parameter TZID, the head
// "DTSTART;TZID=Asia/Tokyo:" and the value after it. A line without a colon to end its name and
// parameters gives nullopt.
std::optional<Prop> propOf(const std::string& line) {
  Prop p;
  std::size_t at = line.find_first_of(";:");
  if (at == std::string::npos) return std::nullopt;
  p.name = upper(line.substr(0, at));
  // at stands on a separator at each turn, and the loop ends with it on the colon, where head and
  // value are parted.
  while (line[at] == ';') {
    const std::size_t eq = line.find('=', at + 1);
    if (eq == std::string::npos) return std::nullopt;
    const std::string key = upper(line.substr(at + 1, eq - at - 1));
    std::string value;
    std::size_t next = eq + 1;
    // A quoted value may itself hold ';' or ':', so its end is the closing quote and not the next
    // separator.
    if (next < line.size() && line[next] == '"') {
      const std::size_t close = line.find('"', next + 1);
      if (close == std::string::npos) return std::nullopt;
      value = line.substr(next + 1, close - next - 1);
      next = close + 1;
    } else {
      next = line.find_first_of(";:", next);
      if (next == std::string::npos) return std::nullopt;
      value = line.substr(eq + 1, next - eq - 1);
    }
    if (next >= line.size() || (line[next] != ';' && line[next] != ':')) return std::nullopt;
    p.params[key] = value;
    at = next;
  }
  // Cut from the line as written, with its case and quotes, so that an EXDATE can be written again
  // with other values.
  p.head = line.substr(0, at + 1);
  p.value = line.substr(at + 1);
  return p;
}

// One component of the text at the top (inside VCALENDAR when there is
// one): its kind and lines, BEGIN and END with them; top says which lines
// are its own, not those of a component inside it (a VALARM).
struct Block {
  std::string kind;
  std::vector<std::string> lines;
  // One entry for each entry of lines, at the same index.
  std::vector<bool> top;
  // The block's own line of that name, if any.
  std::optional<Prop> own(const std::string& name) const {
    // The first match counts; lines that propOf cannot take apart are passed over.
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (!top[i]) continue;
      std::optional<Prop> p = propOf(lines[i]);
      if (p && p->name == name) return p;
    }
    return std::nullopt;
  }
  std::string text() const {
    std::string out;
    // The lines are kept unfolded and without line ends, so both have to come from foldedLine.
    for (const std::string& l : lines) out += foldedLine(l);
    return out;
  }
};

std::vector<Block> blocksOf(const std::string& text) {
  std::vector<Block> blocks;
  int depth = 0;
  for (std::string& line : unfolded(text)) {
    const std::string u = upper(line);
    const bool begin = u.rfind("BEGIN:", 0) == 0, end = u.rfind("END:", 0) == 0;
    if (depth == 0) {
      // VCALENDAR does not raise the depth, so components inside it are found at depth 0 just like
      // bare ones. Lines between components, such as VERSION or END:VCALENDAR, are dropped here.
      if (!begin || u == "BEGIN:VCALENDAR") continue;
      blocks.push_back({u.substr(6), {}, {}});
    }
    // BEGIN is judged after the depth rises and END before it falls, so a component's own two
    // lines count as its own. In a VEVENT with an alarm, BEGIN:VEVENT is at 1 and own,
    // BEGIN:VALARM to END:VALARM are at 2 and not, and END:VEVENT is at 1 again.
    bool own = depth == 1;
    if (begin) own = ++depth == 1;
    else if (end) own = depth-- == 1;
    blocks.back().top.push_back(own);
    blocks.back().lines.push_back(std::move(line));
  }
  // A block left open at the end of the text is no component.
  if (depth != 0 && !blocks.empty()) blocks.pop_back();
  return blocks;
}

// The zones the components define, by TZID, else the system's.
class Zones {
 public:
  Zones(const std::vector<Block>& blocks, const std::string& book) : book_(zoneNamed(book)) {
    for (const Block& b : blocks) {
      if (b.kind != "VTIMEZONE") continue;
      std::string text;
      for (const std::string& l : b.lines) text += l + "\r\n";
      ComponentPtr c(icalparser_parse_string(text.c_str()));
      if (!c || icalcomponent_isa(c.get()) != ICAL_VTIMEZONE_COMPONENT) continue;
      icalproperty* id = icalcomponent_get_first_property(c.get(), ICAL_TZID_PROPERTY);
      const char* tzid = id != nullptr ? icalproperty_get_tzid(id) : nullptr;
      // The first definition of a TZID is the one used.
      if (tzid == nullptr || own_.count(tzid)) continue;
      const std::string name = tzid;
      icaltimezone* zone = icaltimezone_new();
      if (!icaltimezone_set_component(zone, c.get())) {
        icaltimezone_free(zone, 1);
        continue;
      }
      // From here the zone owns the component and icaltimezone_free releases both; without the
      // release it would be freed twice.
      c.release();
      own_.emplace(name, zone);
    }
  }
  // The destructor frees the zones in own_, so a copy would free them a second time.
  Zones(const Zones&) = delete;
  Zones& operator=(const Zones&) = delete;
  ~Zones() {
    for (auto& [name, zone] : own_) icaltimezone_free(zone, 1);
  }
  // A definition in the text goes before the system's zone of the same name. The result can be
  // null, which formOf checks for.
  icaltimezone* find(const std::string& tzid) const {
    if (const auto it = own_.find(tzid); it != own_.end()) return it->second;
    return zoneNamed(tzid);
  }
  icaltimezone* book() const { return book_; }

 private:
  // Taken from zoneNamed and not freed here, unlike the zones in own_.
  icaltimezone* book_;
  std::map<std::string, icaltimezone*> own_;
};

// YYYYMMDDTHHMMSS on a clock.
std::optional<sys_seconds> wallOf(std::string_view v) {
  if (v.size() != 15 || v[8] != 'T') return std::nullopt;
  const auto num = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    int x = 0;
    const auto [end, ec] = std::from_chars(v.data() + at, v.data() + at + n, x);
    if (ec != std::errc() || end != v.data() + at + n) return std::nullopt;
    return x;
  };
  const auto y = num(0, 4), mo = num(4, 2), d = num(6, 2), h = num(9, 2), mi = num(11, 2),
             s = num(13, 2);
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  const year_month_day ymd{year{*y}, month{unsigned(*mo)}, day{unsigned(*d)}};
  // A leap second is let through and rolls over in the sum: 20261231T235960 becomes
  // 20270101T000000.
  if (!ymd.ok() || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  return sys_days{ymd} + hours{*h} + minutes{*mi} + seconds{*s};
}

std::string textOf(sys_seconds t) {
  // floor, not a cast, keeps the time of day from going negative before 1970: one second before
  // the epoch is 23:59:59 on 1969-12-31.
  const sys_days d = floor<days>(t);
  const year_month_day ymd{d};
  const hh_mm_ss<seconds> hms{t - d};
  char buf[24];
  std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02d%02d%02d", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()),
                int(hms.seconds().count()));
  return buf;
}

// The result carries no zone. Whether it is a wall time or UTC depends on which libical offset
// function it is passed to.
icaltimetype icalOf(sys_seconds t) {
  const sys_days d = floor<days>(t);
  const year_month_day ymd{d};
  const hh_mm_ss<seconds> hms{t - d};
  icaltimetype out = icaltime_null_time();
  out.year = int(ymd.year());
  out.month = int(unsigned(ymd.month()));
  out.day = int(unsigned(ymd.day()));
  out.hour = int(hms.hours().count());
  out.minute = int(hms.minutes().count());
  out.second = int(hms.seconds().count());
  return out;
}

// How a property writes its dates: days, UTC, the times of a zone (tzid
// empty: floating, on the book's clock).
struct Form {
  bool date = false;
  bool utc = false;
  std::string tzid;
  // Null for dates and UTC, where no offset is needed.
  icaltimezone* zone = nullptr;
};

std::optional<Form> formOf(const Prop& p, const Zones& zones) {
  Form f;
  const std::string* kind = p.param("VALUE");
  // A list such as an EXDATE's is judged by its first value.
  const std::string first = p.value.substr(0, p.value.find(','));
  if ((kind != nullptr && upper(*kind) == "DATE") || first.size() == 8) {
    f.date = true;
    return f;
  }
  // A trailing Z decides before TZID is looked at.
  if (!first.empty() && (first.back() == 'Z' || first.back() == 'z')) {
    f.utc = true;
    return f;
  }
  if (const std::string* tzid = p.param("TZID")) {
    f.tzid = *tzid;
    f.zone = zones.find(*tzid);
    // Without the zone its offset is unknown, so no key could be worked out.
    if (f.zone == nullptr) return std::nullopt;
  } else {
    f.zone = zones.book();
  }
  return f;
}

// The key of an occurrence (ImportItem::occurrence) that a value of the
// form names: its date, or its start in UTC.
std::optional<std::string> keyOf(std::string value, const Form& f) {
  // In Asia/Tokyo 20260316T100000 is nine hours ahead of UTC and gives the key 20260316T010000Z. A
  // value that does not fit the form gives nullopt.
  if (f.date) {
    if (value.size() != 8) return std::nullopt;
    return value;
  }
  // Checked for each value, since the form was read from the first of the list alone.
  const bool z = !value.empty() && (value.back() == 'Z' || value.back() == 'z');
  if (z) value.pop_back();
  const std::optional<sys_seconds> wall = wallOf(value);
  if (!wall) return std::nullopt;
  if (z || f.utc || f.zone == nullptr || f.zone == icaltimezone_get_utc_timezone()) {
    return textOf(*wall) + "Z";
  }
  icaltimetype t = icalOf(*wall);
  int dst = 0;
  return textOf(*wall - seconds{icaltimezone_get_utc_offset(f.zone, &t, &dst)}) + "Z";
}

// The parameters and value that name the occurrence of key in the form,
// after the property's name: ";TZID=Asia/Tokyo:20260316T100000".
std::optional<std::string> valueOf(const std::string& key, const Form& f) {
  // The reverse of keyOf. A key of the other kind, a timed key for a date form or a date for a
  // timed one, gives nullopt.
  if (f.date) {
    if (key.size() != 8) return std::nullopt;
    return ";VALUE=DATE:" + key;
  }
  if (key.size() != 16 || key.back() != 'Z') return std::nullopt;
  const std::optional<sys_seconds> at = wallOf(std::string_view(key).substr(0, 15));
  if (!at) return std::nullopt;
  if (f.utc || f.zone == nullptr || f.zone == icaltimezone_get_utc_timezone()) return ":" + key;
  icaltimetype t = icalOf(*at);
  int dst = 0;
  // The key is in UTC, so the offset is asked for by UTC time, where keyOf asks by wall time:
  // 010000Z plus nine hours is 100000 in Tokyo.
  const std::string wall = textOf(*at + seconds{icaltimezone_get_utc_offset_of_utc_time(f.zone, &t, &dst)});
  if (f.tzid.empty()) return ":" + wall;
  // Unquoted, these characters would end the parameter or split it when the line is read again.
  const bool quote = f.tzid.find_first_of(":;,") != std::string::npos;
  return ";TZID=" + (quote ? "\"" + f.tzid + "\"" : f.tzid) + ":" + wall;
}

std::vector<std::string> valuesOf(const std::string& value) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= value.size()) {
    std::size_t comma = value.find(',', at);
    if (comma == std::string::npos) comma = value.size();
    // Empty values are left out: "a,,b" gives a and b.
    if (comma > at) out.push_back(value.substr(at, comma - at));
    at = comma + 1;
  }
  return out;
}

// The properties a RECURRENCE-ID change made here says anew; the others
// of the component it is made from (categories, alarms, attendees) stay.
bool saidAnew(const std::string& name) {
  static const char* const kNames[] = {
      "BEGIN", "END", "UID", "DTSTAMP", "DTSTART", "DTEND", "DURATION", "RRULE", "RDATE", "EXDATE",
      "EXRULE", "RECURRENCE-ID", "SEQUENCE", "LAST-MODIFIED", "SUMMARY", "DESCRIPTION", "LOCATION",
      "X-HINOTEKU-FLAG", "X-HINOTEKU-TEXT", "X-HINOTEKU-NOTES"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// A missing or unreadable SEQUENCE counts as 0.
std::int64_t sequenceOf(const Block& b) {
  const std::optional<Prop> p = b.own("SEQUENCE");
  std::int64_t n = 0;
  if (p) std::from_chars(p->value.data(), p->value.data() + p->value.size(), n);
  return n;
}

}  // namespace

// Events come first and zones after them, each in the order of the text; other kinds, such as
// VTODO, are dropped.
std::string componentsOf(const std::string& text) {
  std::string events, zones;
  for (const Block& b : blocksOf(text)) {
    if (b.kind == "VEVENT") events += b.text();
    else if (b.kind == "VTIMEZONE") zones += b.text();
  }
  return events + zones;
}

std::optional<SeriesOut> seriesOut(const std::string& components, const std::vector<SeriesRow>& rows,
                                   const std::string& zone, std::chrono::sys_seconds stamp) {
  std::vector<Block> blocks = blocksOf(components);
  const Zones zones(blocks, zone);

  // The series, and each change of one occurrence by the occurrence's key.
  std::optional<std::size_t> master;
  // Holds indexes into blocks. A RECURRENCE-ID that cannot be read gets no entry, and its block is
  // later written as it stands.
  std::map<std::string, std::size_t> changes;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i].kind != "VEVENT") continue;
    const std::optional<Prop> rid = blocks[i].own("RECURRENCE-ID");
    if (!rid) {
      if (master) return std::nullopt;  // two series under one UID
      master = i;
      continue;
    }
    const std::optional<Form> f = formOf(*rid, zones);
    const std::optional<std::string> key = f ? keyOf(rid->value, *f) : std::nullopt;
    if (key) changes.emplace(*key, i);
  }
  if (!master) return std::nullopt;
  const Block& series = blocks[*master];
  const std::optional<Prop> uid = series.own("UID");
  const std::optional<Prop> dtstart = series.own("DTSTART");
  if (!uid || !dtstart || (!series.own("RRULE") && !series.own("RDATE"))) return std::nullopt;
  // New EXDATE and RECURRENCE-ID values are written in the form of DTSTART, so that they name
  // occurrences the way the series does.
  const std::optional<Form> form = formOf(*dtstart, zones);
  if (!form) return std::nullopt;

  // The series' EXDATEs, each value with the occurrence it names.
  struct Exdate {
    std::size_t line;
    std::string head;
    std::vector<std::pair<std::string, std::optional<std::string>>> values;  // value, key
  };
  std::vector<Exdate> exdates;
  std::set<std::string> excluded;
  for (std::size_t i = 0; i < series.lines.size(); ++i) {
    if (!series.top[i]) continue;
    const std::optional<Prop> p = propOf(series.lines[i]);
    if (!p || p->name != "EXDATE") continue;
    Exdate e{i, p->head, {}};
    const std::optional<Form> f = formOf(*p, zones);
    for (const std::string& v : valuesOf(p->value)) {
      // A value without a key is kept with its text, so rewriting the line does not lose it.
      std::optional<std::string> key = f ? keyOf(v, *f) : std::nullopt;
      if (key) excluded.insert(*key);
      e.values.emplace_back(v, std::move(key));
    }
    exdates.push_back(std::move(e));
  }

  // The rows of each occurrence.
  std::map<std::string, std::vector<const SeriesRow*>> occurrences;
  for (const SeriesRow& r : rows) {
    // A row the window added to an occurrence and that is gone again was
    // never said by the components.
    if (!r.row && !r.shape) continue;
    // A row that names no occurrence has no place in the series.
    if (r.occurrence.empty()) return std::nullopt;
    occurrences[r.occurrence].push_back(&r);
  }

  SeriesOut out;
  std::set<std::string> newlyExcluded, readmitted;
  std::set<std::size_t> dropped;
  std::map<std::string, std::vector<StoredEntry>> remade;  // key -> its rows now
  bool anyLeft = false;
  for (const auto& [key, links] : occurrences) {
    std::vector<StoredEntry> present;
    // asWritten holds while each link still has its row and that row has the shape recorded for
    // it; a deleted, edited or added row ends it.
    bool asWritten = true, fromChange = false;
    for (const SeriesRow* r : links) {
      fromChange = fromChange || r->override;
      if (!r->row) {
        asWritten = false;
        continue;
      }
      present.push_back(*r->row);
      const StoredEntry& e = *r->row;
      if (!r->shape || *r->shape != shapeOf({e.date, e.start, e.end}, {e.text, e.notes, e.flag})) {
        asWritten = false;
      }
    }
    const auto change = changes.find(key);
    const bool hasChange = change != changes.end();
    // A change of this and every later occurrence cannot be taken back or
    // redone for one of them alone.
    const auto thisAndLater = [&] {
      if (!hasChange) return false;
      const std::optional<Prop> rid = blocks[change->second].own("RECURRENCE-ID");
      const std::string* range = rid ? rid->param("RANGE") : nullptr;
      return range != nullptr && upper(*range) == "THISANDFUTURE";
    };
    if (present.empty()) {
      if (thisAndLater()) return std::nullopt;
      // The old change goes too; left in place it would still describe the deleted occurrence.
      if (hasChange) dropped.insert(change->second);
      if (!excluded.contains(key)) newlyExcluded.insert(key);
      continue;
    }
    anyLeft = true;
    // Rows marked as coming from a change need that change still in the text; if it is gone, the
    // occurrence is made anew below.
    if (asWritten && (!fromChange || hasChange)) {
      // As the components say: the rule's occurrence is back if it was
      // excluded since (a delete undone).
      if (!fromChange && excluded.contains(key)) readmitted.insert(key);
      continue;
    }
    if (thisAndLater()) return std::nullopt;
    // isOneSpan and spanEvent get the rows in order of time, with the id settling ties so that
    // equal rows always come out alike.
    std::sort(present.begin(), present.end(), [](const StoredEntry& a, const StoredEntry& b) {
      return std::tie(a.date, a.start, a.id) < std::tie(b.date, b.start, b.id);
    });
    // One event can say only one span. Rows that no longer form one leave the series: the
    // occurrence is excluded and their ids go to alone.
    if (!isOneSpan(present)) {
      if (hasChange) dropped.insert(change->second);
      if (!excluded.contains(key)) newlyExcluded.insert(key);
      for (const StoredEntry& e : present) out.alone.push_back(e.id);
      continue;
    }
    // A remade occurrence must not also be named by an EXDATE.
    if (excluded.contains(key)) readmitted.insert(key);
    remade.emplace(key, std::move(present));
  }
  // With no row left there is no series to write, so the result goes back before any text is made.
  if (!anyLeft) {
    out.changed = true;
    return out;
  }

  for (const auto& [key, present] : remade) out.overridden.insert(key);
  const bool seriesChanged = !newlyExcluded.empty() || !readmitted.empty();
  out.changed = seriesChanged || !remade.empty() || !dropped.empty();
  std::int64_t sequence = 0;
  for (const Block& b : blocks) {
    if (b.kind == "VEVENT") sequence = std::max(sequence, sequenceOf(b));
  }
  // One above the highest of the series and its changes, so whatever is rewritten is newer than
  // all of them: 2 and 5 give 6.
  ++sequence;
  const std::string stampText = textOf(stamp) + "Z";
  const std::vector<std::string> versionLines = {"SEQUENCE:" + std::to_string(sequence),
                                                 "LAST-MODIFIED:" + stampText};

  // The change of an occurrence made anew, from its old change or the
  // series, with the properties it does not say anew.
  const auto changeOf = [&](const std::string& key,
                            const std::vector<StoredEntry>& present) -> std::optional<std::string> {
    const std::optional<std::string> rid = valueOf(key, *form);
    if (!rid) return std::nullopt;
    // Names the occurrence by its original start even when its rows have moved: the key
    // 20260316T010000Z gives ";TZID=Asia/Tokyo:20260316T100000" although the rows may now lie on
    // the 17th.
    std::vector<std::string> more = {"RECURRENCE-ID" + *rid};
    more.insert(more.end(), versionLines.begin(), versionLines.end());
    std::string text = spanEvent(uid->value, present, zone, stamp, more);
    const auto old = changes.find(key);
    const Block& base = old != changes.end() ? blocks[old->second] : series;
    // Its own properties first, then the components inside it (alarms).
    std::string kept, inside;
    for (std::size_t i = 0; i < base.lines.size(); ++i) {
      if (!base.top[i]) {
        inside += foldedLine(base.lines[i]);
        continue;
      }
      const std::optional<Prop> p = propOf(base.lines[i]);
      // The base's own lines that propOf cannot read are not carried over.
      if (p && !saidAnew(p->name)) kept += foldedLine(base.lines[i]);
    }
    const std::string end = "END:VEVENT\r\n";
    // Relies on the text from spanEvent ending in exactly this line; the kept properties and
    // alarms go in just before it.
    text.insert(text.size() - end.size(), kept + inside);
    return text;
  };

  std::string events, zonesText;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Block& b = blocks[i];
    if (b.kind == "VTIMEZONE") {
      zonesText += b.text();
      continue;
    }
    if (b.kind != "VEVENT" || dropped.contains(i)) continue;
    if (i != *master) {
      const std::optional<Prop> rid = b.own("RECURRENCE-ID");
      const std::optional<Form> f = rid ? formOf(*rid, zones) : std::nullopt;
      const std::optional<std::string> key = f ? keyOf(rid->value, *f) : std::nullopt;
      if (key && remade.contains(*key)) {
        const std::optional<std::string> text = changeOf(*key, remade[*key]);
        if (!text) return std::nullopt;
        events += *text;
        // What stays in remade after this loop are the occurrences that had no block to replace.
        remade.erase(*key);
        continue;
      }
      events += b.text();
      continue;
    }
    // If only single occurrences changed, the series keeps its text and its old SEQUENCE.
    if (!seriesChanged) {
      events += b.text();
      continue;
    }
    // The series with its version and its EXDATEs as the rows now are.
    std::vector<std::string> extra = versionLines;
    extra.push_back("DTSTAMP:" + stampText);
    for (const std::string& key : newlyExcluded) {
      const std::optional<std::string> v = valueOf(key, *form);
      if (!v) return std::nullopt;
      extra.push_back("EXDATE" + *v);
    }
    std::map<std::size_t, const Exdate*> exdateAt;
    // The indexes were taken from the lines of the same series block, so they fit b here.
    for (const Exdate& e : exdates) exdateAt[e.line] = &e;
    for (std::size_t l = 0; l < b.lines.size(); ++l) {
      // Before the components inside it, or its end.
      if (!extra.empty() && (!b.top[l] || l + 1 == b.lines.size())) {
        for (const std::string& x : extra) events += foldedLine(x);
        extra.clear();
      }
      if (b.top[l]) {
        const std::optional<Prop> p = propOf(b.lines[l]);
        // The new values of these three are in extra; keeping the old ones would give each twice.
        if (p && (p->name == "SEQUENCE" || p->name == "LAST-MODIFIED" || p->name == "DTSTAMP")) continue;
        if (const auto e = exdateAt.find(l); e != exdateAt.end()) {
          std::string values;
          for (const auto& [v, key] : e->second->values) {
            // With 20260316T010000Z readmitted, "EXDATE:20260316T010000Z,20260323T010000Z" becomes
            // "EXDATE:20260323T010000Z". If no value is left the whole line goes.
            if (key && readmitted.contains(*key)) continue;
            values += (values.empty() ? "" : ",") + v;
          }
          if (!values.empty()) events += foldedLine(e->second->head + values);
          continue;
        }
      }
      events += foldedLine(b.lines[l]);
    }
  }
  // Changes new to the text follow the existing events, in order of their keys.
  for (const auto& [key, present] : remade) {
    const std::optional<std::string> text = changeOf(key, present);
    if (!text) return std::nullopt;
    events += *text;
  }
  out.components = events + zonesText;
  return out;
}

}  // namespace hinoteku::ical

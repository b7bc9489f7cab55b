/*
 * Translates between stored rows (date keys, HHMM times, one notes text) and the dates, minutes
 * and separate texts of calendar events. Keys and times that do not parse come back as nothing
 * instead of throwing, and eventOfRow builds on that to turn down a whole row. In the other
 * direction, spans and day ranges are brought to inclusive ends before splitOverDays makes rows of
 * them. The text checks at the end share one UTF-8 decoder, sequenceAt.
 */
#include "ical/eventmapping.h"

#include <cstdio>

#include "entry/entry.h"

namespace hinoteku::ical {

namespace {

using namespace std::chrono;

// True for an empty string, so callers check the length first. Together the two checks keep
// number() from throwing, and keep out the signs and spaces that stoi would accept.
bool allDigits(const std::string& s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int number(const std::string& s, std::size_t pos, std::size_t len) {
  return std::stoi(s.substr(pos, len));
}

}  // namespace

std::optional<year_month_day> dateOfKey(const std::string& key) {
  if (key.size() != 8 || !allDigits(key)) return std::nullopt;
  const year_month_day d{year{number(key, 0, 4)}, month{unsigned(number(key, 4, 2))},
                         day{unsigned(number(key, 6, 2))}};
  // The digits alone let 20040431 through; ok() knows that April has 30 days.
  if (!d.ok()) return std::nullopt;
  return d;
}

std::optional<int> minutesOf(const std::string& t, bool endOfDayAllowed) {
  if (t.size() != 4 || !allDigits(t)) return std::nullopt;
  const int h = number(t, 0, 2), m = number(t, 2, 2);
  // Only 2400 itself passes: 2401 falls through to the hour check and is refused.
  if (endOfDayAllowed && h == 24 && m == 0) return 1440;
  if (h > 23 || m > 59) return std::nullopt;
  return h * 60 + m;
}

std::string hhmm(int minutes) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d%02d", minutes / 60, minutes % 60);
  return buf;
}

std::optional<RowEvent> eventOfRow(const std::string& date, const std::string& start,
                                   const std::string& end) {
  const auto d = dateOfKey(date);
  const auto s = minutesOf(start, false);
  const auto e = minutesOf(end, true);
  // An end equal to the start is allowed: such a row takes no time.
  if (!d || !s || !e || *e < *s) return std::nullopt;
  return RowEvent{*d, *s == 0 && *e == 1440, *s, *e};
}

std::vector<DayRow> rowsOfSpan(LocalTime start, LocalTime end) {
  // 20:00 on the 6th to 00:00 on the 7th becomes 1200 to 1440 on the 6th. A span from 00:00 to
  // 00:00 of the same day stays as it is, since moving its end back would put it before its start.
  if (end.minutes == 0 && sys_days{end.date} > sys_days{start.date}) {
    end = {year_month_day{sys_days{end.date} - days{1}}, 1440};
  }
  return splitOverDays(start.date, hhmm(start.minutes), end.date, hhmm(end.minutes));
}

std::vector<DayRow> rowsOfDays(year_month_day first, year_month_day endExclusive) {
  // The maximum covers an endExclusive at or before first, which would otherwise give a last day
  // before the first.
  const sys_days last = std::max(sys_days{first}, sys_days{endExclusive} - days{1});
  return splitOverDays(first, "0000", year_month_day{last}, "2400");
}

std::string flagOf(const char* property) {
  const std::string f = property ? property : "";
  // Null, an empty text and longer ones such as "12" all give "1".
  return f.size() == 1 && f[0] >= '1' && f[0] <= '4' ? f : "1";
}

std::string notesOf(const char* description) {
  return description && *description ? std::string(description) : std::string(kNoNotes);
}

std::string notesOf(const std::optional<std::string>& location,
                    const std::optional<std::string>& description) {
  if (location && !location->empty()) {
    std::string notes = kLocationPrefix + *location;
    // An empty description still adds the line break, so partsOfNotes can tell it from a missing
    // one.
    if (description) notes.append(1, '\n').append(*description);
    return notes;
  }
  return description && !description->empty() ? *description : std::string(kNoNotes);
}

std::string textOf(const std::optional<std::string>& summary) {
  return summary && !summary->empty() ? *summary : std::string(kUntitled);
}

NotesParts partsOfNotes(const std::string& notes) {
  NotesParts parts;
  // Must come before the rest, or the placeholder for no notes would be returned as a description.
  if (notes == kNoNotes) return parts;
  const std::string_view prefix(kLocationPrefix);
  if (notes.compare(0, prefix.size(), prefix) == 0) {
    const auto lineEnd = notes.find('\n');
    parts.location = notes.substr(prefix.size(), lineEnd == std::string::npos
                                                     ? std::string::npos
                                                     : lineEnd - prefix.size());
    if (lineEnd != std::string::npos) parts.description = notes.substr(lineEnd + 1);
    return parts;
  }
  parts.description = notes;
  return parts;
}

namespace {

// The length of the UTF-8 sequence at text[at], or 0 when none starts there:
// no overlong forms, no surrogates, nothing past U+10FFFF.
std::size_t sequenceAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return (unsigned char)text[i]; };
  const unsigned char b = byte(at);
  if (b < 0x80) return 1;
  std::size_t n;
  // Bounds for the second byte only; later bytes take the full 80 to BF. E0 and F0 raise the lower
  // bound against overlong forms, ED lowers the upper one against surrogates, and F4 lowers it to
  // stop at U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Checked before any later byte is read. A sequence that the text ends inside counts as none, so
  // isUtf8 answers false for it.
  if (at + n > text.size()) return 0;
  if (byte(at + 1) < lo || byte(at + 1) > hi) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return n;
}

}  // namespace

bool isUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t n = sequenceAt(text, at);
    if (n == 0) return false;
    at += n;
  }
  return true;
}

std::string carriedText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t n = sequenceAt(text, at);
    if (n == 0) {
      // One U+FFFD for each bad byte, as the scan moves on by one: a text ending in E3 81 gets two
      // of them.
      out += "\xEF\xBF\xBD";
      ++at;
      continue;
    }
    const unsigned char c = (unsigned char)text[at];
    if (c == '\r') {
      out += '\n';
      // Steps onto the LF of a CR LF, and the advance below passes it, so the pair gives one line
      // break.
      if (at + 1 < text.size() && text[at + 1] == '\n') ++at;
    } else if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
      // left out
    } else {
      out.append(text.substr(at, n));
    }
    at += n;
  }
  return out;
}

std::set<std::string> zonesNamed(std::string_view text) {
  std::set<std::string> names;
  for (std::size_t at = text.find("TZID="); at != std::string_view::npos;
       at = text.find("TZID=", at + 5)) {
    std::size_t from = at + 5, to;
    if (from < text.size() && text[from] == '"') {
      to = text.find('"', ++from);
    } else {
      // An unquoted value ends at the next parameter, the property's value or the line end:
      // ";TZID=Asia/Tokyo:2004" gives Asia/Tokyo. A quoted one may hold those characters and runs
      // to its closing quote.
      to = text.find_first_of(";:\r\n", from);
    }
    // With no end in the rest of the text, the unfinished name is dropped and the search stops.
    if (to == std::string_view::npos) break;
    names.insert(std::string(text.substr(from, to - from)));
  }
  return names;
}

}  // namespace hinoteku::ical

#include "ical/importer.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <map>
#include <unordered_map>
#include <vector>

#include "ical/eventmapping.h"
#include "ical/icalptr.h"
#include "platform/userfile.h"
#include "store/book.h"

namespace hinoteku::ical {

namespace {

using namespace std::chrono;

constexpr std::int64_t kProgressEvery = 1024;

[[noreturn]] void fail(const std::string& fileName, const std::string& what, int line = 0) {
  std::string message = "ファイル「" + fileName + "」を読み込めません。";
  if (line > 0) message += std::to_string(line) + " 行目: ";
  message += what;
  throw ImportError(message);
}

// The line of the text (1-based) where needle first appears, 0 when it does
// not; libical keeps no line numbers, but the offending text tells where.
int lineOf(const std::string& text, const std::string& needle) {
  if (needle.empty()) return 0;
  const auto at = text.find(needle);
  if (at == std::string::npos) return 0;
  return int(std::count(text.begin(), text.begin() + std::ptrdiff_t(at), '\n')) + 1;
}

// Checked after unfolding: a fold may split a character's bytes.
bool isUtf8(const char* text) {
  if (text == nullptr) return true;
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString decoded = utf8.decode(QByteArrayView(text));
  return !utf8.hasError();
}

bool dateIsReal(const icaltimetype& t) {
  return year_month_day{year{t.year}, month{unsigned(t.month)}, day{unsigned(t.day)}}.ok() &&
         (t.is_date || (t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60 &&
                        t.second >= 0 && t.second <= 60));
}

year_month_day ymdOf(const icaltimetype& t) {
  return year{t.year} / month{unsigned(t.month)} / day{unsigned(t.day)};
}

// Where an event's times come from and go to.
struct Zones {
  icalcomponent* calendar;
  icaltimezone* local;
};

enum class TimeStatus { Ok, Missing, UnknownZone };

// A date or time property with its zone: the calendar's own VTIMEZONE of that
// TZID, else the system zone of that Olson name.
TimeStatus timeOf(icalproperty* prop, const Zones& zones, icaltimetype& out) {
  if (prop == nullptr) return TimeStatus::Missing;
  const icalvalue* value = icalproperty_get_value(prop);
  if (value == nullptr) return TimeStatus::Missing;
  if (icalvalue_isa(value) == ICAL_PERIOD_VALUE) {
    out = icalvalue_get_period(value).start;
  } else if (icalvalue_isa(value) == ICAL_DATETIMEPERIOD_VALUE) {
    const icaldatetimeperiodtype dp = icalvalue_get_datetimeperiod(value);
    out = icaltime_is_null_time(dp.time) ? dp.period.start : dp.time;
  } else {
    out = icalvalue_get_datetime(value);
  }
  if (icaltime_is_null_time(out)) return TimeStatus::Missing;
  if (out.is_date || icaltime_is_utc(out)) return TimeStatus::Ok;
  if (icalparameter* tzid = icalproperty_get_first_parameter(prop, ICAL_TZID_PARAMETER)) {
    const char* name = icalparameter_get_tzid(tzid);
    icaltimezone* zone = icalcomponent_get_timezone(zones.calendar, name);
    if (zone == nullptr && name != nullptr) zone = zoneNamed(name);
    if (zone == nullptr) return TimeStatus::UnknownZone;
    out.zone = zone;
  }
  return TimeStatus::Ok;
}

// A time on the local clock; a floating time already is one.
LocalTime localOf(icaltimetype t, const Zones& zones) {
  if (t.zone != nullptr && zones.local != nullptr) t = icaltime_convert_to_zone(t, zones.local);
  return {ymdOf(t), t.hour * 60 + t.minute};
}

// Whether an occurrence starting at t is one of the excluded ones (EXDATE or
// a RECURRENCE-ID that replaces it). A date excludes every time on its day.
bool excluded(const icaltimetype& t, const std::vector<icaltimetype>& times) {
  for (const icaltimetype& x : times) {
    if (x.is_date || t.is_date) {
      if (x.year == t.year && x.month == t.month && x.day == t.day) return true;
    } else if (icaltime_compare(x, t) == 0) {
      return true;
    }
  }
  return false;
}

// Gathers the rows of every event, for the book to add in one import batch.
class Writer {
 public:
  void add(std::vector<DayRow> rows, const EntryContent& content) {
    batch_.items.push_back({std::move(rows), content, std::nullopt});
  }
  const ImportBatch& batch() const { return batch_; }

 private:
  ImportBatch batch_;
};

const char* xProperty(icalcomponent* event, const char* name) {
  for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_X_PROPERTY); p != nullptr;
       p = icalcomponent_get_next_property(event, ICAL_X_PROPERTY)) {
    const char* x = icalproperty_get_x_name(p);
    if (x != nullptr && std::string_view(x) == name) return icalproperty_get_value_as_string(p);
  }
  return nullptr;
}

class CalendarReader {
 public:
  CalendarReader(const std::string& text, const std::string& fileName, const ImportOptions& o,
                 Writer& writer, ImportResult& result)
      : text_(text), fileName_(fileName), options_(o), writer_(writer), result_(result) {
    lastDay_ = year{int(o.today.year()) + 10} / December / 31;
    result_.lastYear = int(o.today.year()) + 10;
    result_.maxOccurrences = o.maxOccurrences;
  }

  // Checks every event's dates first, so that a bad one stops the import
  // before anything is written.
  void check(icalcomponent* calendar) {
    for (icalcomponent* c = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
         c != nullptr; c = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
      for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_ANY_PROPERTY); p != nullptr;
           p = icalcomponent_get_next_property(c, ICAL_ANY_PROPERTY)) {
        const icalproperty_kind kind = icalproperty_isa(p);
        if (kind != ICAL_DTSTART_PROPERTY && kind != ICAL_DTEND_PROPERTY &&
            kind != ICAL_RECURRENCEID_PROPERTY && kind != ICAL_EXDATE_PROPERTY &&
            kind != ICAL_RDATE_PROPERTY) {
          continue;
        }
        const icalvalue* v = icalproperty_get_value(p);
        if (v == nullptr) continue;
        const icalvalue_kind vk = icalvalue_isa(v);
        if (vk != ICAL_DATE_VALUE && vk != ICAL_DATETIME_VALUE) continue;
        const icaltimetype t = icalvalue_get_datetime(v);
        if (!dateIsReal(t)) {
          const char* written = icalproperty_get_value_as_string(p);
          const std::string shown = std::string(icalproperty_get_property_name(p)) + ":" +
                                    (written ? written : "");
          fail(fileName_, "ありえない日付です（" + shown + "）。",
               lineOf(text_, written ? written : ""));
        }
      }
      ++total_;
    }
  }

  // Collects what RECURRENCE-ID events replace, by UID.
  void collectOverrides(icalcomponent* calendar) {
    for (icalcomponent* c = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
         c != nullptr; c = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
      icalproperty* rid = icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY);
      const char* uid = icalcomponent_get_uid(c);
      if (rid == nullptr || uid == nullptr) continue;
      icaltimetype t;
      if (timeOf(rid, zonesOf(calendar), t) == TimeStatus::Ok) overrides_[uid].push_back(t);
    }
  }

  // False when the person cancelled.
  bool read(icalcomponent* calendar) {
    result_.todos += icalcomponent_count_components(calendar, ICAL_VTODO_COMPONENT);
    result_.journals += icalcomponent_count_components(calendar, ICAL_VJOURNAL_COMPONENT);
    const Zones zones = zonesOf(calendar);
    for (icalcomponent* c = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
         c != nullptr; c = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
      if (options_.progress && done_ % kProgressEvery == 0 && !options_.progress(done_, total_)) {
        return false;
      }
      ++done_;
      readEvent(c, zones);
    }
    return true;
  }

  std::int64_t total() const { return total_; }
  std::int64_t done() const { return done_; }

 private:
  Zones zonesOf(icalcomponent* calendar) const {
    return {calendar, zoneNamed(options_.zone)};
  }

  void readEvent(icalcomponent* event, const Zones& zones) {
    if (icalcomponent_get_status(event) == ICAL_STATUS_CANCELLED) {
      ++result_.cancelledEvents;
      return;
    }
    icaltimetype start, end;
    switch (timeOf(icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY), zones, start)) {
      case TimeStatus::Missing: ++result_.noStart; return;
      case TimeStatus::UnknownZone: ++result_.unknownZone; return;
      case TimeStatus::Ok: break;
    }
    // The length: from DTEND, else DURATION, else a day for a date and no
    // time for a time.
    icaldurationtype length = icaldurationtype_null_duration();
    if (icalproperty* dtend = icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY)) {
      switch (timeOf(dtend, zones, end)) {
        case TimeStatus::UnknownZone: ++result_.unknownZone; return;
        case TimeStatus::Missing: end = start; break;
        case TimeStatus::Ok: break;
      }
      if (start.is_date) end.is_date = 1;
      if (icaltime_compare(end, start) < 0) {
        ++result_.endBeforeStart;
        return;
      }
      length = icaltime_subtract(end, start);
    } else if (icalproperty* dur = icalcomponent_get_first_property(event, ICAL_DURATION_PROPERTY)) {
      length = icalproperty_get_duration(dur);
      if (length.is_neg) {
        ++result_.endBeforeStart;
        return;
      }
    } else if (start.is_date) {
      length.days = 1;
    }

    EntryContent content;
    const char* summary = icalcomponent_get_summary(event);
    const char* description = icalcomponent_get_description(event);
    if (!isUtf8(summary) || !isUtf8(description)) {
      fail(fileName_, "件名か説明の文字コードが UTF-8 ではありません。");
    }
    if (summary == nullptr || *summary == '\0') {
      content.text = kUntitled;
      ++result_.untitled;
    } else {
      content.text = summary;
    }
    content.notes = notesOf(description);
    content.flag = flagOf(xProperty(event, "X-HINOTEKU-FLAG"));

    const bool repeats =
        icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY) != nullptr ||
        icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY) != nullptr;
    if (!repeats || icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY)) {
      // A single event is taken whatever its year: the limit is for rules
      // that would repeat without end.
      addOccurrence(start, length, zones, content);
      return;
    }
    expand(event, start, length, zones, content);
  }

  void addOccurrence(const icaltimetype& start, const icaldurationtype& length, const Zones& zones,
                     const EntryContent& content) {
    icaltimetype end = icaltime_add(start, length);
    if (start.is_date) {
      end.is_date = 1;
      writer_.add(rowsOfDays(ymdOf(start), ymdOf(end)), content);
      return;
    }
    writer_.add(rowsOfSpan(localOf(start, zones), localOf(end, zones)), content);
  }

  void expand(icalcomponent* event, const icaltimetype& start, const icaldurationtype& length,
              const Zones& zones, const EntryContent& content) {
    std::vector<icaltimetype> skip;
    for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_EXDATE_PROPERTY);
         p != nullptr; p = icalcomponent_get_next_property(event, ICAL_EXDATE_PROPERTY)) {
      icaltimetype t;
      if (timeOf(p, zones, t) == TimeStatus::Ok) skip.push_back(t);
    }
    if (const char* uid = icalcomponent_get_uid(event)) {
      if (auto it = overrides_.find(uid); it != overrides_.end()) {
        skip.insert(skip.end(), it->second.begin(), it->second.end());
      }
    }

    // Starts, in the zone of DTSTART.
    std::vector<icaltimetype> starts;
    bool cut = false;
    bool tooMany = false;
    const auto take = [&](icaltimetype t) {
      if (t.zone == nullptr) t.zone = start.zone;
      if (excluded(t, skip)) return;
      if (std::int64_t(starts.size()) >= options_.maxOccurrences) {
        tooMany = true;
        return;
      }
      starts.push_back(t);
    };
    const auto beyond = [&](const icaltimetype& t) {
      const year_month_day d = t.is_date ? ymdOf(t) : localOf(t, zones).date;
      return sys_days{d} > sys_days{lastDay_};
    };

    if (!beyond(start)) take(start);
    for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY);
         p != nullptr; p = icalcomponent_get_next_property(event, ICAL_RRULE_PROPERTY)) {
      const RecurPtr it(icalrecur_iterator_new(icalproperty_get_rrule(p), start));
      if (!it) continue;
      for (icaltimetype t = icalrecur_iterator_next(it.get()); !icaltime_is_null_time(t);
           t = icalrecur_iterator_next(it.get())) {
        if (t.zone == nullptr) t.zone = start.zone;
        if (beyond(t)) {
          cut = true;
          break;
        }
        // DTSTART, taken already, is the rule's first occurrence too.
        if (icaltime_compare(t, start) == 0) continue;
        take(t);
        if (tooMany) break;
      }
    }
    for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY);
         p != nullptr; p = icalcomponent_get_next_property(event, ICAL_RDATE_PROPERTY)) {
      icaltimetype t;
      if (timeOf(p, zones, t) != TimeStatus::Ok) continue;
      if (beyond(t)) {
        cut = true;
        continue;
      }
      take(t);
    }
    if (beyond(start)) cut = true;
    if (cut) ++result_.beyondLastYear;
    if (tooMany) ++result_.tooManyOccurrences;
    // The rule may give DTSTART or an RDATE again: each start once.
    std::sort(starts.begin(), starts.end(),
              [](const icaltimetype& a, const icaltimetype& b) { return icaltime_compare(a, b) < 0; });
    starts.erase(std::unique(starts.begin(), starts.end(),
                             [](const icaltimetype& a, const icaltimetype& b) {
                               return icaltime_compare(a, b) == 0;
                             }),
                 starts.end());
    for (const icaltimetype& s : starts) addOccurrence(s, length, zones, content);
  }

  const std::string& text_;
  const std::string& fileName_;
  const ImportOptions& options_;
  Writer& writer_;
  ImportResult& result_;
  year_month_day lastDay_;
  std::map<std::string, std::vector<icaltimetype>> overrides_;
  std::int64_t total_ = 0;
  std::int64_t done_ = 0;
};

// Words of the format are the same in any case.
bool sameWord(std::string_view line, std::string_view word) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line.size() == word.size() &&
         std::equal(line.begin(), line.end(), word.begin(),
                    [](char a, char b) { return std::toupper((unsigned char)a) == b; });
}

// The calendars of a parsed file: the root itself, or each VCALENDAR of a
// file that holds several.
std::vector<icalcomponent*> calendarsOf(icalcomponent* root) {
  if (icalcomponent_isa(root) == ICAL_VCALENDAR_COMPONENT) return {root};
  std::vector<icalcomponent*> calendars;
  for (icalcomponent* c = icalcomponent_get_first_component(root, ICAL_VCALENDAR_COMPONENT);
       c != nullptr; c = icalcomponent_get_next_component(root, ICAL_VCALENDAR_COMPONENT)) {
    calendars.push_back(c);
  }
  return calendars;
}

// The first complaint libical left in the tree, or empty.
std::string firstParseError(icalcomponent* c) {
  for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_XLICERROR_PROPERTY); p != nullptr;
       p = icalcomponent_get_next_property(c, ICAL_XLICERROR_PROPERTY)) {
    const char* e = icalproperty_get_xlicerror(p);
    return e ? e : "?";
  }
  for (icalcomponent* k = icalcomponent_get_first_component(c, ICAL_ANY_COMPONENT); k != nullptr;
       k = icalcomponent_get_next_component(c, ICAL_ANY_COMPONENT)) {
    if (std::string e = firstParseError(k); !e.empty()) return e;
  }
  return {};
}

}  // namespace

ImportResult importText(Book& book, const std::string& input, const std::string& fileName,
                        const ImportOptions& options) {
  if (std::int64_t(input.size()) > kMaxFileBytes) {
    fail(fileName, "ファイルが大きすぎます（" + std::to_string(kMaxFileBytes / (1024 * 1024)) +
                       " MB まで）。");
  }
  if (input.find('\0') != std::string::npos) {
    fail(fileName, "テキストではありません（バイナリファイルです）。", lineOf(input, std::string(1, '\0')));
  }
  // A byte-order mark is no part of the first line.
  const std::string text = input.rfind("\xEF\xBB\xBF", 0) == 0 ? input.substr(3) : input;
  const std::string_view all(text);
  if (!sameWord(all.substr(0, all.find_first_of("\r\n")), "BEGIN:VCALENDAR")) {
    fail(fileName, "iCalendar 形式のファイルではありません。", 1);
  }
  // libical finds no calendar in a file cut off before its end; the last
  // line tells why.
  const std::string_view body = all.substr(0, all.find_last_not_of("\r\n \t") + 1);
  const auto lastBreak = body.find_last_of('\n');
  if (!sameWord(body.substr(lastBreak == std::string_view::npos ? 0 : lastBreak + 1),
                "END:VCALENDAR")) {
    fail(fileName, "ファイルが途中で切れています（END:VCALENDAR がありません）。",
         int(std::count(body.begin(), body.end(), '\n')) + 1);
  }

  const ComponentPtr root(icalparser_parse_string(text.c_str()));
  if (!root) fail(fileName, "iCalendar 形式のファイルではありません。");
  if (const std::string error = firstParseError(root.get()); !error.empty()) {
    // libical ends its complaint with the text it could not read.
    const auto colon = error.rfind(": ");
    const int line = colon == std::string::npos ? 0 : lineOf(text, error.substr(colon + 2));
    fail(fileName, "iCalendar として正しくない部分があります（" + error + "）。", line);
  }
  const std::vector<icalcomponent*> calendars = calendarsOf(root.get());
  if (calendars.empty()) fail(fileName, "iCalendar 形式のファイルではありません。");
  ImportResult result;
  Writer writer;
  CalendarReader reader(text, fileName, options, writer, result);
  for (icalcomponent* c : calendars) reader.check(c);
  for (icalcomponent* c : calendars) reader.collectOverrides(c);
  for (icalcomponent* c : calendars) {
    if (!reader.read(c)) {
      ImportResult cancelled;
      cancelled.cancelled = true;
      return cancelled;
    }
  }
  if (options.progress && !options.progress(reader.done(), reader.total())) {
    ImportResult cancelled;
    cancelled.cancelled = true;
    return cancelled;
  }
  const ApplyResult applied = book.apply(writer.batch());
  result.added = applied.added;
  result.alreadyThere = applied.alreadyThere;
  return result;
}

ImportResult importFile(Book& book, const std::string& path, const ImportOptions& options) {
  FileRead file = readRegularFile(path, std::size_t(kMaxFileBytes));
  if (file.status == FileRead::Status::TooLarge) {
    fail(path, "ファイルが大きすぎます（" + std::to_string(kMaxFileBytes / (1024 * 1024)) +
                   " MB まで）。");
  }
  if (file.status != FileRead::Status::Ok) fail(path, file.reason);
  return importText(book, file.bytes, path, options);
}

}  // namespace hinoteku::ical

#include "ical/importer.h"

#include <QByteArray>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <set>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ical/eventmapping.h"
#include "ical/icalptr.h"
#include "platform/systemerror.h"
#include "platform/userfile.h"
#include "store/book.h"

namespace hinoteku::ical {

namespace {

using namespace std::chrono;

constexpr std::int64_t kProgressEvery = 1024;
// The faults named in the message; the rest are counted.
constexpr std::size_t kFaultsShown = 3;
// Components nested deeper than this inside an event are no event's.
constexpr int kMaxNesting = 8;

[[noreturn]] void fail(const std::string& fileName, const std::string& what, int line = 0) {
  std::string message = "ファイル「" + fileName + "」を読み込めません。";
  if (line > 0) message += std::to_string(line) + " 行目: ";
  message += what;
  throw ImportError(message);
}

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = char(std::toupper((unsigned char)c));
  return u;
}

bool isNameChar(char c) { return std::isalnum((unsigned char)c) || c == '-'; }

// One property of the file after unfolding: NAME;PARAM=VALUE:value.
struct ContentLine {
  std::string name;
  std::vector<std::pair<std::string, std::string>> params;
  std::string value;
  int line = 0;

  const std::string* param(std::string_view n) const {
    for (const auto& [k, v] : params) {
      if (k == n) return &v;
    }
    return nullptr;
  }
  // As the file wrote it, for a message.
  std::string shown() const {
    std::string s = name + ":" + value.substr(0, 60);
    if (value.size() > 60) s += "…";
    return s;
  }
};

// Reads one unfolded line; false when it is no property.
bool parseLine(std::string_view s, int line, ContentLine& out) {
  std::size_t i = 0;
  while (i < s.size() && isNameChar(s[i])) ++i;
  if (i == 0) return false;
  out.name = upper(s.substr(0, i));
  out.params.clear();
  while (i < s.size() && s[i] == ';') {
    const std::size_t from = ++i;
    while (i < s.size() && isNameChar(s[i])) ++i;
    if (i == from || i >= s.size() || s[i] != '=') return false;
    std::string name = upper(s.substr(from, i - from));
    std::string value;
    ++i;
    for (;;) {
      if (i < s.size() && s[i] == '"') {
        const std::size_t close = s.find('"', i + 1);
        if (close == std::string_view::npos) return false;
        value.append(s.substr(i + 1, close - i - 1));
        i = close + 1;
      } else {
        const std::size_t from2 = i;
        while (i < s.size() && s[i] != ';' && s[i] != ':' && s[i] != ',') ++i;
        value.append(s.substr(from2, i - from2));
      }
      if (i < s.size() && s[i] == ',') {
        value.push_back(',');
        ++i;
        continue;
      }
      break;
    }
    out.params.emplace_back(std::move(name), std::move(value));
  }
  if (i >= s.size() || s[i] != ':') return false;
  out.value.assign(s.substr(i + 1));
  out.line = line;
  return true;
}

// The text of a TEXT value: \n and \N a line break, \\ \, \; their character.
std::string unescaped(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) {
      const char c = v[++i];
      out.push_back(c == 'n' || c == 'N' ? '\n' : c);
    } else {
      out.push_back(v[i]);
    }
  }
  return out;
}

std::vector<std::string_view> valuesOf(std::string_view v) {
  std::vector<std::string_view> values;
  while (true) {
    const auto comma = v.find(',');
    values.push_back(v.substr(0, comma));
    if (comma == std::string_view::npos) break;
    v.remove_prefix(comma + 1);
  }
  return values;
}

// What is kept of one VEVENT until the whole file has been read.
struct RawEvent {
  int line = 0;
  std::optional<ContentLine> dtstart, dtend, duration, recurrenceId, uid, status;
  std::optional<ContentLine> summary, description, location, flag, exactText, exactNotes;
  std::optional<ContentLine> sequence, lastModified;
  std::vector<ContentLine> rrules, rdates, exdates;
  // The component as the file wrote it, a line each (unfolded) ending in
  // CR LF, kept for an event that repeats or changes an occurrence.
  std::string raw;
  // The first fault that makes the event unreadable.
  int faultLine = 0;
  std::string fault;

  void setFault(int l, std::string why) {
    if (fault.empty()) {
      faultLine = l;
      fault = std::move(why);
    }
  }

  static bool uses(std::string_view n) {
    static const char* const kUsed[] = {
        "DTSTART", "DTEND", "DURATION", "RECURRENCE-ID", "UID", "STATUS", "SUMMARY", "DESCRIPTION",
        "LOCATION", "X-HINOTEKU-FLAG", "X-HINOTEKU-TEXT", "X-HINOTEKU-NOTES", "RRULE", "RDATE",
        "EXDATE", "SEQUENCE", "LAST-MODIFIED"};
    for (const char* u : kUsed) {
      if (n == u) return true;
    }
    return false;
  }

  void take(ContentLine&& p) {
    const std::string& n = p.name;
    const auto once = [&](std::optional<ContentLine>& slot) {
      if (!slot) slot = std::move(p);
    };
    if (n == "DTSTART") once(dtstart);
    else if (n == "DTEND") once(dtend);
    else if (n == "DURATION") once(duration);
    else if (n == "RECURRENCE-ID") once(recurrenceId);
    else if (n == "UID") once(uid);
    else if (n == "STATUS") once(status);
    else if (n == "SUMMARY") once(summary);
    else if (n == "DESCRIPTION") once(description);
    else if (n == "LOCATION") once(location);
    else if (n == "X-HINOTEKU-FLAG") once(flag);
    else if (n == "X-HINOTEKU-TEXT") once(exactText);
    else if (n == "X-HINOTEKU-NOTES") once(exactNotes);
    else if (n == "SEQUENCE") once(sequence);
    else if (n == "LAST-MODIFIED") once(lastModified);
    else if (n == "RRULE") rrules.push_back(std::move(p));
    else if (n == "RDATE") rdates.push_back(std::move(p));
    else if (n == "EXDATE") exdates.push_back(std::move(p));
  }
};

// What a file holds besides its events: its zones as text, what it skips.
struct ScannedFile {
  std::vector<std::string> zones;  // each VTIMEZONE, one line a property
  std::int64_t todos = 0, journals = 0, zonesCut = 0;
};

// Takes each event as soon as its END:VEVENT has been read.
using EventSink = std::function<void(RawEvent&&)>;

// Reads the file line by line, keeping of each event only the properties the
// import uses. Components are followed by a counter and a short list of
// names, so a file chooses no depth of recursion and no size of stack.
class Scanner {
 public:
  // Zones are kept as text only with keepZones: a second reading of the
  // same file has them already.
  Scanner(const ImportOptions& o, ScannedFile& out, EventSink sink, bool keepZones)
      : options_(o), out_(out), sink_(std::move(sink)), keepZones_(keepZones) {}

  // Reads no property of an event, only whether it has a RECURRENCE-ID.
  void surveyOnly() { survey_ = true; }
  bool sawOverride() const { return sawOverride_; }

  // cut: the line was longer than the longest kept, and text is its start.
  void line(std::string_view text, int lineNo, bool cut = false) {
    // Every line of an event is kept as it came, for one that repeats.
    if (!survey_ && depth_ >= 2 && kind_ == Kind::Event && !cut) eventText_.append(text).append("\r\n");
    // Most lines are of properties no one here reads: only their name is looked at.
    std::size_t nameEnd = 0;
    while (nameEnd < text.size() && isNameChar(text[nameEnd])) ++nameEnd;
    const std::string name = upper(text.substr(0, nameEnd));
    const bool structure = name == "BEGIN" || name == "END";
    if (survey_ && !structure && depth_ == 2 && kind_ == Kind::Event) {
      // A survey counts the events and only looks whether any changes an
      // occurrence of a series; the events are read in full afterwards.
      if (name == "RECURRENCE-ID") sawOverride_ = true;
      return;
    }
    if (!structure && !(depth_ == 2 && kind_ == Kind::Event && RawEvent::uses(name)) &&
        !(depth_ >= 2 && kind_ == Kind::Zone)) {
      return;
    }
    if (cut && !structure) {
      if (kind_ == Kind::Event) {
        event_.setFault(lineNo, "行が長すぎます（" +
                                    std::to_string(options_.maxLineBytes / (1024 * 1024)) +
                                    " MB まで）。");
      } else {
        zoneCut_ = true;
      }
      return;
    }
    ContentLine p;
    const bool isProperty = parseLine(text, lineNo, p);
    if (isProperty && (p.name == "BEGIN" || p.name == "END")) {
      const std::string what = upper(p.value);
      if (p.name == "BEGIN") begin(what, lineNo);
      else end(what, lineNo);
      return;
    }
    if (depth_ == 2 && kind_ == Kind::Event) {
      if (isProperty) event_.take(std::move(p));
    } else if (depth_ >= 2 && kind_ == Kind::Zone) {
      zoneLine(text, p, isProperty);
    }
  }

  void finish() {
    if (depth_ >= 2 && kind_ == Kind::Event) {
      event_.setFault(event_.line, "END:VEVENT がありません。");
      sink_(std::move(event_));
    }
  }

 private:
  enum class Kind { None, Event, Zone, Other };

  // The names of the open components are kept this deep; deeper ones are
  // only counted.
  static constexpr int kNamesKept = 16;

  void begin(const std::string& what, int lineNo) {
    ++depth_;
    if (depth_ <= kNamesKept) names_.push_back(what);
    if (depth_ == 2 && names_[0] == "VCALENDAR") {
      if (what == "VEVENT") {
        kind_ = Kind::Event;
        event_ = RawEvent{};
        event_.line = lineNo;
        eventText_ = "BEGIN:VEVENT\r\n";
      } else if (what == "VTIMEZONE") {
        kind_ = Kind::Zone;
        zone_ = "BEGIN:VTIMEZONE\r\n";
        observances_ = repeats_ = dates_ = 0;
        zoneCut_ = false;
      } else {
        kind_ = Kind::Other;
        if (what == "VTODO") ++out_.todos;
        if (what == "VJOURNAL") ++out_.journals;
      }
      return;
    }
    if (depth_ == 2) kind_ = Kind::Other;
    if (depth_ > kMaxNesting && kind_ == Kind::Event) event_.setFault(lineNo, "入れ子が深すぎます。");
    if (depth_ == 3 && kind_ == Kind::Zone) {
      inObservance_ = (what == "STANDARD" || what == "DAYLIGHT") &&
                      observances_ < options_.maxZoneObservances;
      if (inObservance_) {
        ++observances_;
        zone_ += "BEGIN:" + what + "\r\n";
      } else {
        zoneCut_ = true;
      }
    }
  }

  void end(const std::string& what, int lineNo) {
    if (depth_ == 0) return;
    // The open component this END closes: the innermost of that name, so
    // that a component left open inside another is closed with it.
    int closes = depth_;
    if (depth_ <= kNamesKept) {
      closes = 0;
      for (int d = depth_; d >= 1; --d) {
        if (names_[std::size_t(d - 1)] == what) {
          closes = d;
          break;
        }
      }
      if (closes == 0) {
        if (kind_ == Kind::Event) {
          event_.setFault(lineNo, "END:" + what + " に対応する BEGIN:" + what + " がありません。");
        }
        return;
      }
    }
    if (closes < 2 && depth_ >= 2 && kind_ == Kind::Event) {
      event_.setFault(event_.line, "END:VEVENT がありません。");
    }
    while (depth_ >= closes && depth_ > 0) {
      if (depth_ == 2) closeTop();
      if (depth_ == 3 && kind_ == Kind::Zone && inObservance_) {
        zone_ += "END:" + names_[2] + "\r\n";
        inObservance_ = false;
      }
      if (depth_ <= kNamesKept) names_.pop_back();
      --depth_;
    }
  }

  void closeTop() {
    if (kind_ == Kind::Event) {
      if (!event_.rrules.empty() || !event_.rdates.empty() || event_.recurrenceId) {
        event_.raw = eventText_;
      }
      eventText_.clear();
      sink_(std::move(event_));
    } else if (kind_ == Kind::Zone) {
      zone_ += "END:VTIMEZONE\r\n";
      if (zoneCut_) ++out_.zonesCut;
      if (keepZones_) out_.zones.push_back(std::move(zone_));
      zone_.clear();
    }
    kind_ = Kind::None;
  }

  // Keeps of a zone what libical may expand without bound only as far as a
  // real zone needs: yearly rules on a few observances, a few thousand dates.
  void zoneLine(std::string_view text, const ContentLine& p, bool isProperty) {
    if ((depth_ == 3 && !inObservance_) || depth_ > 3 || !isProperty) return;
    if (p.name == "RRULE") {
      icalerror_clear_errno();
      const icalrecurrencetype r = icalrecurrencetype_from_string(p.value.c_str());
      if (r.freq != ICAL_YEARLY_RECURRENCE || icalerrno != ICAL_NO_ERROR ||
          repeats_ >= options_.maxZoneRepeats) {
        zoneCut_ = true;
        return;
      }
      ++repeats_;
    } else if (p.name == "RDATE") {
      const int n = int(valuesOf(p.value).size());
      if (dates_ + n > options_.maxZoneDates) {
        zoneCut_ = true;
        return;
      }
      dates_ += n;
    }
    zone_.append(text).append("\r\n");
  }

  const ImportOptions& options_;
  ScannedFile& out_;
  EventSink sink_;
  bool keepZones_ = true;
  bool survey_ = false, sawOverride_ = false;
  std::string eventText_;
  int depth_ = 0;
  std::vector<std::string> names_;
  Kind kind_ = Kind::None;
  RawEvent event_;
  std::string zone_;
  bool inObservance_ = false, zoneCut_ = false;
  int observances_ = 0, repeats_ = 0, dates_ = 0;
};

// Words of the format are the same in any case.
bool sameWord(std::string_view line, std::string_view word) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line.size() == word.size() &&
         std::equal(line.begin(), line.end(), word.begin(),
                    [](char a, char b) { return std::toupper((unsigned char)a) == b; });
}

std::string tooLargeText() {
  return "ファイルが大きすぎます（" + std::to_string(kMaxFileBytes / (1024 * 1024)) + " MB まで）。";
}

// The bytes of a calendar in pieces, from the start as often as needed.
class Input {
 public:
  virtual ~Input() = default;
  // Starts over at the first byte.
  virtual void rewind() = 0;
  // The next piece, valid until the next call; empty at the end.
  virtual std::string_view next() = 0;
  // The bytes handed out since the last rewind.
  virtual std::uint64_t consumed() const = 0;
};

class TextInput final : public Input {
 public:
  explicit TextInput(std::string_view text) : text_(text) {}
  void rewind() override { given_ = false; }
  std::string_view next() override {
    if (given_) return {};
    given_ = true;
    return text_;
  }
  std::uint64_t consumed() const override { return given_ ? text_.size() : 0; }

 private:
  std::string_view text_;
  bool given_ = false;
};

// A file read a megabyte at a time, so that its size costs no memory.
class FileInput final : public Input {
 public:
  FileInput(int fd, std::string name) : fd_(fd), name_(std::move(name)), buffer_(kPiece, '\0') {}
  ~FileInput() override { ::close(fd_); }
  FileInput(const FileInput&) = delete;
  FileInput& operator=(const FileInput&) = delete;

  void rewind() override {
    if (::lseek(fd_, 0, SEEK_SET) != 0) {
      fail(name_, "ファイルを読めません（" + systemReason(errno) + "）。");
    }
    consumed_ = 0;
  }
  std::string_view next() override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail(name_, "ファイルを読めません（" + systemReason(errno) + "）。");
      consumed_ += std::uint64_t(n);
      // A file that grew past the limit while it was read.
      if (consumed_ > std::uint64_t(kMaxFileBytes)) fail(name_, tooLargeText());
      return {buffer_.data(), std::size_t(n)};
    }
  }
  std::uint64_t consumed() const override { return consumed_; }

 private:
  static constexpr std::size_t kPiece = 1024 * 1024;
  int fd_;
  std::string name_;
  std::string buffer_;
  std::uint64_t consumed_ = 0;
};

// Cuts the input into lines and unfolds them: time and memory in proportion
// to the longest line, whatever the length of the file. With checks on, the
// reading also finds what makes a file no calendar: a NUL byte at once, and
// a first or last line that is not the calendar's (told by checkShape()).
class LineReader {
 public:
  // Lines are kept up to max bytes; a longer one is cut there and said so.
  LineReader(Input& in, const std::string& fileName, bool checks, std::int64_t max)
      : in_(in), fileName_(fileName), checks_(checks),
        max_(std::size_t(std::max<std::int64_t>(max, 1))) {}

  // The next logical line, unfolded, with the number of its first line and
  // whether it was cut; false at the end.
  bool logical(std::string_view& out, int& line, bool& cut) {
    std::string_view p;
    while (physical(p)) {
      if (!p.empty() && (p[0] == ' ' || p[0] == '\t') && have_) {
        logicalCut_ = append(logical_, p.substr(1)) || logicalCut_ || physicalCut_;
        continue;
      }
      const bool ready = have_;
      if (ready) {
        emitted_.swap(logical_);
        line = logicalLine_;
        cut = logicalCut_;
      }
      logical_.clear();
      logicalCut_ = append(logical_, p) || physicalCut_;
      logicalLine_ = lineNo_;
      have_ = !p.empty();
      if (ready) {
        out = emitted_;
        return true;
      }
    }
    if (!have_) return false;
    emitted_.swap(logical_);
    line = logicalLine_;
    cut = logicalCut_;
    have_ = false;
    out = emitted_;
    return true;
  }

  // After the last line: a file that does not start as a calendar, or that
  // was cut off before its end (its last line tells), is refused.
  void checkShape() const {
    if (!firstIsBegin_) fail(fileName_, "iCalendar 形式のファイルではありません。", 1);
    if (!lastIsEnd_) {
      fail(fileName_, "ファイルが途中で切れています（END:VCALENDAR がありません）。",
           std::max(lastLine_, 1));
    }
  }

 private:
  // Appends up to the longest kept; true when some of part was left out.
  bool append(std::string& to, std::string_view part) const {
    const std::size_t room = max_ > to.size() ? max_ - to.size() : 0;
    to.append(part.substr(0, room));
    return part.size() > room;
  }

  // The next line without its break; false at the end.
  bool physical(std::string_view& out) {
    carry_.clear();
    physicalCut_ = false;
    bool carried = false;
    for (;;) {
      if (chunk_.empty()) {
        if (!end_) {
          chunk_ = in_.next();
          end_ = chunk_.empty();
          // A byte-order mark is no part of the first line.
          if (first_ && !end_) {
            first_ = false;
            if (chunk_.substr(0, 3) == "\xEF\xBB\xBF") chunk_.remove_prefix(3);
          }
          continue;
        }
        if (!carried) return false;
        out = carry_;
        break;
      }
      const std::size_t eol = chunk_.find('\n');
      if (eol == std::string_view::npos) {
        refuseNul(chunk_);
        physicalCut_ = append(carry_, chunk_) || physicalCut_;
        carried = true;
        chunk_ = {};
        continue;
      }
      refuseNul(chunk_.substr(0, eol));
      if (carried) {
        physicalCut_ = append(carry_, chunk_.substr(0, eol)) || physicalCut_;
        out = carry_;
      } else {
        out = chunk_.substr(0, eol);
        if (out.size() > max_) {
          out = out.substr(0, max_);
          physicalCut_ = true;
        }
      }
      chunk_.remove_prefix(eol + 1);
      break;
    }
    if (!out.empty() && out.back() == '\r') out.remove_suffix(1);
    ++lineNo_;
    if (checks_) check(out);
    return true;
  }

  // Each part of the line coming in, before any of it is left out.
  void refuseNul(std::string_view part) const {
    if (checks_ && part.find('\0') != std::string_view::npos) {
      fail(fileName_, "テキストではありません（バイナリファイルです）。", lineNo_ + 1);
    }
  }

  void check(std::string_view line) {
    if (lineNo_ == 1) firstIsBegin_ = sameWord(line.substr(0, line.find('\r')), "BEGIN:VCALENDAR");
    const std::size_t last = line.find_last_not_of(" \t\r");
    if (last != std::string_view::npos) {
      lastLine_ = lineNo_;
      lastIsEnd_ = sameWord(line.substr(0, last + 1), "END:VCALENDAR");
    }
  }

  Input& in_;
  const std::string& fileName_;
  bool checks_;
  std::string_view chunk_;
  std::string carry_;
  bool end_ = false, first_ = true;
  std::string logical_, emitted_;
  int lineNo_ = 0, logicalLine_ = 0;
  bool have_ = false;
  std::size_t max_;
  bool physicalCut_ = false, logicalCut_ = false;
  bool firstIsBegin_ = false, lastIsEnd_ = false;
  int lastLine_ = 0;
};

bool dateIsReal(const icaltimetype& t) {
  return year_month_day{year{t.year}, month{unsigned(t.month)}, day{unsigned(t.day)}}.ok() &&
         t.year >= 1 &&
         (t.is_date || (t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60 &&
                        t.second >= 0 && t.second <= 60));
}

year_month_day ymdOf(const icaltimetype& t) {
  return year{t.year} / month{unsigned(t.month)} / day{unsigned(t.day)};
}

// A wall-clock time as seconds since 1970 on that clock.
sys_seconds wallOf(const icaltimetype& t) {
  return sys_days{ymdOf(t)} + hours{t.is_date ? 0 : t.hour} + minutes{t.is_date ? 0 : t.minute} +
         seconds{t.is_date ? 0 : std::min(t.second, 59)};
}

icaltimetype timeOfWall(sys_seconds s, const icaltimezone* zone) {
  const sys_days d = floor<days>(s);
  const year_month_day ymd{d};
  const hh_mm_ss<seconds> hms{s - d};
  icaltimetype t = icaltime_null_time();
  t.year = int(ymd.year());
  t.month = int(unsigned(ymd.month()));
  t.day = int(unsigned(ymd.day()));
  t.hour = int(hms.hours().count());
  t.minute = int(hms.minutes().count());
  t.second = int(hms.seconds().count());
  t.zone = zone;
  return t;
}

// The zones of a file, by TZID, each made once from its VTIMEZONE.
class FileZones {
 public:
  FileZones() = default;
  FileZones(const FileZones&) = delete;
  FileZones& operator=(const FileZones&) = delete;
  ~FileZones() {
    for (auto& [name, zone] : zones_) icaltimezone_free(zone, 1);
  }

  void add(const std::string& text) {
    ComponentPtr c(icalparser_parse_string(text.c_str()));
    if (!c || icalcomponent_isa(c.get()) != ICAL_VTIMEZONE_COMPONENT) return;
    icalproperty* id = icalcomponent_get_first_property(c.get(), ICAL_TZID_PROPERTY);
    const char* tzid = id != nullptr ? icalproperty_get_tzid(id) : nullptr;
    if (tzid == nullptr || zones_.count(tzid)) return;
    const std::string name = tzid;
    icaltimezone* zone = icaltimezone_new();
    if (!icaltimezone_set_component(zone, c.get())) {
      icaltimezone_free(zone, 1);
      return;
    }
    c.release();
    zones_.emplace(name, zone);
  }

  // The file's own zone of that TZID, else the system's of that name.
  icaltimezone* find(const std::string& tzid) const {
    if (auto it = zones_.find(tzid); it != zones_.end()) return it->second;
    return zoneNamed(tzid);
  }

 private:
  std::map<std::string, icaltimezone*> zones_;
};

// A date or a time with its zone: nullptr for a floating time or a date.
struct Moment {
  icaltimetype t{};
  std::string tzid;  // as the file names it; "Z" for UTC
};

enum class Read { Ok, Bad, Impossible, UnknownZone };

Read readMoment(std::string_view text, const ContentLine& p, const FileZones& zones, Moment& out) {
  const std::string value(text);
  icalerror_clear_errno();
  icaltimetype t = icaltime_from_string(value.c_str());
  if (icaltime_is_null_time(t) || icalerrno != ICAL_NO_ERROR) return Read::Bad;
  if (!dateIsReal(t)) return Read::Impossible;
  out.tzid.clear();
  if (icaltime_is_utc(t)) {
    out.tzid = "Z";
  } else if (!t.is_date) {
    if (const std::string* tzid = p.param("TZID")) {
      icaltimezone* zone = zones.find(*tzid);
      if (zone == nullptr) return Read::UnknownZone;
      t.zone = zone;
      out.tzid = *tzid;
    }
  }
  out.t = t;
  return Read::Ok;
}

// Gathers the rows of the events read since the last batch was taken.
class Writer {
 public:
  // event is the identity of the component the rows come from, or nothing;
  // its components go with the event's first rows only.
  void add(std::vector<DayRow> rows, const EntryContent& content, const EventIdentity* event,
           const std::string& occurrence, bool override) {
    rows_ += std::int64_t(rows.size());
    total_ += std::int64_t(rows.size());
    ImportItem& item = items_.emplace_back();
    item.rows = std::move(rows);
    item.content = content;
    if (event != nullptr) {
      item.event = EventIdentity{event->uid, event->sequence, event->lastModified, {}};
      if (!event->component.empty() && withComponent_.insert(event->uid).second) {
        item.event->component = event->component;
      }
      item.occurrence = occurrence;
      item.override = override;
    }
  }
  // The rows waiting to be taken, and all rows so far.
  std::int64_t rows() const { return rows_; }
  std::int64_t total() const { return total_; }
  // Hands the waiting items over (out is cleared first).
  void take(std::vector<ImportItem>& out) {
    out.clear();
    out.swap(items_);
    rows_ = 0;
  }

 private:
  std::vector<ImportItem> items_;
  std::int64_t rows_ = 0, total_ = 0;
  std::set<std::string> withComponent_;
};

// The key of an occurrence: its original start in UTC, or its date.
std::string occurrenceKey(sys_seconds at, bool isDate) {
  const sys_days d = floor<days>(at);
  const year_month_day ymd{d};
  char buf[24];
  if (isDate) {
    std::snprintf(buf, sizeof buf, "%04d%02u%02u", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()));
  } else {
    const hh_mm_ss<seconds> hms{at - d};
    std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02d%02d%02dZ", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                  int(hms.minutes().count()), int(hms.seconds().count()));
  }
  return buf;
}

// The exact copy of a stored text that our own export adds where the format
// cannot carry it: used only while the event still says what it said.
std::optional<std::string> exactCopy(const std::optional<ContentLine>& p) {
  if (!p) return std::nullopt;
  const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(p->value),
                                                  QByteArray::AbortOnBase64DecodingErrors);
  if (bytes.isNull() && !p->value.empty()) return std::nullopt;
  std::string s = bytes.toStdString();
  if (!isUtf8(s) || s.find('\0') != std::string::npos) return std::nullopt;
  return s;
}

// One occurrence: its start in the event's zone, its length.
struct Occurrence {
  icaltimetype start;
  std::int64_t length;  // seconds, or days for a date
  const EntryContent* content;
  sys_seconds key;  // the start in absolute time (or on the wall for dates), for order
};

// What a RECURRENCE-ID event changes of its series.
struct Override {
  sys_seconds at;  // the replaced start, absolute
  bool isDate = false;
  bool thisAndFuture = false;
  bool cancelled = false;
  // For THISANDFUTURE: how far later starts move, their length and content.
  std::int64_t shift = 0;
  std::int64_t length = 0;
  bool allDay = false;
  EntryContent content;
};

class CalendarReader {
 public:
  CalendarReader(const ImportOptions& o, const FileZones& zones, Writer& writer,
                 ImportResult& result)
      : options_(o), zones_(zones), writer_(writer), result_(result) {
    const int y = int(o.today.year());
    lastDay_ = year{y + 10} / December / 31;
    // The longest event is as long as the editor's years: five before this
    // year to ten after.
    maxSpanDays_ = (sys_days{lastDay_} - sys_days{year{y - 5} / January / 1}).count() + 1;
    result_.lastYear = y + 10;
    result_.maxOccurrences = o.maxOccurrences;
    result_.maxSpanDays = maxSpanDays_;
    result_.maxRowsPerEvent = o.maxRowsPerEvent;
    result_.maxRowsPerImport = o.maxRowsPerImport;
    book_ = zoneNamed(o.zone);
    periodsLeft_ = o.maxImportPeriods;
  }

  // Whether an event changes one occurrence of a series: such events are
  // gathered from the whole file before any series is read.
  static bool isOverride(const RawEvent& e) { return e.fault.empty() && e.recurrenceId && e.uid; }

  // The text of each VTIMEZONE of the file, by TZID, for the components kept.
  void zoneTexts(std::map<std::string, std::string> zones) { zoneTexts_ = std::move(zones); }

  // series: the UIDs the file has events of besides their changes.
  void collectOverrides(std::vector<RawEvent>& events, std::set<std::string> series) {
    series_ = std::move(series);
    for (RawEvent& e : events) {
      if (!isOverride(e)) continue;
      overrideTexts_[e.uid->value] += e.raw;
      Moment rid;
      if (readMoment(e.recurrenceId->value, *e.recurrenceId, zones_, rid) != Read::Ok) continue;
      Override o;
      o.isDate = rid.t.is_date;
      o.at = absOf(rid);
      o.cancelled = isCancelled(e);
      const std::string* range = e.recurrenceId->param("RANGE");
      o.thisAndFuture = range != nullptr && upper(*range) == "THISANDFUTURE";
      if (o.thisAndFuture && !o.cancelled) {
        Moment start;
        std::int64_t length = 0;
        RawEvent copy = e;
        if (!e.dtstart || readMoment(e.dtstart->value, *e.dtstart, zones_, start) != Read::Ok ||
            lengthOf(copy, start, length) != Outcome::Ok) {
          o.thisAndFuture = false;
        } else {
          o.allDay = start.t.is_date;
          o.shift = (absOf(start) - o.at).count();
          o.length = length;
          o.content = contentOf(copy);
        }
      }
      overrides_[e.uid->value].push_back(std::move(o));
    }
  }

  // The events are read one by one, total of them: each of next() and
  // finish() is false when the person cancelled.
  void start(std::int64_t total) {
    total_ = total;
    done_ = 0;
  }
  bool next(RawEvent& e) {
    if (!progress(done_, total_)) return false;
    const bool going = rowsFull_ ? (++result_.notTaken, true) : readEvent(e);
    ++done_;
    return going;
  }
  bool finish() { return progress(total_, total_); }

 private:
  bool progress(std::int64_t done, std::int64_t total) {
    if (!options_.progress) return true;
    if (done % kProgressEvery != 0 && done != total) return true;
    return options_.progress(done, total);
  }

  void unreadable(int line, std::string why) {
    ++result_.unreadable;
    if (result_.faults.size() < kFaultsShown) result_.faults.push_back({line, std::move(why)});
  }

  static bool isCancelled(const RawEvent& e) {
    return e.status && upper(e.status->value) == "CANCELLED";
  }

  // The absolute time of a moment; floating times and dates on the book's clock.
  sys_seconds absOf(const Moment& m) const {
    if (m.tzid == "Z" || m.t.is_date) return wallOf(m.t);
    icaltimezone* zone = m.t.zone == nullptr ? book_ : (icaltimezone*)m.t.zone;
    if (zone == nullptr || zone == icaltimezone_get_utc_timezone()) return wallOf(m.t);
    icaltimetype t = m.t;
    int dst = 0;
    return wallOf(m.t) - seconds{icaltimezone_get_utc_offset(zone, &t, &dst)};
  }

  // An absolute time on the book's clock.
  sys_seconds localOf(sys_seconds abs) const {
    if (book_ == nullptr || book_ == icaltimezone_get_utc_timezone()) return abs;
    icaltimetype t = timeOfWall(abs, icaltimezone_get_utc_timezone());
    int dst = 0;
    return abs + seconds{icaltimezone_get_utc_offset_of_utc_time(book_, &t, &dst)};
  }

  // Whether the moment is on the book's own clock already: floating, or in
  // the zone of the book's name. Such a time is taken as written, even one
  // that the clock skips when summer time starts.
  bool onBookClock(const Moment& m) const {
    if (m.tzid.empty()) return true;
    if (m.tzid == "Z") return book_ == icaltimezone_get_utc_timezone();
    return m.tzid == options_.zone;
  }

  // Why a time cannot be taken: the event is unreadable (with the fault
  // set), or of a kind counted on its own.
  enum class Outcome { Ok, Unreadable, UnknownZone, EndBeforeStart };

  Outcome readTime(const ContentLine& p, RawEvent& e, Moment& out) {
    switch (readMoment(p.value, p, zones_, out)) {
      case Read::Ok: return Outcome::Ok;
      case Read::Bad:
        e.setFault(p.line, "日時を読めません（" + p.shown() + "）。");
        return Outcome::Unreadable;
      case Read::Impossible:
        e.setFault(p.line, "ありえない日付です（" + p.shown() + "）。");
        return Outcome::Unreadable;
      case Read::UnknownZone: return Outcome::UnknownZone;
    }
    return Outcome::Unreadable;
  }

  // The event's length: seconds for a time, days for a date.
  Outcome lengthOf(RawEvent& e, const Moment& start, std::int64_t& length) {
    if (e.dtend) {
      Moment end;
      if (const Outcome o = readTime(*e.dtend, e, end); o != Outcome::Ok) return o;
      if (start.t.is_date) {
        const auto d = (sys_days{ymdOf(end.t)} - sys_days{ymdOf(start.t)}).count();
        if (d < 0) return Outcome::EndBeforeStart;
        length = std::max<std::int64_t>(d, 1);
        return Outcome::Ok;
      }
      if (end.t.is_date) end = Moment{end.t, start.tzid}, end.t.is_date = 0, end.t.zone = start.t.zone;
      length = onBookClock(start) && start.tzid == end.tzid
                   ? (wallOf(end.t) - wallOf(start.t)).count()
                   : (absOf(end) - absOf(start)).count();
      return length < 0 ? Outcome::EndBeforeStart : Outcome::Ok;
    }
    if (e.duration) {
      icalerror_clear_errno();
      const icaldurationtype d = icaldurationtype_from_string(e.duration->value.c_str());
      if (icaldurationtype_is_bad_duration(d) || icalerrno != ICAL_NO_ERROR) {
        e.setFault(e.duration->line, "長さを読めません（" + e.duration->shown() + "）。");
        return Outcome::Unreadable;
      }
      if (d.is_neg) return Outcome::EndBeforeStart;
      const std::int64_t secs = secondsOf(d);
      length = start.t.is_date ? std::max<std::int64_t>(1, (secs + 86399) / 86400) : secs;
      return Outcome::Ok;
    }
    length = start.t.is_date ? 1 : 0;
    return Outcome::Ok;
  }

  static std::int64_t secondsOf(const icaldurationtype& d) {
    return std::int64_t(d.weeks) * 7 * 86400 + std::int64_t(d.days) * 86400 +
           std::int64_t(d.hours) * 3600 + std::int64_t(d.minutes) * 60 + std::int64_t(d.seconds);
  }

  EntryContent contentOf(RawEvent& e, bool* untitled = nullptr) {
    const auto textValue = [&](const std::optional<ContentLine>& p) -> std::optional<std::string> {
      if (!p) return std::nullopt;
      std::string v = unescaped(p->value);
      if (!isUtf8(v)) {
        e.setFault(p->line, "文字コードが UTF-8 ではありません（" + p->name + "）。");
        return std::nullopt;
      }
      return v;
    };
    const auto summary = textValue(e.summary);
    const auto description = textValue(e.description);
    const auto location = textValue(e.location);
    EntryContent c;
    c.text = textOf(summary);
    if (untitled != nullptr) *untitled = !summary || summary->empty();
    if (const auto exact = exactCopy(e.exactText); exact && carriedText(*exact) == summary.value_or("")) {
      c.text = *exact;
    }
    c.notes = notesOf(location, description);
    if (const auto exact = exactCopy(e.exactNotes)) {
      NotesParts parts = partsOfNotes(*exact);
      if (parts.location) parts.location = carriedText(*parts.location);
      if (parts.description) parts.description = carriedText(*parts.description);
      if (parts == NotesParts{location, description}) c.notes = *exact;
    }
    c.flag = flagOf(e.flag ? e.flag->value.c_str() : nullptr);
    if (untitled != nullptr && c.text != kUntitled) *untitled = false;
    return c;
  }

  // False when the person cancelled.
  bool readEvent(RawEvent& e) {
    if (!e.fault.empty()) {
      unreadable(e.faultLine, e.fault);
      return true;
    }
    if (isCancelled(e)) {
      ++result_.cancelledEvents;
      return true;
    }
    if (!e.dtstart) {
      ++result_.noStart;
      return true;
    }
    Moment start;
    std::int64_t length = 0;
    Outcome outcome = readTime(*e.dtstart, e, start);
    if (outcome == Outcome::Ok) outcome = lengthOf(e, start, length);
    bool untitled = false;
    const EntryContent content = contentOf(e, &untitled);
    if (!e.fault.empty()) outcome = Outcome::Unreadable;
    switch (outcome) {
      case Outcome::Ok: break;
      case Outcome::Unreadable: unreadable(e.faultLine, e.fault); return true;
      case Outcome::UnknownZone: ++result_.unknownZone; return true;
      case Outcome::EndBeforeStart: ++result_.endBeforeStart; return true;
    }
    if (untitled) ++result_.untitled;

    // Who the event is: its UID and version, and for a repeating one its
    // components, the changes of its occurrences and their zones with it.
    const bool repeats = !e.rrules.empty() || !e.rdates.empty();
    std::optional<EventIdentity> identity;
    if (e.uid && !e.uid->value.empty()) {
      identity.emplace();
      identity->uid = e.uid->value;
      if (e.sequence) {
        std::int64_t n = 0;
        const std::string& v = e.sequence->value;
        const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        if (ec == std::errc() && end == v.data() + v.size()) identity->sequence = n;
      }
      if (e.lastModified) identity->lastModified = e.lastModified->value;
      if (repeats && !e.recurrenceId) identity->component = componentOf(e);
      // Changes of occurrences without their series go out again as they came.
      if (e.recurrenceId && !series_.contains(e.uid->value)) identity->component = changesOf(e);
    }
    identity_ = identity ? &*identity : nullptr;
    override_ = e.recurrenceId.has_value();
    occurrence_.clear();
    if (e.recurrenceId) {
      Moment rid;
      if (readMoment(e.recurrenceId->value, *e.recurrenceId, zones_, rid) == Read::Ok) {
        occurrence_ = occurrenceKey(absOf(rid), rid.t.is_date);
      }
    }

    const std::int64_t longest = start.t.is_date ? maxSpanDays_ : maxSpanDays_ * 86400;
    if (length > longest) {
      length = longest;
      ++result_.tooLong;
    }

    // The end as written, when it is on the book's clock, for an event
    // taken once; a repeating event's ends follow from its length.
    std::optional<Moment> writtenEnd;
    if (e.dtend && !start.t.is_date && onBookClock(start) && length < longest) {
      Moment end;
      if (readMoment(e.dtend->value, *e.dtend, zones_, end) == Read::Ok && !end.t.is_date &&
          end.tzid == start.tzid) {
        writtenEnd = end;
      }
    }

    rowsOfEvent_ = 0;
    eventCut_ = false;
    outside_ = false;
    if (!repeats || e.recurrenceId) {
      // A single event is taken whatever its year: the limit is for rules
      // that would repeat without end.
      addOccurrence({start.t, length, &content, wallOf(start.t)}, start, true, writtenEnd);
    } else if (!expand(e, start, length, content)) {
      return false;
    }
    if (eventCut_) ++result_.tooManyRows;
    if (outside_) ++result_.outsideYears;
    return true;
  }

  void addOccurrence(const Occurrence& o, const Moment& zoneOf, bool once = false,
                     const std::optional<Moment>& writtenEnd = std::nullopt) {
    std::vector<DayRow> rows;
    if (o.start.is_date) {
      const sys_days first = sys_days{ymdOf(o.start)};
      rows = rowsOfDays(year_month_day{first}, year_month_day{first + days{o.length}});
    } else {
      Moment m{o.start, zoneOf.tzid};
      sys_seconds from, to;
      if (onBookClock(m)) {
        from = wallOf(o.start);
        // An event taken once ends as written, or its length after its start
        // on the clock; the occurrences of a series each an exact length
        // after their start.
        to = writtenEnd ? wallOf(writtenEnd->t)
             : once     ? from + seconds{o.length}
                        : localOf(absOf(m) + seconds{o.length});
        // A start the clock skips: the length counts from it as written.
        if (to < from) to = from + seconds{o.length};
      } else {
        from = localOf(absOf(m));
        to = localOf(absOf(m) + seconds{o.length});
      }
      const auto local = [](sys_seconds s) {
        const sys_days d = floor<days>(s);
        return LocalTime{year_month_day{d}, int(floor<minutes>(s - d).count())};
      };
      const LocalTime a = local(from), b = local(to);
      if (!a.date.ok() || !b.date.ok() || a.date.year() < year{1} || b.date.year() > year{10000}) {
        outside_ = true;
        return;
      }
      rows = rowsOfSpan(a, b);
    }
    // Days before year 1 or after 9999 have no date key of eight digits.
    const auto outside = [](const DayRow& r) { return r.date.size() != 8 || r.date[0] == '-'; };
    if (std::any_of(rows.begin(), rows.end(), outside)) {
      rows.erase(std::remove_if(rows.begin(), rows.end(), outside), rows.end());
      outside_ = true;
    }
    const std::int64_t importRoom = options_.maxRowsPerImport - rowsOfImport_;
    const std::int64_t room = std::max<std::int64_t>(
        0, std::min(options_.maxRowsPerEvent - rowsOfEvent_, importRoom));
    if (std::int64_t(rows.size()) > room) {
      rows.resize(std::size_t(room));
      eventCut_ = true;
    }
    if (std::int64_t(rows.size()) >= importRoom) rowsFull_ = true;
    rowsOfEvent_ += std::int64_t(rows.size());
    rowsOfImport_ += std::int64_t(rows.size());
    writer_.add(std::move(rows), *o.content, identity_, occurrence_, override_);
  }

  // The keys an occurrence may be excluded by: its absolute start, and the
  // day of its start for an EXDATE that is a date.
  struct Exclusions {
    std::vector<sys_seconds> times;
    std::vector<sys_days> dates;
    void sort() {
      std::sort(times.begin(), times.end());
      std::sort(dates.begin(), dates.end());
    }
    bool has(const icaltimetype& start, sys_seconds abs) const {
      return std::binary_search(dates.begin(), dates.end(), sys_days{ymdOf(start)}) ||
             (!start.is_date && std::binary_search(times.begin(), times.end(), abs));
    }
  };

  // False when the person cancelled.
  bool expand(RawEvent& e, const Moment& start, std::int64_t length, const EntryContent& content) {
    Exclusions skip;
    for (const ContentLine& p : e.exdates) {
      for (std::string_view v : valuesOf(p.value)) {
        Moment m;
        if (readMoment(v, p, zones_, m) != Read::Ok) continue;
        if (m.t.is_date) skip.dates.push_back(sys_days{ymdOf(m.t)});
        else skip.times.push_back(absOf(m));
      }
    }
    std::vector<const Override*> future;
    if (e.uid) {
      if (auto it = overrides_.find(e.uid->value); it != overrides_.end()) {
        for (const Override& o : it->second) {
          if (o.isDate) skip.dates.push_back(floor<days>(o.at));
          else skip.times.push_back(o.at);
          if (o.thisAndFuture) future.push_back(&o);
        }
      }
    }
    skip.sort();
    std::sort(future.begin(), future.end(),
              [](const Override* a, const Override* b) { return a->at < b->at; });

    std::vector<Occurrence> starts;
    bool beyond = false, tooMany = false;
    const auto isBeyond = [&](const icaltimetype& t) {
      const Moment m{t, start.tzid};
      const sys_days d = t.is_date ? sys_days{ymdOf(t)} : floor<days>(onBookClock(m) ? wallOf(t) : localOf(absOf(m)));
      return d > sys_days{lastDay_};
    };
    const auto take = [&](icaltimetype t, std::int64_t len) {
      if (t.zone == nullptr && !t.is_date) t.zone = start.t.zone;
      const sys_seconds abs = t.is_date ? wallOf(t) : absOf({t, start.tzid});
      if (skip.has(t, abs)) return;
      if (std::int64_t(starts.size()) >= options_.maxOccurrences) {
        tooMany = true;
        return;
      }
      starts.push_back({t, len, &content, abs});
    };

    if (isBeyond(start.t)) beyond = true;
    else take(start.t, length);

    for (const ContentLine& p : e.rrules) {
      if (tooMany) break;
      icalerror_clear_errno();
      icalrecurrencetype rule = icalrecurrencetype_from_string(p.value.c_str());
      if (rule.freq == ICAL_NO_RECURRENCE || icalerrno != ICAL_NO_ERROR) {
        ++result_.brokenRules;
        continue;
      }
      // COUNT is counted here, since libical takes no UNTIL beside it.
      const int count = rule.count;
      rule.count = 0;
      const Window w = limitRule(rule, start);
      if (w.periods <= 0) {
        ++result_.searchCut;
        continue;
      }
      const RecurPtr it(icalrecur_iterator_new(rule, start.t));
      if (!it) {
        ++result_.brokenRules;
        continue;
      }
      int n = 0;
      // The search stops early at COUNT or the most occurrences: then it has
      // used the periods up to where it stopped, not the whole window.
      std::optional<icaltimetype> stoppedAt;
      for (icaltimetype t = icalrecur_iterator_next(it.get()); !icaltime_is_null_time(t);
           t = icalrecur_iterator_next(it.get())) {
        if (count > 0 && ++n > count) {
          stoppedAt = t;
          break;
        }
        if (t.zone == nullptr && !t.is_date) t.zone = start.t.zone;
        if (isBeyond(t)) {
          beyond = true;
          stoppedAt = t;
          break;
        }
        // DTSTART, taken already, is the rule's first occurrence too.
        if (icaltime_compare(t, start.t) == 0) continue;
        take(t, length);
        if (tooMany) {
          stoppedAt = t;
          break;
        }
        if (starts.size() % 4096 == 0 && options_.progress && !options_.progress(done_, total_)) {
          return false;
        }
      }
      if (stoppedAt) {
        periodsLeft_ -= std::clamp<std::int64_t>(
            (wallOf(*stoppedAt) - wallOf(start.t)).count() / w.step + 1, 0, w.periods);
      } else {
        periodsLeft_ -= w.periods;
        if (w.cut) ++result_.searchCut;
      }
    }
    for (const ContentLine& p : e.rdates) {
      const std::string* kind = p.param("VALUE");
      const bool period = kind != nullptr && upper(*kind) == "PERIOD";
      for (std::string_view v : valuesOf(p.value)) {
        std::int64_t len = length;
        std::string_view at = v;
        if (period || v.find('/') != std::string_view::npos) {
          const auto slash = v.find('/');
          at = v.substr(0, slash);
          if (slash != std::string_view::npos) {
            const std::string rest(v.substr(slash + 1));
            Moment begin, end;
            if (readMoment(at, p, zones_, begin) != Read::Ok) continue;
            if (!rest.empty() && (rest[0] == 'P' || rest[0] == '+' || rest[0] == '-')) {
              icalerror_clear_errno();
              const icaldurationtype d = icaldurationtype_from_string(rest.c_str());
              if (icaldurationtype_is_bad_duration(d) || d.is_neg) continue;
              len = std::int64_t(d.weeks) * 604800 + std::int64_t(d.days) * 86400 +
                    std::int64_t(d.hours) * 3600 + std::int64_t(d.minutes) * 60 + d.seconds;
            } else if (readMoment(rest, p, zones_, end) == Read::Ok) {
              len = (absOf(end) - absOf(begin)).count();
              if (len < 0) continue;
            }
            len = std::min(len, maxSpanDays_ * 86400);
          }
        }
        Moment m;
        if (readMoment(at, p, zones_, m) != Read::Ok) continue;
        if (start.t.is_date && !m.t.is_date) continue;
        if (!start.t.is_date && m.t.is_date) continue;
        if (isBeyond(m.t)) {
          beyond = true;
          continue;
        }
        take(m.t, len);
      }
    }
    if (beyond) ++result_.beyondLastYear;
    if (tooMany) ++result_.tooManyOccurrences;
    // The rule may give DTSTART or an RDATE again: each start once.
    std::sort(starts.begin(), starts.end(),
              [](const Occurrence& a, const Occurrence& b) { return a.key < b.key; });
    starts.erase(std::unique(starts.begin(), starts.end(),
                             [](const Occurrence& a, const Occurrence& b) { return a.key == b.key; }),
                 starts.end());
    for (Occurrence& o : starts) {
      occurrence_ = occurrenceKey(o.key, o.start.is_date);
      // A change to this and every later occurrence moves them, and gives
      // them its length and content.
      const Override* from = nullptr;
      for (const Override* f : future) {
        if (f->at < o.key) from = f;
      }
      Moment zoneOf = start;
      if (from != nullptr) {
        if (from->allDay != o.start.is_date) continue;
        const sys_seconds moved = o.key + seconds{from->shift};
        o.start = o.start.is_date ? timeOfWall(moved, nullptr) : timeOfWall(localOf(moved), book_);
        if (o.start.is_date || from->allDay) o.start.is_date = 1;
        o.length = from->length;
        o.content = &from->content;
        if (!o.start.is_date) zoneOf = Moment{o.start, options_.zone};
      }
      addOccurrence(o, zoneOf);
      if (rowsFull_) break;
    }
    return true;
  }

  // How far one rule is searched: its UNTIL, the end of the last year or
  // the periods of its frequency the import still allows, the first of them.
  struct Window {
    std::int64_t step = 1;     // seconds of one period
    std::int64_t periods = 0;  // periods up to the window's end
    bool cut = false;          // the end is where the periods ran out
  };

  Window limitRule(icalrecurrencetype& rule, const Moment& start) {
    static constexpr std::int64_t kUnit[] = {1, 60, 3600, 86400, 7 * 86400, 31 * 86400,
                                             366 * 86400};
    Window w;
    w.step = kUnit[std::clamp(int(rule.freq), 0, 6)] * std::max<std::int64_t>(1, rule.interval);
    const std::int64_t allowed = std::max<std::int64_t>(0, std::min(options_.maxRulePeriods, periodsLeft_));
    const sys_seconds from = wallOf(start.t);
    // Two days past the last day, whatever the zones between.
    const sys_seconds lastWall = std::max(from, sys_seconds{sys_days{lastDay_} + days{2}});
    w.periods = (lastWall - from).count() / w.step + 1;
    sys_seconds until = lastWall;
    if (w.periods > allowed) {
      w.periods = allowed;
      until = from + seconds{allowed * w.step};
      w.cut = true;
    }
    icaltimetype limit = timeOfWall(until, start.t.zone);
    if (start.t.is_date) {
      limit.is_date = 1;
      limit.hour = limit.minute = limit.second = 0;
    } else if (start.tzid == "Z") {
      limit.zone = icaltimezone_get_utc_timezone();
    }
    if (!icaltime_is_null_time(rule.until)) {
      const icaltimetype own = rule.until;
      const sys_seconds ownAt = absOf({own, icaltime_is_utc(own) ? "Z" : start.tzid});
      const sys_seconds limitAt =
          absOf({limit, limit.zone == icaltimezone_get_utc_timezone() ? std::string("Z") : start.tzid});
      if (ownAt <= limitAt) {
        w.cut = false;
        w.periods = std::clamp<std::int64_t>((ownAt - absOf(start)).count() / w.step + 1, 0, w.periods);
        limit = own;
      }
    }
    if (!start.t.is_date && limit.zone != nullptr && limit.zone != icaltimezone_get_utc_timezone()) {
      limit = icaltime_convert_to_zone(limit, icaltimezone_get_utc_timezone());
    }
    rule.until = limit;
    return w;
  }

  const ImportOptions& options_;
  const FileZones& zones_;
  Writer& writer_;
  ImportResult& result_;
  year_month_day lastDay_;
  std::int64_t maxSpanDays_ = 0;
  icaltimezone* book_ = nullptr;
  std::int64_t periodsLeft_ = 0;
  std::int64_t rowsOfEvent_ = 0, rowsOfImport_ = 0;
  bool eventCut_ = false, outside_ = false, rowsFull_ = false;
  std::int64_t done_ = 0, total_ = 0;
  std::map<std::string, std::vector<Override>> overrides_;
  // The event being read: its identity, whether it changes an occurrence,
  // and the occurrence its rows are of.
  const EventIdentity* identity_ = nullptr;
  bool override_ = false;
  std::string occurrence_;
  std::map<std::string, std::string> zoneTexts_;
  std::map<std::string, std::string> overrideTexts_;
  std::set<std::string> series_;

  // The changes of occurrences of a series that the file does not hold,
  // with the zones they name that the file defines.
  std::string changesOf(const RawEvent& e) const {
    std::string text;
    if (const auto it = overrideTexts_.find(e.uid->value); it != overrideTexts_.end()) text = it->second;
    if (text.empty()) text = e.raw;
    for (const std::string& tzid : zonesNamed(text)) {
      if (const auto z = zoneTexts_.find(tzid); z != zoneTexts_.end()) text += z->second;
    }
    return text;
  }

  // A repeating event's components: the series, the changes of its
  // occurrences, the zones they name that the file defines.
  std::string componentOf(const RawEvent& e) const {
    std::string text = e.raw;
    if (const auto it = overrideTexts_.find(e.uid->value); it != overrideTexts_.end()) {
      text += it->second;
    }
    for (const std::string& tzid : zonesNamed(text)) {
      if (const auto z = zoneTexts_.find(tzid); z != zoneTexts_.end()) text += z->second;
    }
    return text;
  }
};

}  // namespace

namespace {

struct Cancelled {};

// Rows handed to the book at a time.
constexpr std::int64_t kBatchRows = 4096;

// Maps the next batch of events on a thread of its own while the book
// writes the one before, so that an import takes about as long as its
// writing alone. At most one batch waits, so memory stays that of a batch
// or two; the batches come in the file's order, exactly as without the
// thread. Whatever the mapping throws (a file that changed, a cancel) is
// thrown again on the writing thread, where the book rolls back. The
// caller's progress is asked only on the writing thread, once per batch,
// with how far the mapping got; its no stops the mapping too.
class MappingAhead {
 public:
  using Source = std::function<bool(std::vector<ImportItem>&)>;

  MappingAhead() = default;
  MappingAhead(const MappingAhead&) = delete;
  MappingAhead& operator=(const MappingAhead&) = delete;
  ~MappingAhead() { stop(); }

  // The reader's progress: records how far it got; false once stopped.
  Progress progress() {
    return [this](std::int64_t done, std::int64_t total) {
      done_ = done;
      total_ = total;
      return !stopping_.load();
    };
  }

  // Starts mapping from source; the result hands the batches on in order.
  Source start(Source source, Progress report) {
    report_ = std::move(report);
    thread_ = std::thread([this, source = std::move(source)] { run(source); });
    return [this](std::vector<ImportItem>& out) { return next(out); };
  }

  bool stopping() const { return stopping_.load(); }

  // Ends the mapping, wherever it is, and waits for its thread.
  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  void run(const Source& source) {
    try {
      for (;;) {
        std::vector<ImportItem> items;
        const bool more = source(items);
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !ready_ || stopping_; });
        if (stopping_) return;
        if (!more) break;
        ready_ = std::move(items);
        changed_.notify_all();
      }
    } catch (...) {
      std::lock_guard lock(mutex_);
      error_ = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
  }

  bool next(std::vector<ImportItem>& out) {
    out.clear();
    std::optional<std::vector<ImportItem>> batch;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return ready_ || finished_; });
      batch.swap(ready_);
    }
    changed_.notify_all();
    if (report_ && !report_(done_, total_)) {
      stop();
      throw Cancelled{};
    }
    if (batch) {
      out = std::move(*batch);
      return true;
    }
    if (error_) std::rethrow_exception(error_);
    return false;
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::vector<ImportItem>> ready_;
  bool finished_ = false;
  std::exception_ptr error_;
  std::atomic<bool> stopping_ = false;
  std::atomic<std::int64_t> done_ = 0, total_ = 0;
  Progress report_;
};

// Reads a calendar twice. The first reading checks that it is one, counts
// its events and keeps what any event may need from anywhere in the file:
// its zones, and whether any event changes one occurrence of a series (only
// then is the file read once more for those events alone). The last maps the events
// one by one and hands their rows on in batches, to the book in one
// transaction, or, without a book, only to be counted. Nothing of the file
// is held beyond the event being read.
ImportResult importInput(Book* book, Input& input, const std::string& fileName,
                         const ImportOptions& options, std::vector<ImportItem>* collect = nullptr) {
  ScannedFile file;
  std::vector<RawEvent> overrides;
  std::int64_t events = 0;
  // Reads the whole input once into the scanner; false when cancelled. The
  // readings before the last have no total yet, but a cancel is still heard.
  const auto readAll = [&](Scanner& scanner, bool checks) {
    LineReader lines(input, fileName, checks, options.maxLineBytes);
    std::string_view line;
    int lineNo = 0;
    bool cut = false;
    std::int64_t read = 0;
    while (lines.logical(line, lineNo, cut)) {
      scanner.line(line, lineNo, cut);
      if (++read % (16 * kProgressEvery) == 0 && options.progress && !options.progress(0, 0)) {
        return false;
      }
    }
    scanner.finish();
    if (checks) lines.checkShape();
    return true;
  };
  const auto cancelledResult = [] {
    ImportResult cancelled;
    cancelled.cancelled = true;
    return cancelled;
  };
  bool overridesThere = false;
  // The UIDs of the file's events that are no change of one occurrence.
  std::set<std::string> series;
  {
    Scanner survey(options, file, [&](RawEvent&&) { ++events; }, true);
    survey.surveyOnly();
    if (!readAll(survey, true)) return cancelledResult();
    overridesThere = survey.sawOverride();
  }
  const std::uint64_t size = input.consumed();
  // Only a file that changes single occurrences of series is read once more
  // for those changes, before any series is mapped.
  if (overridesThere) {
    input.rewind();
    ScannedFile zonesAgain;
    Scanner scanner(options, zonesAgain, [&](RawEvent&& e) {
      if (CalendarReader::isOverride(e)) overrides.push_back(std::move(e));
      else if (e.uid) series.insert(e.uid->value);
    }, false);
    if (!readAll(scanner, false)) return cancelledResult();
  }

  FileZones zones;
  // The zones' text by TZID too, for the repeating events kept as they came.
  std::map<std::string, std::string> zoneTexts;
  for (std::string& z : file.zones) {
    zones.add(z);
    const auto at = z.find("\r\nTZID:");
    if (at == std::string::npos) continue;
    const auto end = z.find("\r\n", at + 7);
    zoneTexts.emplace(z.substr(at + 7, end - at - 7), std::move(z));
  }
  file.zones = {};

  ImportResult result;
  result.todos = file.todos;
  result.journals = file.journals;
  result.zonesCut = file.zonesCut;
  Writer writer;
  // With a book, the events are mapped on a thread of their own while the
  // book writes the batch before (MappingAhead); the reader then only
  // records how far it got, and the caller's progress is asked on this thread.
  MappingAhead ahead;
  ImportOptions mapping = options;
  if (book != nullptr) mapping.progress = ahead.progress();
  CalendarReader reader(mapping, zones, writer, result);
  reader.zoneTexts(std::move(zoneTexts));
  reader.collectOverrides(overrides, std::move(series));
  overrides = {};
  reader.start(events);

  input.rewind();
  LineReader lines(input, fileName, false, options.maxLineBytes);
  ScannedFile again;
  Scanner scanner(options, again, [&](RawEvent&& e) {
    if (!reader.next(e)) throw Cancelled{};
  }, false);
  bool ended = false;
  ImportBatch batch;
  batch.more = [&](std::vector<ImportItem>& out) {
    std::string_view line;
    int lineNo = 0;
    bool cut = false;
    while (!ended && writer.rows() < kBatchRows) {
      if (ahead.stopping()) throw Cancelled{};
      if (lines.logical(line, lineNo, cut)) {
        scanner.line(line, lineNo, cut);
        continue;
      }
      scanner.finish();
      ended = true;
      // The file changed between the readings: what was checked is not
      // what was read.
      if (input.consumed() != size) fail(fileName, "読み込み中にファイルが変更されました。");
      if (!reader.finish()) throw Cancelled{};
    }
    writer.take(out);
    return !out.empty();
  };
  // The mapping's thread uses what is above: it ends before any of it goes.
  struct StopFirst {
    MappingAhead& ahead;
    ~StopFirst() { ahead.stop(); }
  } stopFirst{ahead};
  try {
    if (book != nullptr) {
      // Asked once before the mapping starts, as the reader asks at its first event.
      if (options.progress && !options.progress(0, events)) throw Cancelled{};
      ImportBatch handed;
      handed.more = ahead.start(batch.more, options.progress);
      const ApplyResult applied = book->apply(handed);
      ahead.stop();
      result.added = applied.added;
      result.alreadyThere = applied.alreadyThere;
      result.updated = applied.updatedEvents;
      result.touched = applied.touched;
    } else {
      std::vector<ImportItem> items;
      while (batch.more(items)) {
        if (collect != nullptr) collect->insert(collect->end(), items.begin(), items.end());
      }
      result.added = writer.total();
    }
  } catch (const Cancelled&) {
    ImportResult cancelled;
    cancelled.cancelled = true;
    return cancelled;
  }
  return result;
}

std::unique_ptr<FileInput> openInput(const std::string& bookPath, const std::string& path) {
  // Opening and closing the open book's own file in this process would drop
  // the engine's locks on it, so another copy could write beside this one.
  if (ownFileRefusal(path, OwnFiles{bookPath, {}, {}})) {
    fail(path, "予定表のデータファイルとそのログは取り込めません。");
  }
  FileOpen file = openRegularFile(path, std::size_t(kMaxFileBytes));
  if (file.status == FileRead::Status::TooLarge) fail(path, tooLargeText());
  if (file.status != FileRead::Status::Ok) fail(path, file.reason);
  return std::make_unique<FileInput>(file.fd, path);
}

}  // namespace

ImportResult importText(Book& book, const std::string& input, const std::string& fileName,
                        const ImportOptions& options) {
  if (std::int64_t(input.size()) > kMaxFileBytes) fail(fileName, tooLargeText());
  TextInput text(input);
  return importInput(&book, text, fileName, options);
}

ImportResult readCalendar(const std::string& input, const std::string& fileName,
                          const ImportOptions& options, ImportBatch& batch) {
  if (std::int64_t(input.size()) > kMaxFileBytes) fail(fileName, tooLargeText());
  TextInput text(input);
  batch.items.clear();
  return importInput(nullptr, text, fileName, options, &batch.items);
}

ImportResult importFile(Book& book, const std::string& path, const ImportOptions& options) {
  const auto input = openInput(book.path(), path);
  return importInput(&book, *input, path, options);
}

ImportResult checkFile(const std::string& bookPath, const std::string& path,
                       const ImportOptions& options) {
  const auto input = openInput(bookPath, path);
  return importInput(nullptr, *input, path, options);
}

}  // namespace hinoteku::ical

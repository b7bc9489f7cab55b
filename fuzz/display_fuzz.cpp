// Bad stored data: whatever bytes data.mdb holds in its rows and settings,
// the functions that turn them into what the windows show must neither crash
// nor break their own promises. Built with -DHINOTEKU_FUZZ=ON (libFuzzer,
// AddressSanitizer and UndefinedBehaviorSanitizer) and run by scripts/fuzz.sh.

#include <fuzzer/FuzzedDataProvider.h>

#include <QString>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "calendar/monthgrid.h"
#include "calendar/textforms.h"
#include "forms/daylist.h"
#include "forms/geometry.h"
#include "colour/colour.h"

namespace {

using namespace std::chrono;
using namespace hinoteku;

// A broken promise is a finding, as a crash is.
void require(bool holds) {
  if (!holds) std::abort();
}

// A stored text: any bytes of any length, an empty text standing for NULL.
std::string storedText(FuzzedDataProvider& in) { return in.ConsumeRandomLengthString(64); }

// A QString from stored bytes, the ways the program makes them.
QString shownText(FuzzedDataProvider& in) {
  const std::string bytes = storedText(in);
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: return QString::fromUtf8(bytes);
    case 1: return QString::fromLatin1(bytes);
    default:
      return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.data()), qsizetype(bytes.size() / 2));
  }
}

std::optional<Colour> maybeColour(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return std::nullopt;
  return Colour(in.ConsumeIntegral<std::int32_t>());
}

void dayList(FuzzedDataProvider& in) {
  TextColours colours;
  for (auto& c : colours) c = maybeColour(in);
  std::vector<StoredEntry> entries(in.ConsumeIntegralInRange<std::size_t>(0, 8));
  for (StoredEntry& e : entries) {
    e.id = in.ConsumeIntegral<std::int64_t>();
    e.date = storedText(in);
    e.start = storedText(in);
    e.end = storedText(in);
    e.text = storedText(in);
    e.notes = storedText(in);
    e.flag = storedText(in);
  }
  const std::vector<ListRow> rows = dayListRows(entries, colours);
  require(rows.size() == entries.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    require(rows[i].id == entries[i].id);
    require(rows[i].fore == flagColour(entries[i].flag, colours));
    require(rows[i].time.contains(QStringLiteral("～")));
  }
}

void flag(FuzzedDataProvider& in) {
  TextColours colours;
  for (auto& c : colours) c = maybeColour(in);
  const std::string f = storedText(in);
  const auto c = flagColour(f, colours);
  if (f.size() == 1 && f[0] >= '1' && f[0] <= '4') {
    require(c == colours[std::size_t(f[0] - '1')]);
  } else {
    require(!c);
  }
}

void timeRange(FuzzedDataProvider& in) {
  const std::string start = storedText(in), end = storedText(in);
  const QString shown = timeRangeText(start, end);
  require(shown.count(u'～') >= 1);
  if (start.size() == 4 && end.size() == 4 && QString::fromStdString(start + end).toLatin1().toStdString() == start + end) {
    require(shown.size() == 11);
  }
}

void monthPanel(FuzzedDataProvider& in) {
  const year_month ym{year{in.ConsumeIntegralInRange(-32767, 32767)},
                      month{in.ConsumeIntegralInRange(0u, 13u)}};
  // Today comes from the clock, not from the file: always a real date.
  const year_month todayMonth{year{in.ConsumeIntegralInRange(kFirstTitleYear, kLastTitleYear)},
                              month{in.ConsumeIntegralInRange(1u, 12u)}};
  const year_month_day today{todayMonth.year(), todayMonth.month(),
                             day{in.ConsumeIntegralInRange(1u, unsigned((todayMonth / last).day()))}};
  PanelColours colours;
  colours.background = Colour(in.ConsumeIntegral<std::int32_t>());
  colours.scheduled = Colour(in.ConsumeIntegral<std::int32_t>());
  colours.today = Colour(in.ConsumeIntegral<std::int32_t>());
  std::vector<std::string> dates(in.ConsumeIntegralInRange<std::size_t>(0, 40));
  for (std::string& d : dates) d = storedText(in);
  const PanelCells cells = monthCells(ym, today, colours, dates);
  if (!ym.ok()) return;
  // Every day of the month once, in order, and nothing else.
  unsigned next = 1;
  for (const CellLook& c : cells) {
    if (c.caption.empty()) continue;
    require(c.caption == std::to_string(next));
    ++next;
  }
  require(next - 1 == unsigned((ym / last).day()));
}

void colourText(FuzzedDataProvider& in) {
  const std::string text = in.ConsumeRandomLengthString(40);
  if (const auto c = Colour::fromText(text)) require(Colour::fromText(c->text()) == c);
}

void twips(FuzzedDataProvider& in) {
  std::optional<std::string> stored;
  if (in.ConsumeBool()) stored = storedText(in);
  if (const auto v = twipsOfSetting(stored)) {
    require(std::abs(*v) <= 1e7);
    require(twipsOfSetting(settingOfTwips(*v)).has_value());
  }
}

void header(FuzzedDataProvider& in) {
  const QString text = shownText(in);
  const std::string key = dateKeyOfHeader(text);
  require(key.empty() || key.size() == 8);
  for (char c : key) require(c >= '0' && c <= '9');
  if (const auto m = parseMonthTitle(text)) {
    require(m->ok());
    require(int(m->year()) >= kFirstTitleYear && int(m->year()) <= kLastTitleYear);
    require(parseMonthTitle(monthTitle(*m)) == m);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0: dayList(in); break;
    case 1: flag(in); break;
    case 2: timeRange(in); break;
    case 3: monthPanel(in); break;
    case 4: colourText(in); break;
    case 5: twips(in); break;
    case 6: header(in); break;
    default: {
      // Several at once, as one start-up meets them.
      dayList(in);
      monthPanel(in);
      header(in);
    }
  }
  return 0;
}

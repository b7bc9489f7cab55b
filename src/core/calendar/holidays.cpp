#include "calendar/holidays.h"

#include <algorithm>
#include <optional>

namespace hinoteku {
namespace {

using namespace std::chrono;

constexpr int kFirstHolidayLawYear = 1948;
constexpr int kLastYear = static_cast<int>(year::max());

// Nothing before the day the holiday law came into force is a national holiday.
constexpr sys_days kLawInForce{1948y / July / 20};
// Sunday holidays move to Monday only from the day the 1973 amendment came into force.
constexpr sys_days kSubstitutesBegin{1973y / April / 12};
// From 2007 a Sunday holiday moves to the next day that is not a holiday, not just to Monday.
constexpr int kNextFreeDaySubstituteYear = 2007;
// The citizens' holiday was added by the amendment of 27 December 1985.
constexpr int kCitizensHolidayYear = 1986;

// A holiday on a fixed day of the month, or on the n-th Monday, in the years first..last.
struct Rule {
  int first;
  int last;
  month inMonth;
  unsigned dayOrWeek;
  bool nthMonday;
  const char* name;
};

constexpr Rule kRules[] = {
    {kFirstHolidayLawYear, kLastYear, January, 1, false, "元日"},
    {kFirstHolidayLawYear, 1999, January, 15, false, "成人の日"},
    {2000, kLastYear, January, 2, true, "成人の日"},  // Happy Monday
    {1967, kLastYear, February, 11, false, "建国記念の日"},
    {2020, kLastYear, February, 23, false, "天皇誕生日"},  // Reiwa
    {kFirstHolidayLawYear, 1988, April, 29, false, "天皇誕生日"},   // Showa
    {1989, 2006, April, 29, false, "みどりの日"},
    {2007, kLastYear, April, 29, false, "昭和の日"},
    {kFirstHolidayLawYear, kLastYear, May, 3, false, "憲法記念日"},
    {2007, kLastYear, May, 4, false, "みどりの日"},
    {kFirstHolidayLawYear, kLastYear, May, 5, false, "こどもの日"},
    {1996, 2002, July, 20, false, "海の日"},
    {2003, 2019, July, 3, true, "海の日"},    // Happy Monday
    {2020, 2020, July, 23, false, "海の日"},  // moved for the Olympics
    {2021, 2021, July, 22, false, "海の日"},  // moved for the Olympics
    {2022, kLastYear, July, 3, true, "海の日"},
    {2016, 2019, August, 11, false, "山の日"},
    {2020, 2020, August, 10, false, "山の日"},  // moved for the Olympics
    {2021, 2021, August, 8, false, "山の日"},   // moved for the Olympics
    {2022, kLastYear, August, 11, false, "山の日"},
    {1966, 2002, September, 15, false, "敬老の日"},
    {2003, kLastYear, September, 3, true, "敬老の日"},  // Happy Monday
    {1966, 1999, October, 10, false, "体育の日"},
    {2000, 2019, October, 2, true, "体育の日"},        // Happy Monday
    {2020, 2020, July, 24, false, "スポーツの日"},     // moved for the Olympics
    {2021, 2021, July, 23, false, "スポーツの日"},     // moved for the Olympics
    {2022, kLastYear, October, 2, true, "スポーツの日"},
    {kFirstHolidayLawYear, kLastYear, November, 3, false, "文化の日"},
    {kFirstHolidayLawYear, kLastYear, November, 23, false, "勤労感謝の日"},
    {1989, 2018, December, 23, false, "天皇誕生日"},  // Heisei
    // Days made holidays once by their own laws, counted as national holidays.
    {1959, 1959, April, 10, false, "皇太子明仁親王の結婚の儀"},
    {1989, 1989, February, 24, false, "昭和天皇の大喪の礼"},
    {1990, 1990, November, 12, false, "即位礼正殿の儀"},
    {1993, 1993, June, 9, false, "皇太子徳仁親王の結婚の儀"},
    {2019, 2019, May, 1, false, "天皇の即位の日"},
    {2019, 2019, October, 22, false, "即位礼正殿の儀"},
};

// The day off that stands in for a holiday on a Sunday, and a day between two holidays.
constexpr const char* kSubstituteName = "振替休日";
constexpr const char* kCitizensHolidayName = "国民の休日";

struct Dated {
  sys_days date;
  const char* name;
};

bool earlier(const Dated& a, const Dated& b) { return a.date < b.date; }
bool sameDay(const Dated& a, const Dated& b) { return a.date == b.date; }

// Day of March (spring) or September (autumn) of the equinox holiday by the usual approximation;
// nothing outside 1900-2150, the span its constants were fitted for.
std::optional<unsigned> equinoxDay(int y, bool spring) {
  double base = 0;
  int leapFrom = 1980;
  if (y >= 1900 && y <= 1979) {
    base = spring ? 20.8357 : 23.2588;
    leapFrom = 1983;
  } else if (y >= 1980 && y <= 2099) {
    base = spring ? 20.8431 : 23.2488;
  } else if (y >= 2100 && y <= 2150) {
    base = spring ? 21.8510 : 24.2488;
  } else {
    return std::nullopt;
  }
  // Integer division truncates towards zero, which is what the 1900-1979 constants assume.
  return static_cast<unsigned>(static_cast<int>(base + 0.242194 * (y - 1980)) - (y - leapFrom) / 4);
}

// The 国民の祝日 themselves, ascending, before any substitute or citizens' holiday.
std::vector<Dated> namedHolidays(int y) {
  const year yr{y};
  std::vector<Dated> out;
  for (const Rule& rule : kRules) {
    if (y < rule.first || y > rule.last) continue;
    out.push_back({rule.nthMonday ? sys_days{yr / rule.inMonth / Monday[rule.dayOrWeek]}
                                  : sys_days{yr / rule.inMonth / day{rule.dayOrWeek}},
                   rule.name});
  }
  if (auto d = equinoxDay(y, true)) out.push_back({sys_days{yr / March / day{*d}}, "春分の日"});
  if (auto d = equinoxDay(y, false)) out.push_back({sys_days{yr / September / day{*d}}, "秋分の日"});
  std::erase_if(out, [](const Dated& d) { return d.date < kLawInForce; });
  std::stable_sort(out.begin(), out.end(), earlier);
  out.erase(std::unique(out.begin(), out.end(), sameDay), out.end());
  return out;
}

}  // namespace

std::vector<Holiday> japaneseHolidaysWithNames(int y) {
  if (y < kFirstHolidayLawYear || y > kLastYear) return {};
  const std::vector<Dated> named = namedHolidays(y);
  const auto isNamed = [&](sys_days d) {
    return std::binary_search(named.begin(), named.end(), Dated{d, nullptr}, earlier);
  };

  std::vector<Dated> all = named;
  for (const Dated& h : named) {
    if (weekday{h.date} != Sunday || h.date < kSubstitutesBegin) continue;
    sys_days next = h.date + days{1};
    if (y >= kNextFreeDaySubstituteYear) {
      while (isNamed(next)) next += days{1};
    } else if (isNamed(next)) {
      continue;
    }
    all.push_back({next, kSubstituteName});
  }
  if (y >= kCitizensHolidayYear) {
    for (std::size_t i = 0; i + 1 < named.size(); ++i) {
      const sys_days between = named[i].date + days{1};
      if (named[i + 1].date == between + days{1} && weekday{between} != Sunday) {
        all.push_back({between, kCitizensHolidayName});
      }
    }
  }
  // A day that is a holiday for two reasons keeps the first: its own name, then a substitute's.
  std::stable_sort(all.begin(), all.end(), earlier);
  all.erase(std::unique(all.begin(), all.end(), sameDay), all.end());

  std::vector<Holiday> result;
  result.reserve(all.size());
  for (const Dated& h : all) result.push_back({year_month_day{h.date}, h.name});
  return result;
}

std::vector<year_month_day> japaneseHolidays(int y) {
  std::vector<year_month_day> result;
  for (const Holiday& h : japaneseHolidaysWithNames(y)) result.push_back(h.date);
  return result;
}

std::optional<std::string> holidayName(year_month_day date) {
  if (!date.ok()) return std::nullopt;
  for (const Holiday& h : japaneseHolidaysWithNames(int(date.year()))) {
    if (h.date == date) return std::string(h.name);
  }
  return std::nullopt;
}

}  // namespace hinoteku

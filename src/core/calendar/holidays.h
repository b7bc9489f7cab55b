#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hinoteku {

// One national holiday of Japan and its name: the holiday's own ("元日", "成人の日", ...),
// "振替休日" for a substitute, "国民の休日" for a day between two holidays, and for a day made a
// holiday by a law of its own the ceremony's ("即位礼正殿の儀"). The name is static text.
struct Holiday {
  std::chrono::year_month_day date;
  std::string_view name;
  bool operator==(const Holiday&) const = default;
};

// The national holidays of Japan in year y, ascending, substitute and citizens' holidays included.
// Empty before the holiday law of 1948 (and 1948 itself only from 20 July 1948, when the law came
// into force). After 2150 the equinox days are left out, since no formula predicts them that far.
std::vector<Holiday> japaneseHolidaysWithNames(int year);

// The same days without their names.
std::vector<std::chrono::year_month_day> japaneseHolidays(int year);

// The name of the holiday on that date, or nothing when it is no holiday (or no date).
std::optional<std::string> holidayName(std::chrono::year_month_day date);

}  // namespace hinoteku

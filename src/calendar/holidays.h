#pragma once

#include <chrono>
#include <vector>

namespace hinoteku {

// The national holidays of Japan in year y, ascending, substitute and citizens' holidays included.
// Empty before the holiday law of 1948 (and 1948 itself only from 20 July 1948, when the law came
// into force). After 2150 the equinox days are left out, since no formula predicts them that far.
std::vector<std::chrono::year_month_day> japaneseHolidays(int year);

}  // namespace hinoteku

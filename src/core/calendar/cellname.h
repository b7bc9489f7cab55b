#pragma once

#include <QString>

#include <chrono>
#include <string_view>

namespace hinoteku {

// What a screen reader says for a day cell: the date and what the cell's
// colours say, "2027年1月11日 月曜日 祝日 成人の日 予定あり 今日". An empty
// holiday name is no holiday.
QString dayCellName(std::chrono::year_month_day date, std::string_view holiday, bool hasEntries,
                    bool isToday);

// What a screen reader says of the two months the panels show once a button
// or key brought them in: "2027年1月と2027年2月".
QString shownMonthsName(std::chrono::year_month left, std::chrono::year_month right);

}  // namespace hinoteku

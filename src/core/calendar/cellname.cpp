/*
 * Builds the spoken Japanese text for calendar cells and month pairs from plain values, keeping no
 * state and giving an empty string for a date or month that is not real.
 */
#include "calendar/cellname.h"

#include <array>

namespace hinoteku {

QString dayCellName(std::chrono::year_month_day date, std::string_view holiday, bool hasEntries,
                    bool isToday) {
  static constexpr std::array<const char*, 7> kWeekdayNames = {
      "日曜日", "月曜日", "火曜日", "水曜日", "木曜日", "金曜日", "土曜日"};
  // The weekday lookup below needs a real date; 30 February, for one, stops here.
  if (!date.ok()) return {};
  // c_encoding() counts from Sunday as 0, matching the table's order: 2027-01-11 gives 1, 月曜日.
  QString name = QString::number(int(date.year())) + QStringLiteral("年") +
                 QString::number(unsigned(date.month())) + QStringLiteral("月") +
                 QString::number(unsigned(date.day())) + QStringLiteral("日 ") +
                 QString::fromUtf8(
                     kWeekdayNames[std::chrono::weekday{std::chrono::sys_days{date}}.c_encoding()]);
  if (!holiday.empty()) {
    // The length is passed because a string_view need not end in a null character.
    name += QStringLiteral(" 祝日 ") + QString::fromUtf8(holiday.data(), qsizetype(holiday.size()));
  }
  if (hasEntries) name += QStringLiteral(" 予定あり");
  if (isToday) name += QStringLiteral(" 今日");
  return name;
}

QString shownMonthsName(std::chrono::year_month left, std::chrono::year_month right) {
  auto name = [](std::chrono::year_month m) {
    return QString::number(int(m.year())) + QStringLiteral("年") + QString::number(unsigned(m.month())) +
           QStringLiteral("月");
  };
  if (!left.ok() || !right.ok()) return {};
  return name(left) + QStringLiteral("と") + name(right);
}

}  // namespace hinoteku

#pragma once

#include <QString>

#include <chrono>
#include <optional>
#include <string>

namespace hinoteku {

// The years a title can show: four digits, so that characters 1 to 4 read back.
inline constexpr int kFirstTitleYear = 1;
inline constexpr int kLastTitleYear = 9999;

// "2004年04月".
QString monthTitle(std::chrono::year_month month);
// Characters 1 to 4 and 6 to 7 of a title; nothing when they are not a month.
std::optional<std::chrono::year_month> parseMonthTitle(const QString& title);

// The month after and before, across year ends; nothing past the years a
// title can show.
std::optional<std::chrono::year_month> nextMonth(std::chrono::year_month month);
std::optional<std::chrono::year_month> previousMonth(std::chrono::year_month month);

// "予定内容 【2004年04月06日】" from a month title and a day caption.
QString listHeader(const QString& title, const QString& dayCaption);
// "予定内容 【2004年04月06日】" for a date.
QString listHeader(std::chrono::year_month_day date);
// The date key (YYYYMMDD) held in a list header: characters 7 to 10, 12 to
// 13 and 15 to 16. Empty when the header holds no date.
std::string dateKeyOfHeader(const QString& header);
// The date a list header holds; nothing when it holds none.
std::optional<std::chrono::year_month_day> dateOfHeader(const QString& header);

// The date key of a date: YYYYMMDD.
std::string dateKey(std::chrono::year_month_day date);

// The month prefix of the date keys: "200404".
std::string monthPrefix(std::chrono::year_month month);

// "10:00～12:30" from stored times; short or odd texts show as far as they go.
QString timeRangeText(const std::string& start, const std::string& end);

}  // namespace hinoteku

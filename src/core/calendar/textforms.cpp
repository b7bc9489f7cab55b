/*
 * Turns calendar dates into fixed-width texts (month title, list header, date key) and reads them
 * back by character position. The readers check that the pieces they cut out are complete and all
 * digits before converting them, so malformed text gives an empty result. A header's date passes
 * through the eight-digit key first and only then becomes a real date.
 */
#include "calendar/textforms.h"

#include <algorithm>

namespace hinoteku {

namespace {

using namespace std::chrono;

// ASCII digits only, and at least one. QString::toInt would also take a sign, so "+204" has to be
// stopped here.
bool allDigits(const QString& s) {
  if (s.isEmpty()) return false;
  for (QChar c : s) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

// Month arithmetic can leave the title's years: 0001-01 minus one month is 0000-12, which gives
// nothing.
std::optional<year_month> inRange(year_month ym) {
  if (int(ym.year()) < kFirstTitleYear || int(ym.year()) > kLastTitleYear) return std::nullopt;
  return ym;
}

}  // namespace

QString monthTitle(year_month month) {
  return QString::asprintf("%04d", int(month.year())) + QStringLiteral("年") +
         QString::asprintf("%02u", unsigned(month.month())) + QStringLiteral("月");
}

std::optional<year_month> parseMonthTitle(const QString& title) {
  const QString y = title.mid(0, 4), m = title.mid(5, 2);
  if (y.size() != 4 || m.size() != 2 || !allDigits(y) || !allDigits(m)) return std::nullopt;
  const year_month ym{year{y.toInt()}, month{unsigned(m.toInt())}};
  // Month 00 or 13 stops here; year 0000 is valid to chrono, so inRange has to refuse it.
  if (!ym.ok()) return std::nullopt;
  return inRange(ym);
}

std::optional<year_month> nextMonth(year_month month) { return inRange(month + months{1}); }

std::optional<year_month> previousMonth(year_month month) { return inRange(month - months{1}); }

QString listHeader(const QString& title, const QString& dayCaption) {
  // A caption "6" becomes "06", because dateKeyOfHeader reads the day from exactly two places.
  const QString dd = dayCaption.size() == 1 ? QStringLiteral("0") + dayCaption : dayCaption;
  return QStringLiteral("予定内容 【") + title + dd + QStringLiteral("日】");
}

QString listHeader(std::chrono::year_month_day date) {
  return listHeader(monthTitle(date.year() / date.month()), QString::number(unsigned(date.day())));
}

std::string dateKeyOfHeader(const QString& header) {
  const QString key = header.mid(6, 4) + header.mid(11, 2) + header.mid(14, 2);
  if (key.size() != 8 || !allDigits(key)) return {};
  return key.toStdString();
}

std::optional<year_month_day> dateOfHeader(const QString& header) {
  const std::string key = dateKeyOfHeader(header);
  if (key.empty()) return std::nullopt;
  const year_month_day date{year{std::stoi(key.substr(0, 4))},
                            month{unsigned(std::stoi(key.substr(4, 2)))},
                            day{unsigned(std::stoi(key.substr(6, 2)))}};
  // 20040431 has eight digits but is no date, so it gives nothing rather than carrying into May.
  if (!date.ok()) return std::nullopt;
  return date;
}

std::string dateKey(year_month_day date) {
  return QString::asprintf("%04d%02u%02u", int(date.year()), unsigned(date.month()),
                           unsigned(date.day()))
      .toStdString();
}

std::string monthPrefix(year_month month) {
  return QString::asprintf("%04d%02u", int(month.year()), unsigned(month.month())).toStdString();
}

QString timeRangeText(const std::string& start, const std::string& end) {
  // Built in place: a day's list makes one for each of its rows.
  QString text;
  text.reserve(11);
  // The characters of a stored text from position from (0-based), at most n.
  auto add = [&text](const std::string& s, std::size_t from, std::size_t n) {
    // Without this, s.size() - from would wrap round; a start of "10" simply shows no minutes.
    if (from >= s.size()) return;
    text += QString::fromUtf8(s.data() + from, qsizetype(std::min(n, s.size() - from)));
  };
  add(start, 0, 2);
  text += u':';
  add(start, 2, 2);
  text += u'～';
  add(end, 0, 2);
  text += u':';
  add(end, 2, 2);
  return text;
}

}  // namespace hinoteku

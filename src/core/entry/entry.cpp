/*
 * Converts between the editor's fields and stored schedule rows. On the way in, checkEntry tests
 * the fields, carries overlong days into real dates, compares the period and has splitOverDays
 * make one row per day; validateEntry reduces a fault to its message. On the way out,
 * fieldsOfEntry cuts a stored row back into fields by position. The summary and the length limit
 * only prepare text for showing.
 */
#include "entry/entry.h"

#include <algorithm>

#include "calendar/textforms.h"

namespace hinoteku {

namespace {

using namespace std::chrono;

// The characters of a stored text from position from (0-based), at most n.
QString slice(const std::string& s, std::size_t from, std::size_t n) {
  // substr throws when the position lies beyond the end, so a short key or time gives empty fields
  // instead.
  return from < s.size() ? QString::fromUtf8(s.substr(from, n)) : QString();
}

// The index of the first empty text, or -1.
int firstEmpty(const auto& texts) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].isEmpty()) return int(i);
  }
  return -1;
}

}  // namespace

std::optional<int> flagIndex(const std::string& flag) {
  // Exactly one character counts: "3" gives index 2, while "13" or an empty flag gives nothing.
  if (flag.size() != 1 || flag[0] < '1' || flag[0] > '4') return std::nullopt;
  return flag[0] - '1';
}

std::array<QString, 3> dateFieldsOfKey(const std::string& key) {
  return {slice(key, 0, 4), slice(key, 4, 2), slice(key, 6, 2)};
}

EditorFields fieldsOfEntry(const StoredEntry& entry) {
  EditorFields f;
  const std::array<QString, 3> date = dateFieldsOfKey(entry.date);
  std::copy(date.begin(), date.end(), f.date.begin());
  // A stored row covers a single day, so its date fills the end fields as well.
  std::copy(date.begin(), date.end(), f.date.begin() + 3);
  f.time = {slice(entry.start, 0, 2), slice(entry.start, 2, 2), slice(entry.end, 0, 2),
            slice(entry.end, 2, 2)};
  f.text = QString::fromStdString(entry.text);
  f.notes = QString::fromStdString(entry.notes);
  f.colourIndex = flagIndex(entry.flag).value_or(0);
  return f;
}

// Lengths count UTF-16 units, and the newline belongs to no line. With a limit of 4, "ab\nabcdef"
// passes its first line, finds six units in the second starting at 3, and returns 7, which keeps
// "ab\nabcd".
qsizetype shownLength(const QString& text, qsizetype longestLine) {
  qsizetype lineStart = 0;
  while (lineStart <= text.size()) {
    qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), lineStart);
    if (lineEnd < 0) lineEnd = text.size();
    if (lineEnd - lineStart > longestLine) {
      qsizetype cut = lineStart + longestLine;
      // A high surrogate just before the cut would lose its other half, so the cut steps back one
      // unit.
      if (cut > 0 && text.at(cut - 1).isHighSurrogate()) --cut;
      return cut;
    }
    lineStart = lineEnd + 1;
  }
  return text.size();
}

year_month_day carriedDate(int y, unsigned m, unsigned d) {
  // Counts on from the first of the month, which always exists: April 31 is 1 April plus 30 days,
  // so 1 May.
  return year_month_day{sys_days{year{y} / month{m} / 1} + days{int(d) - 1}};
}

// 6 April 22:00 to 8 April 01:00 becomes three rows: 2200 to 2400, 0000 to 2400 and 0000 to 0100.
// A reversed pair of dates would give a single row, so checkEntry compares the period before
// calling this.
std::vector<DayRow> splitOverDays(year_month_day startDate, const std::string& startTime,
                                  year_month_day endDate, const std::string& endTime) {
  if (sys_days{startDate} >= sys_days{endDate}) {
    return {{dateKey(startDate), startTime, endTime}};
  }
  std::vector<DayRow> rows;
  rows.reserve(std::size_t((sys_days{endDate} - sys_days{startDate}).count()) + 1);
  rows.push_back({dateKey(startDate), startTime, "2400"});
  for (sys_days d = sys_days{startDate} + days{1}; d < sys_days{endDate}; d += days{1}) {
    rows.push_back({dateKey(year_month_day{d}), "0000", "2400"});
  }
  rows.push_back({dateKey(endDate), "0000", endTime});
  return rows;
}

std::variant<EntryFault, EntryToSave> checkEntry(const EditorFields& f) {
  using Group = EditorField::Group;
  // The checks run in the order dates, times, text, period, and the first fault found is the one
  // reported. The later steps rely on no list being empty.
  if (const int at = firstEmpty(f.date); at >= 0) {
    return EntryFault{QStringLiteral("日付が入力されていません。"), {Group::Date, at}};
  }
  const QString noTime = QStringLiteral("時間が正しく設定されていません。設定してください。");
  if (const int at = firstEmpty(f.time); at >= 0) return EntryFault{noTime, {Group::Time, at}};
  // 24 ends a day only as 24:00; 24:30 is no time of any day.
  if (f.time[2] == QStringLiteral("24") && f.time[3] != QStringLiteral("00")) {
    return EntryFault{noTime, {Group::Time, 3}};
  }
  // A text of spaces alone would be an invisible entry that still marks its day.
  if (f.text.trimmed().isEmpty()) {
    return EntryFault{QStringLiteral("予定内容が入力されていません。入力してください。"), {Group::Text, 0}};
  }

  // A day past the month's end is the real date it carries to, before the
  // period is compared and before anything is stored.
  const year_month_day start =
      carriedDate(f.date[0].toInt(), f.date[1].toUInt(), f.date[2].toUInt());
  const year_month_day end = carriedDate(f.date[3].toInt(), f.date[4].toUInt(), f.date[5].toUInt());
  const std::string startTime = (f.time[0] + f.time[1]).toStdString();
  const std::string endTime = (f.time[2] + f.time[3]).toStdString();
  // Both are twelve digits, so comparing the texts compares the numbers.
  const std::string from = dateKey(start) + startTime, to = dateKey(end) + endTime;
  // Equal ends are refused too, so 10:00 to 10:00 on one day is no entry. Text order matches
  // number order only at equal widths, hence the size test: 200404061000 sorts before
  // 200404061130.
  if (!start.ok() || !end.ok() || from.size() != to.size() || from >= to) {
    return EntryFault{
        QStringLiteral(
            "期間が正しくに設定されていません。期間がないかもしくは逆転しています。再設定してください。"),
        {Group::Date, 3}};
  }

  EntryToSave entry;
  entry.content.text = f.text.toStdString();
  // Empty notes are stored as kNoNotes, while notes made only of spaces are kept as typed.
  entry.content.notes = f.notes.isEmpty() ? std::string(kNoNotes) : f.notes.toStdString();
  // The inverse of flagIndex: index 0 is stored as "1".
  entry.content.flag = std::to_string(1 + f.colourIndex);
  entry.rows = splitOverDays(start, startTime, end, endTime);
  return entry;
}

std::variant<QString, EntryToSave> validateEntry(const EditorFields& f) {
  auto checked = checkEntry(f);
  // The message is copied out, as fault points into the local result.
  if (auto* fault = std::get_if<EntryFault>(&checked)) return fault->message;
  return std::get<EntryToSave>(std::move(checked));
}

QString entrySummary(const EditorFields& f) {
  // "01" is said as 1; what is no number stays as it is.
  auto number = [](const QString& field) {
    bool ok = false;
    const int n = field.toInt(&ok);
    return ok ? QString::number(n) : field;
  };
  // base is 0 for the start date and 3 for the end date.
  auto date = [&](int base) {
    return number(f.date[base]) + QStringLiteral("年") + number(f.date[base + 1]) +
           QStringLiteral("月") + number(f.date[base + 2]) + QStringLiteral("日");
  };
  QString summary = date(0) + QLatin1Char(' ') + f.time[0] + QLatin1Char(':') + f.time[1] +
                    QStringLiteral("～");
  // The spoken forms are compared, so an entry within one day names its date once.
  if (date(3) != date(0)) summary += date(3) + QLatin1Char(' ');
  summary += f.time[2] + QLatin1Char(':') + f.time[3];
  if (!f.text.trimmed().isEmpty()) summary += QLatin1Char(' ') + f.text;
  if (!f.notes.trimmed().isEmpty()) summary += QStringLiteral(" 備考 ") + f.notes;
  return summary;
}

}  // namespace hinoteku

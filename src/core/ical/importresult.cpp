/*
 * Builds the message shown after an import from the counts in ImportResult. A cancelled import
 * returns early with one sentence, so its counts are not shown. Otherwise the line with the rows
 * added comes first, even at zero, and each later line appears when its own count is above zero.
 * The lines are gathered in a list and joined at the end, so the order of the checks is the order
 * in the message.
 */
#include "ical/importresult.h"

#include <QStringList>

namespace hinoteku::ical {

QString summaryText(const ImportResult& r) {
  if (r.cancelled) return QStringLiteral("読み込みを取り消しました。何も書き込んでいません。");
  QStringList lines;
  lines << QStringLiteral("%1 件の予定を追加しました。").arg(r.added);
  if (r.alreadyThere > 0) {
    lines << QStringLiteral("%1 件はすでに登録されていたため、追加しませんでした。").arg(r.alreadyThere);
  }
  if (r.updated > 0) {
    lines << QStringLiteral("%1 件の予定はファイルの新しい内容に更新しました。").arg(r.updated);
  }
  if (r.untitled > 0) {
    lines << QStringLiteral("件名のない予定 %1 件は「（件名なし）」として追加しました。").arg(r.untitled);
  }
  // The sentence must hold %1, which takes the count; at zero it leaves no line.
  const auto skipped = [&](std::int64_t n, const QString& why) {
    if (n > 0) lines << why.arg(n);
  };
  skipped(r.cancelledEvents, QStringLiteral("取り消された予定 %1 件は取り込みませんでした。"));
  skipped(r.todos, QStringLiteral("ToDo（VTODO）%1 件は取り込みませんでした。"));
  skipped(r.journals, QStringLiteral("日誌（VJOURNAL）%1 件は取り込みませんでした。"));
  if (r.beyondLastYear > 0) {
    lines << QStringLiteral("繰り返しの上限を超えた回は取り込みませんでした（%1 件の繰り返し予定の %2 年より後の回）。")
                 .arg(r.beyondLastYear)
                 .arg(r.lastYear);
  }
  if (r.unreadable > 0) {
    QStringList where;
    for (const ImportResult::Fault& f : r.faults) {
      where << (f.line > 0 ? QStringLiteral("%1 行目: ").arg(f.line) : QString()) +
                   QString::fromStdString(f.why);
    }
    if (r.unreadable > std::int64_t(r.faults.size())) {
      where << QStringLiteral("ほか %1 件").arg(r.unreadable - std::int64_t(r.faults.size()));
    }
    // The joined reasons go in with the last arg, so a percent sign followed by a digit in a
    // reason is not taken for a marker.
    lines << QStringLiteral("%1 件の予定は読めない部分があるため取り込みませんでした（%2）")
                 .arg(r.unreadable)
                 .arg(where.join(QStringLiteral("、")));
  }
  if (r.brokenRules > 0) {
    lines << QStringLiteral("繰り返しの規則（RRULE）を読めない予定 %1 件は、1 回だけの予定として取り込みました。")
                 .arg(r.brokenRules);
  }
  if (r.tooManyOccurrences > 0) {
    // arg fills the lowest numbered marker first, wherever it stands in the sentence, and fills
    // each copy of it. So the count of events is given before the limit although %2 is read first:
    // 1 and 100000 give "繰り返しが 100000 回を超える予定 1 件は、最初の 100000 回まで".
    lines << QStringLiteral("繰り返しが %2 回を超える予定 %1 件は、最初の %2 回まで取り込みました。")
                 .arg(r.tooManyOccurrences)
                 .arg(r.maxOccurrences);
  }
  if (r.searchCut > 0) {
    lines << QStringLiteral("繰り返しの計算が上限に達した予定 %1 件は、そこまでに見つかった回だけを取り込みました。")
                 .arg(r.searchCut);
  }
  if (r.tooLong > 0) {
    lines << QStringLiteral("%2 日より長い予定 %1 件は、最初の %2 日分だけを取り込みました。")
                 .arg(r.tooLong)
                 .arg(r.maxSpanDays);
  }
  if (r.tooManyRows > 0) {
    lines << QStringLiteral("%2 行を超える予定 %1 件は、最初の %2 行までを取り込みました。")
                 .arg(r.tooManyRows)
                 .arg(r.maxRowsPerEvent);
  }
  if (r.notTaken > 0) {
    lines << QStringLiteral("一度に読み込める %2 行に達したため、残りの予定 %1 件は取り込みませんでした。")
                 .arg(r.notTaken)
                 .arg(r.maxRowsPerImport);
  }
  skipped(r.outsideYears,
          QStringLiteral("1 年から 9999 年の外にかかる予定 %1 件は、その外の日を取り込みませんでした。"));
  skipped(r.zonesCut,
          QStringLiteral("時間帯の定義（VTIMEZONE）%1 件は大きすぎるため、その一部だけを使いました。"));
  skipped(r.unknownZone, QStringLiteral("時間帯（TZID）が分からない予定 %1 件は取り込みませんでした。"));
  skipped(r.noStart, QStringLiteral("開始日時（DTSTART）のない予定 %1 件は取り込みませんでした。"));
  skipped(r.endBeforeStart, QStringLiteral("終了が開始より前の予定 %1 件は取り込みませんでした。"));
  return lines.join(QLatin1Char('\n'));
}

}  // namespace hinoteku::ical

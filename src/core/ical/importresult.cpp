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
  if (r.untitled > 0) {
    lines << QStringLiteral("件名のない予定 %1 件は「（件名なし）」として追加しました。").arg(r.untitled);
  }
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
  if (r.tooManyOccurrences > 0) {
    lines << QStringLiteral("繰り返しが %2 回を超える予定 %1 件は、最初の %2 回まで取り込みました。")
                 .arg(r.tooManyOccurrences)
                 .arg(r.maxOccurrences);
  }
  skipped(r.unknownZone, QStringLiteral("時間帯（TZID）が分からない予定 %1 件は取り込みませんでした。"));
  skipped(r.noStart, QStringLiteral("開始日時（DTSTART）のない予定 %1 件は取り込みませんでした。"));
  skipped(r.endBeforeStart, QStringLiteral("終了が開始より前の予定 %1 件は取り込みませんでした。"));
  return lines.join(QLatin1Char('\n'));
}

}  // namespace hinoteku::ical

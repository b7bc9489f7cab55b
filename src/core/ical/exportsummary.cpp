/*
 * Builds the Japanese messages shown after an export from its counts, or from a path and reason.
 */
#include "ical/exportsummary.h"

namespace hinoteku::ical {

QString summaryText(const ExportResult& r) {
  // Cancelling hides the counts, even when written is above zero.
  if (r.cancelled) return QStringLiteral("書き出しを取り消しました。ファイルは書き込んでいません。");
  QString summary = QStringLiteral("%1 件の予定を書き出しました。").arg(r.written);
  if (r.leftOut > 0) {
    summary += QStringLiteral("\n日付または時刻が正しくない %1 件は書き出しませんでした。").arg(r.leftOut);
  }
  if (r.badFlag > 0) {
    summary += QStringLiteral("\n色（フラグ）が正しくない %1 件は書き出しませんでした。").arg(r.badFlag);
  }
  return summary;
}

QString cannotWriteText(const QString& path, const QString& why) {
  // Joined with +, not arg(), so a path containing %1 stays intact.
  return QStringLiteral("ファイル「") + path + QStringLiteral("」に書き込めません（") + why +
         QStringLiteral("）。");
}

}  // namespace hinoteku::ical

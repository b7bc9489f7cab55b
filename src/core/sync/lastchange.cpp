#include "sync/lastchange.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace hinoteku::sync {

using namespace std::chrono;

std::optional<sys_seconds> httpDate(const std::string& text) {
  // IMF-fixdate, the form every sender must use. The obsolete forms are
  // not read: a value that is not understood is never trusted.
  QString t = QString::fromStdString(text).trimmed();
  if (!t.endsWith(QStringLiteral(" GMT"))) return std::nullopt;
  t.chop(4);
  const QDateTime read = QLocale::c().toDateTime(t, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"));
  if (!read.isValid()) return std::nullopt;
  const QDateTime utc(read.date(), read.time(), Qt::UTC);
  return sys_seconds{seconds{utc.toSecsSinceEpoch()}};
}

std::optional<std::string> valueToKeep(const LastChangeSeen& seen) {
  if (!seen.value || seen.roundTrip >= seconds{1}) return std::nullopt;
  const auto value = httpDate(*seen.value);
  const auto date = httpDate(seen.date);
  if (!value || !date || *date - *value < seconds{2}) return std::nullopt;
  return seen.value;
}

bool calendarUnchanged(LastModifiedRule rule, const LastChangeMark& mark, const LastChangeSeen& now, sys_seconds at) {
  return rule == LastModifiedRule::Follows && mark.value && now.value && *now.value == *mark.value &&
         at >= mark.queriedAt && at - mark.queriedAt < kTrustFor;
}

bool worthAsking(LastModifiedRule rule) {
  return rule == LastModifiedRule::Unknown || rule == LastModifiedRule::Follows;
}

bool needsSecondLook(LastModifiedRule rule, const std::string& kept, bool moved, const LastChangeSeen& before) {
  return worthAsking(rule) && moved && !kept.empty() && before.value && *before.value == kept;
}

LastModifiedRule learnRule(LastModifiedRule rule, const std::string& kept, bool moved, const LastChangeSeen& before,
                           const std::optional<LastChangeSeen>& after) {
  if (!worthAsking(rule)) return rule;
  if (before.answered && !before.value) return LastModifiedRule::None;
  if (!moved || kept.empty() || !before.value) return rule;
  if (*before.value != kept) return LastModifiedRule::Follows;
  // The same value as before the last token's query, though members changed
  // since: unless it moved while this query ran, the server does not follow.
  // The kept value was safe, so a change after it has a newer second.
  if (!after || !after->value) return rule;
  return *after->value != kept ? LastModifiedRule::Follows : LastModifiedRule::NotFollowing;
}

}  // namespace hinoteku::sync

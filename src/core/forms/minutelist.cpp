#include "forms/minutelist.h"

namespace hinoteku {

std::optional<int> missingMinutePlace(const QStringList& minutes, const QString& stored) {
  if (stored.size() != 2 || !stored[0].isDigit() || !stored[1].isDigit()) return std::nullopt;
  if (stored.toInt() > 59 || minutes.contains(stored)) return std::nullopt;
  int at = 0;
  // Two digits each, so the texts sort as the numbers do.
  while (at < minutes.size() && minutes[at] < stored) ++at;
  return at;
}

}  // namespace hinoteku

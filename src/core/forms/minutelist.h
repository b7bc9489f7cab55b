#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace hinoteku {

// Where a stored minute that the minute list lacks ("15" of 1015) goes, so
// that the entry shows and saves as it is stored: the place that keeps the
// list in order. Nothing when the list has it already or it is no minute
// (two digits, 00 to 59).
std::optional<int> missingMinutePlace(const QStringList& minutes, const QString& stored);

}  // namespace hinoteku

#pragma once

#include <QString>

#include "ical/exporter.h"

namespace hinoteku::ical {

// The message after an export, in Japanese, one fact a line.
QString summaryText(const ExportResult& result);

// The message for an export whose file cannot be written, and why.
QString cannotWriteText(const QString& path, const QString& why);

}  // namespace hinoteku::ical

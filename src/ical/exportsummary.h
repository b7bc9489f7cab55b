#pragma once

#include <QString>

#include "ical/exporter.h"

namespace hinoteku::ical {

// The message after an export, in Japanese, one fact a line.
QString summaryText(const ExportResult& result);

}  // namespace hinoteku::ical

#pragma once

#include <QString>

class QIODevice;

namespace hinoteku {

// Why a file (or another device) could not be opened, read or written, in
// Japanese, from what it reports after the failure. Qt keeps only a text of
// the system's reason, English or Japanese as Qt's own translations are
// loaded or not; this finds the errno behind it, told as systemReason tells
// it, and falls back on the kind of failure.
QString fileReason(const QIODevice& file);

}  // namespace hinoteku

#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>

namespace hinoteku {

// The name of the local socket on which the window of a book waits for later
// starts: one per user and book file, so that a second start of the same book
// finds the window already open, and another book or user does not.
QString windowServerName(const std::string& bookPath, unsigned userId);

// What a later start hands the running window: a file to offer for import,
// or an empty name, which only brings the window to the front.
QByteArray handOverMessage(const QString& file);

// The file of a message, empty when it only asks for the window; nothing
// when the bytes are no complete message (a stray or cut-off connection).
std::optional<QString> handedOverFile(const QByteArray& message);

}  // namespace hinoteku

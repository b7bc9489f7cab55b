#include "platform/handover.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

namespace hinoteku {

namespace {

constexpr char kHeader[] = "HINOTEKU-OPEN 1\n";
// A path longer than the system takes is no path a start hands over.
constexpr qsizetype kLongestPath = 4096;

}  // namespace

QString windowServerName(const std::string& bookPath, unsigned userId) {
  // The same book under another spelling of its path is the same book.
  const QFileInfo book(QString::fromStdString(bookPath));
  const QString canonical = book.canonicalFilePath().isEmpty()
                                ? QDir::cleanPath(book.absoluteFilePath())
                                : book.canonicalFilePath();
  const QByteArray digest =
      QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
  return QStringLiteral("hinoteku-%1-%2").arg(userId).arg(QString::fromLatin1(digest));
}

QByteArray handOverMessage(const QString& file) {
  return QByteArray(kHeader) + file.toUtf8() + '\n';
}

std::optional<QString> handedOverFile(const QByteArray& message) {
  if (!message.startsWith(kHeader) || !message.endsWith('\n')) return std::nullopt;
  const QByteArray body = message.mid(qsizetype(sizeof kHeader) - 1).chopped(1);
  if (body.contains('\n') || body.contains('\0') || body.size() > kLongestPath) return std::nullopt;
  const QString file = QString::fromUtf8(body);
  if (!file.isEmpty() && !QDir::isAbsolutePath(file)) return std::nullopt;
  return file;
}

}  // namespace hinoteku

/*
 * Turns the failure that a Qt device reports into a Japanese reason. The device's error text is
 * matched first against the system's errno texts, then against a few texts of Qt's own, and last
 * the QFileDevice error code picks a general reason. The steps go from the most exact answer to
 * the vaguest, and an errno found on the way is worded by systemReason().
 */
#include "platform/filereason.h"

#include <QCoreApplication>
#include <QFileDevice>

#include <cerrno>

#include "platform/systemerror.h"

namespace hinoteku {

namespace {

QString reasonFor(int error) { return QString::fromStdString(systemReason(error)); }

}  // namespace

QString fileReason(const QIODevice& device) {
  const QString said = device.errorString();
  // Qt's reason for a system failure is qt_error_string(errno), in whichever
  // language it speaks now: the same call finds the number again.
  for (int e = 1; e < 256; ++e) {
    // The first match wins, so of two numbers with the same text the lower is told. On Linux "No
    // space left on device" matches at e = 28, which is ENOSPC.
    if (qt_error_string(e) == said) return reasonFor(e);
  }
  // Texts of Qt's own, which no errno stands behind.
  if (said == QLatin1String("file to open is a directory") ||
      said == QCoreApplication::translate("QIODevice", "file to open is a directory") ||
      said == QCoreApplication::translate("QSaveFile", "Filename refers to a directory")) {
    return reasonFor(EISDIR);
  }
  // A device that is no QFileDevice, such as a socket, has neither the file name nor the error
  // code that the steps below need.
  const auto* file = qobject_cast<const QFileDevice*>(&device);
  if (file == nullptr) return QStringLiteral("原因は不明です");
  if (said == QCoreApplication::translate("QSaveFile", "Existing file %1 is not writable")
                  .arg(file->fileName())) {
    return reasonFor(EACCES);
  }
  // Without a default, a compiler that checks enum switches can point out an error code added to
  // Qt later.
  switch (file->error()) {
    case QFileDevice::ReadError: return QStringLiteral("ファイルを読めませんでした");
    case QFileDevice::WriteError: return QStringLiteral("ファイルに書き込めませんでした");
    case QFileDevice::FatalError: return QStringLiteral("ファイルの操作に失敗しました");
    case QFileDevice::ResourceError: return QStringLiteral("システムの資源が足りません");
    case QFileDevice::OpenError: return QStringLiteral("ファイルを開けませんでした");
    case QFileDevice::AbortError: return QStringLiteral("中止しました");
    case QFileDevice::TimeOutError: return QStringLiteral("時間内に終わりませんでした");
    case QFileDevice::RemoveError: return QStringLiteral("ファイルを削除できませんでした");
    case QFileDevice::RenameError: return QStringLiteral("ファイルの名前を変えられませんでした");
    case QFileDevice::PositionError: return QStringLiteral("ファイルの位置を移せませんでした");
    case QFileDevice::ResizeError: return QStringLiteral("ファイルの大きさを変えられませんでした");
    case QFileDevice::PermissionsError: return reasonFor(EACCES);
    case QFileDevice::CopyError: return QStringLiteral("ファイルを複写できませんでした");
    case QFileDevice::UnspecifiedError:
    case QFileDevice::NoError: break;
  }
  return QStringLiteral("原因は不明です");
}

}  // namespace hinoteku

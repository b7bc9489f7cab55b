/*
 * Words system and device failures in Japanese as QString. systemReason() maps an errno value to a
 * sentence, and fileReason() works back from a device's error text to such a value and passes it
 * on. Where no errno can be found, fileReason() uses the kind of error that the file object
 * recorded. Both end in a general sentence, so the caller has something to show whatever failed.
 */
#include "platform/reasons.h"

#include <QCoreApplication>
#include <QFileDevice>

#include <cerrno>

namespace hinoteku {

QString systemReason(int errnoValue) {
  switch (errnoValue) {
    // Zero is no error number, so it gets the unknown reason rather than the numbered text at the
    // end.
    case 0: return QStringLiteral("原因は不明です");
    case ENOENT: return QStringLiteral("ファイルまたはフォルダーがありません");
    case EACCES:
    case EPERM: return QStringLiteral("アクセスが許可されていません");
    case EISDIR: return QStringLiteral("ファイルではなくフォルダーです");
    case ENOTDIR: return QStringLiteral("途中にフォルダーでないものがあります");
    case EROFS: return QStringLiteral("読み取り専用の場所です");
    case ENOSPC: return QStringLiteral("ディスクの空きがありません");
    case EDQUOT: return QStringLiteral("ディスクの使用量が上限に達しました");
    case EFBIG: return QStringLiteral("ファイルが大きすぎます");
    // EMFILE is the limit of the process and ENFILE that of the whole system; the reader is told
    // the same for both.
    case EMFILE:
    case ENFILE: return QStringLiteral("開いているファイルが多すぎます");
    case ENAMETOOLONG: return QStringLiteral("ファイル名が長すぎます");
    case ELOOP: return QStringLiteral("シンボリックリンクが循環しているか、多すぎます");
    case EEXIST: return QStringLiteral("同じ名前のものがすでにあります");
    case EIO: return QStringLiteral("装置の読み書きに失敗しました");
    case ENOMEM: return QStringLiteral("メモリが足りません");
    case EBUSY:
    case ETXTBSY: return QStringLiteral("ほかのプログラムが使用中です");
    case ENXIO:
    case ENODEV: return QStringLiteral("装置がありません");
    case EXDEV: return QStringLiteral("別のファイルシステムをまたいで移動できません");
    case EINVAL: return QStringLiteral("この場所ではできない操作です");
    case EAGAIN: return QStringLiteral("一時的に使用できません");
    case EINTR: return QStringLiteral("途中で中断されました");
    case EPIPE: return QStringLiteral("書き込み先が閉じられました");
    case ENOTEMPTY: return QStringLiteral("フォルダーが空ではありません");
    case ESTALE: return QStringLiteral("ネットワーク上のファイルが見つからなくなりました");
    case ETIMEDOUT: return QStringLiteral("時間内に応答がありませんでした");
    default: break;
  }
  // The number is kept so that an unlisted failure can still be looked up: EPROTO, 71 on Linux,
  // ends in （エラー番号 71）.
  return QStringLiteral("システムのエラーです（エラー番号 %1）").arg(errnoValue);
}

QString fileReason(const QIODevice& device) {
  // The device keeps only its latest error text, so this has to be asked before another operation
  // on it replaces the text.
  const QString said = device.errorString();
  // Qt's reason for a system failure is qt_error_string(errno), in whichever
  // language it speaks now: the same call finds the number again.
  for (int e = 1; e < 256; ++e) {
    // Starting at 1 leaves out the "no error" value, and Linux numbers its errors well below 256.
    // A match on a number that systemReason() does not list still returns here, with the numbered
    // text.
    if (qt_error_string(e) == said) return systemReason(e);
  }
  // Texts of Qt's own, which no errno stands behind.
  if (said == QLatin1String("file to open is a directory") ||
      said == QCoreApplication::translate("QIODevice", "file to open is a directory") ||
      said == QCoreApplication::translate("QSaveFile", "Filename refers to a directory")) {
    return systemReason(EISDIR);
  }
  const auto* file = qobject_cast<const QFileDevice*>(&device);
  if (file == nullptr) return QStringLiteral("原因は不明です");
  // Qt puts the file's name into this message, so the translated pattern must be filled with the
  // same name before the two can be equal. That is why the cast comes first.
  if (said == QCoreApplication::translate("QSaveFile", "Existing file %1 is not writable")
                  .arg(file->fileName())) {
    return systemReason(EACCES);
  }
  // Only the kind of failure is known from here on, so these sentences say which operation failed
  // and not why.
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
    // A permission error has one clear errno equivalent, so it shares that wording.
    case QFileDevice::PermissionsError: return systemReason(EACCES);
    case QFileDevice::CopyError: return QStringLiteral("ファイルを複写できませんでした");
    // Neither code says anything about the cause, so both leave the switch for the unknown reason.
    case QFileDevice::UnspecifiedError:
    case QFileDevice::NoError: break;
  }
  return QStringLiteral("原因は不明です");
}

}  // namespace hinoteku

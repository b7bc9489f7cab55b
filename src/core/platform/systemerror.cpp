/*
 * Maps an errno value to a short Japanese phrase through one switch and returns it as a
 * std::string, with no need for Qt. Related values share a phrase, and a value without a phrase of
 * its own is told by its number.
 */
#include "platform/systemerror.h"

#include <cerrno>

namespace hinoteku {

std::string systemReason(int error) {
  switch (error) {
    case ENOENT: return "ファイルまたはフォルダーがありません";
    case ENOTDIR: return "途中の名前がフォルダーではありません";
    case EISDIR: return "フォルダーです";
    case EACCES:
    case EPERM: return "アクセスが許可されていません";
    case EROFS: return "読み取り専用のファイルシステムです";
    case ENOSPC: return "ディスクの空きがありません";
    case EDQUOT: return "ディスクの使用量の上限に達しました";
    case EFBIG: return "ファイルが大きすぎます";
    case EEXIST: return "同じ名前のファイルがすでにあります";
    case ENAMETOOLONG: return "名前が長すぎます";
    case ELOOP: return "シンボリックリンクが多すぎるか、循環しています";
    case EMFILE:
    case ENFILE: return "開いているファイルが多すぎます";
    case ENOMEM: return "メモリが足りません";
    case EIO: return "入出力エラーです";
    case EBUSY:
    case ETXTBSY: return "ほかのプログラムが使用中です";
    case ENXIO: return "デバイスがないか、パイプの読み手がいません";
    case ENODEV: return "デバイスがありません";
    case EPIPE: return "書き込み先が閉じられました";
    // EWOULDBLOCK has the same value on Linux, so it is covered here and a case of its own would
    // not compile.
    case EAGAIN: return "今は読み書きできません";
    case EINVAL: return "このファイルには使えない操作です";
    case EXDEV: return "別のファイルシステムにあります";
    case ESTALE: return "ネットワーク上のファイルが無効になりました";
    case 0: return "原因は不明です";
    default: break;
  }
  return "システムのエラー " + std::to_string(error) + " 番です";
}

}  // namespace hinoteku

/*
 * Builds the database failure that gets thrown and turns it into Japanese text. The wording is
 * chosen by result code, with file() filled in for some codes; what() is not shown.
 */
#include "store/dberror.h"

#include "store/engine.h"

namespace hinoteku {

DbError::DbError(int code, const std::string& message, std::string file)
    : std::runtime_error(message), code_(code), file_(std::move(file)) {}

// The full code is matched before the primary one: kForeignLog & 0xff is SQLITE_CORRUPT, so the
// reverse order would report a damaged file.
std::string describe(const DbError& error) {
  switch (error.code()) {
    case kReadOnlyFolder:
      // file() must hold the folder's path here, not the data file's.
      return "フォルダー「" + error.file() +
             "」に書き込めないため、データファイルのログ（data.mdb-wal）を作れません。"
             "データファイルは変更していません。";
    case kFolderRefusesNewBook:
      return "フォルダー「" + error.file() + "」に書き込めないため、データファイルを作れません。";
    case kForeignLog:
      return "データファイルのそばにあるログファイル「data.mdb-wal」はこのデータファイルのものではありません。"
             "どちらのファイルも変更せずに終了します。";
    case kRefusedDamaged:
      return "データファイルが壊れているため、書き込みません。バックアップから復元してください。";
    case kNotAFile:
      return "「" + error.file() + "」は通常のファイルではない（パイプ、デバイスまたはソケット）ため、開きません。";
    case kNewerBook:
      return "データファイルは新しい版の Hinoteku で作られているため、読み取り専用で開いています。"
             "変更は保存できません。";
    case kNoFreeId: return "予定の ID が上限に達したため、新しい ID を付けられません。";
    default: break;
  }
  switch (error.primaryCode()) {
    case SQLITE_FULL: return "ディスクの空きがありません。";
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return "ほかのプログラムがデータファイルを使用中です。";
    // A wrong key decrypts the header to noise, so the engine can't tell these two causes apart.
    case SQLITE_NOTADB: return "パスワードが違うか、データファイルではありません。";
    case SQLITE_CORRUPT: return "データファイルが壊れています。";
    case SQLITE_READONLY: return "データファイルに書き込めません。";
    case SQLITE_PERM:
    case SQLITE_AUTH: return "データファイルへのアクセスが許可されていません。";
    case SQLITE_CANTOPEN: return "データファイルを開けません。";
    case SQLITE_IOERR: return "データファイルの読み書きに失敗しました。";
    case SQLITE_NOMEM: return "メモリが足りません。";
    case SQLITE_CONSTRAINT: return "データの制約に反しています。";
    // Also catches SQLITE_ERROR, as key derivation throws it; the detail stays in what().
    default: return "データベースのエラーです。";
  }
}

}  // namespace hinoteku

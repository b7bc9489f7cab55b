/*
 * Turns the engine's result codes into errors and Japanese messages, several codes sharing one
 * text.
 */
#include "store/dberror.h"

#include "store/engine.h"

namespace hinoteku {

DbError::DbError(int code, const std::string& message)
    : std::runtime_error(message), code_(code) {}

std::string describe(const DbError& error) {
  // Must come before the switch: primaryCode() masks 1544 (8 | 6 << 8) down to 8, SQLITE_READONLY,
  // which would give the message about the file instead of its folder.
  if (error.code() == kReadOnlyFolder) return "データファイルのあるフォルダーに書き込めません。";
  switch (error.primaryCode()) {
    case SQLITE_FULL: return "ディスクの空きがありません。";
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return "ほかのプログラムがデータファイルを使用中です。";
    case SQLITE_NOTADB: return "パスワードが違うか、データファイルではありません。";
    case SQLITE_CORRUPT: return "データファイルが壊れています。";
    case SQLITE_READONLY: return "データファイルに書き込めません。";
    case SQLITE_PERM:
    case SQLITE_AUTH: return "データファイルへのアクセスが許可されていません。";
    case SQLITE_CANTOPEN: return "データファイルを開けません。";
    case SQLITE_IOERR: return "データファイルの読み書きに失敗しました。";
    case SQLITE_NOMEM: return "メモリが足りません。";
    case SQLITE_CONSTRAINT: return "データの制約に反しています。";
    default: return "データベースのエラーです。";
  }
}

}  // namespace hinoteku

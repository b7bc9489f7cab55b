#!/usr/bin/env bash
# Makes the version-0 books that the migration tests open: the two tables
# alone, as every earlier program wrote them, keyed with the default
# password. Run once; the files are kept in the repository.
set -euo pipefail
cd "$(dirname "$0")"
make() {
  local file="$1" extra="$2"
  rm -f "$file"
  sqlcipher "$file" <<SQL
PRAGMA key = 'Tq7mRb2Xk5';
CREATE TABLE スケジュール (ID INTEGER PRIMARY KEY AUTOINCREMENT, 日付 TEXT, 開始時間 TEXT, 終了時間 TEXT, スケジュール TEXT, 備考 TEXT, フラグ TEXT);
CREATE TABLE パラム (項目 TEXT, 値 TEXT);
INSERT INTO スケジュール (日付, 開始時間, 終了時間, スケジュール, 備考, フラグ) VALUES ('20040406', '1000', '2400', '旅行', ' ', '2');
INSERT INTO スケジュール (日付, 開始時間, 終了時間, スケジュール, 備考, フラグ) VALUES ('20040407', '0000', '2400', '旅行', ' ', '2');
INSERT INTO スケジュール (日付, 開始時間, 終了時間, スケジュール, 備考, フラグ) VALUES ('20040408', '0000', '1230', '旅行', ' ', '2');
INSERT INTO スケジュール (日付, 開始時間, 終了時間, スケジュール, 備考, フラグ) VALUES ('20040431', '0900', '1000', 'O''Reilly の打ち合わせ', '備考
二行目', '4');
INSERT INTO スケジュール (日付, 開始時間, 終了時間, スケジュール, 備考, フラグ) VALUES ('20041231', '2200', '2400', '年越し', NULL, '1');
INSERT INTO パラム (項目, 値) VALUES ('s2l', '1200');
INSERT INTO パラム (項目, 値) VALUES ('s2t', '900');
INSERT INTO パラム (項目, 値) VALUES ('s2h', '4500');
$extra
SQL
}
make version0.mdb ""
make version0-colours.mdb "
INSERT INTO パラム (項目, 値) VALUES ('chcl1', '255');
INSERT INTO パラム (項目, 値) VALUES ('chcl2', '-2147483630');
INSERT INTO パラム (項目, 値) VALUES ('chcl3', '65280');
INSERT INTO パラム (項目, 値) VALUES ('chcl4', '16711680');
INSERT INTO パラム (項目, 値) VALUES ('chcl5', '-2147483633');
INSERT INTO パラム (項目, 値) VALUES ('chcl6', '12632256');
INSERT INTO パラム (項目, 値) VALUES ('chcl7', '-2147483633');"

/*
 * Runs the program without a window: exports or imports an iCalendar file, or sets up, runs, shows
 * or forgets a calendar sync. runCommandLine lets the first word choose the command, and that
 * command parses its own options, opens the book through openDataFile and hands it to the ical or
 * net functions. Arguments travel twice, as Qt text for parsing and as RawArguments for naming
 * files. Each command returns an exit code; faults go to standard error through err, results to
 * standard output through out. A password held in a string here has to be passed to wipeText on
 * every path that ends its use.
 */
#include "commandline.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "caldavsync.h"
#include "ical/exporter.h"
#include "ical/exportsummary.h"
#include "ical/horizon.h"
#include "ical/importer.h"
#include "store/book.h"
#include "store/database.h"
#include "store/secret.h"
#include "version.h"
#include "store/passwordfile.h"
#include "platform/paths.h"
#include "platform/userfile.h"
#include "platform/filereason.h"

namespace hinoteku {

namespace {

using namespace std::chrono;

// Unscoped, so that a command can return a value as the int that main passes on. kUsage means the
// arguments were at fault and is returned only before the data file is opened; kFailed means the
// arguments were understood but the work did not succeed.
enum Exit { kOk = 0, kFailed = 1, kUsage = 2 };

// The arguments as the bytes given. Qt reads them as UTF-8, so a file name
// that is not would name another file.
struct RawArguments {
  // The words after the command, filled by runCommandLine from argv[2] on, in the order given.
  std::vector<std::string> bytes;

  // The bytes of the argument Qt read as text; the last one that reads so,
  // as the file comes after the options.
  std::string of(const QString& text) const {
    // Searches from the back: in "export --from x x" both words read the same, and the file is the
    // later one.
    for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) {
      if (QString::fromLocal8Bit(*it) == text) return *it;
    }
    // Reached when the text is only part of an argument. With --password-file=key.txt the parser
    // gives "key.txt", but the stored word is the whole "--password-file=key.txt", so the name is
    // encoded anew from the text.
    return QFile::encodeName(text).toStdString();
  }
};

// Writes one line as UTF-8 whatever the locale. The flush makes the line appear at once even into
// a pipe, where standard output is buffered, and keeps its place among the lines sent to standard
// error.
void out(const QString& text) {
  const QByteArray bytes = (text + QLatin1Char('\n')).toUtf8();
  std::fwrite(bytes.data(), 1, std::size_t(bytes.size()), stdout);
  std::fflush(stdout);
}

// Has no flush because the C library does not fully buffer standard error. The prefix marks the
// line as a fault, so text that is no fault should not go through here unless the prefix is
// wanted.
void err(const QString& text) {
  const QByteArray bytes = (QStringLiteral("hinoteku: ") + text + QLatin1Char('\n')).toUtf8();
  std::fwrite(bytes.data(), 1, std::size_t(bytes.size()), stderr);
}

// Printed alone for --help, and added after the message when arguments cannot be used. A new
// option has to be added here by hand, as the text is not built from the parsers.
QString helpText() {
  return QStringLiteral(
      "使い方:\n"
      "  hinoteku                      予定表のウィンドウを開きます\n"
      "  hinoteku export [--from YYYY-MM-DD] [--to YYYY-MM-DD] ファイル\n"
      "                                予定を iCalendar ファイルに書き出します（ファイル - は標準出力）\n"
      "  hinoteku ファイル              ウィンドウを開き、iCalendar ファイルを読み込むか尋ねます\n"
      "  hinoteku import ファイル       iCalendar ファイルの予定を取り込みます（ファイル - は標準入力）\n"
      "  hinoteku sync --setup URL --user 名前 --password-file ファイル [--calendar 名前]\n"
      "               [--accept-certificate SHA256]\n"
      "                                CalDAV サーバーのカレンダーと同期するよう設定します\n"
      "  hinoteku sync                 設定したカレンダーと一度同期します\n"
      "  hinoteku sync --status        同期の設定と前回の結果を表示します\n"
      "  hinoteku sync --forget        同期の設定を消します（予定はすべて残ります）\n"
      "  hinoteku --help               この説明を表示します\n"
      "  hinoteku --version            版を表示します");
}

// Takes only real dates in the ten-character form: 2030-04-30 passes, 2030-04-31 gives none
// because April has 30 days. The length check also refuses a longer text that the format might let
// through, such as a year with a minus sign.
std::optional<year_month_day> parseDate(const QString& text) {
  const QDate d = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
  if (!d.isValid() || text.size() != 10) return std::nullopt;
  return year{d.year()} / month{unsigned(d.month())} / day{unsigned(d.day())};
}

// Parses the arguments of a command that takes one file and returns that
// file; a usage fault is told with its help and gives none.
std::optional<QString> parseOneFile(QCommandLineParser& parser, const QStringList& args,
                                    const QString& notOneFile) {
  // parse() reports a fault through its result, where process() would print its own message and
  // end the program. The first element of args is skipped as the program's name, so callers pass
  // the command word there.
  if (!parser.parse(args)) {
    err(QStringLiteral("引数が正しくありません（") + parser.errorText() + QStringLiteral("）。\n") +
        helpText());
    return std::nullopt;
  }
  // Catches both no file and several; the caller supplies the wording, since it differs between
  // reading and writing.
  if (parser.positionalArguments().size() != 1) {
    err(notOneFile + QLatin1Char('\n') + helpText());
    return std::nullopt;
  }
  return parser.positionalArguments().front();
}

// data.mdb opened as the window opens it: the same file beside the program,
// the same password file, created with both tables where there is none.
std::unique_ptr<Book> openDataFile() {
  // Returns null after telling the reason itself, so callers only need to return kFailed. Every
  // command that gets this far, export and --status included, may also write to the book here,
  // through extendHorizon.
  const auto passwordFile = passwordFilePath();
  PasswordSetting password = readPasswordFile(passwordFile);
  const QString file = QString::fromStdString(passwordFile.string());
  if (password.status != PasswordSetting::Status::Ok) {
    err(passwordFileProblem(password, file));
    return nullptr;
  }
  const std::string path = (programDirectory() / "data.mdb").string();
  try {
    auto book = std::make_unique<Book>(path, password.password);
    // As the window does: the password lives no longer than the open.
    wipeText(password.password);
    if (const auto notice = book->openNotice()) err(QString::fromStdString(*notice));
    // Has a try of its own so that a failure to extend the repeating events does not reach the
    // outer handler, which would report that the file could not be opened and give up a book that
    // is open.
    try {
      // As the window does: the repeating events reach this year's horizon.
      ical::extendHorizon(*book, today());
    } catch (const DbError&) {
      // Tried again at the next open; the command meets a failing file itself.
    }
    return book;
  } catch (const DbError& e) {
    // The constructor threw, so the wipe after a successful open was never reached.
    wipeText(password.password);
    err(QStringLiteral("データファイル「") + QString::fromStdString(path) +
        QStringLiteral("」を開けません。") + QString::fromStdString(describe(e)));
    return nullptr;
  }
}

int runExport(const QStringList& args, const RawArguments& raw) {
  QCommandLineParser parser;
  // Makes -from mean the same as --from. By default Qt would read -from as the four short options
  // f, r, o and m. It has to be set before parsing.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption from(QStringLiteral("from"), QString(), QStringLiteral("YYYY-MM-DD"));
  const QCommandLineOption to(QStringLiteral("to"), QString(), QStringLiteral("YYYY-MM-DD"));
  parser.addOption(from);
  parser.addOption(to);
  parser.addPositionalArgument(QStringLiteral("file"), QString());
  const auto parsed =
      parseOneFile(parser, args, QStringLiteral("書き出すファイルを一つ指定してください。"));
  if (!parsed) return kUsage;
  const QString target = *parsed;
  ical::ExportOptions options;
  // Pairs each option with the field it fills, so both bounds go through the same check. An option
  // that was not given leaves its field unset, and a bad date stops the command before the book is
  // opened.
  for (const auto& [option, bound] : {std::pair{&from, &options.from}, std::pair{&to, &options.to}}) {
    if (!parser.isSet(*option)) continue;
    *bound = parseDate(parser.value(*option));
    if (!*bound) {
      err(QStringLiteral("日付「") + parser.value(*option) +
          QStringLiteral("」が正しくありません。YYYY-MM-DD の形で指定してください。"));
      return kUsage;
    }
  }
  // Compared as day counts. Equal dates pass, so one day can be asked for by giving it twice.
  if (options.from && options.to && sys_days{*options.from} > sys_days{*options.to}) {
    err(QStringLiteral("--from の日付が --to の日付より後です。"));
    return kUsage;
  }
  options.stamp = sys_seconds{seconds{QDateTime::currentSecsSinceEpoch()}};

  const auto db = openDataFile();
  if (!db) return kFailed;
  options.zone = db->zone();
  try {
    ical::ExportResult result;
    // Decides where the summary goes, and may still change below: a path can also turn out to be
    // standard output.
    bool toStandardOutput = target == QStringLiteral("-");
    if (toStandardOutput) {
      QFile stdoutFile;
      if (!stdoutFile.open(stdout, QIODevice::WriteOnly)) {
        err(QStringLiteral("標準出力に書き込めません。"));
        return kFailed;
      }
      result = ical::exportCalendar(*db, stdoutFile, options);
      // QFile buffers what it is given, so a full disk or a closed pipe may show only here. The
      // throw leads to the same message as other write errors, in the runtime_error handler below.
      if (!stdoutFile.flush()) throw std::runtime_error(fileReason(stdoutFile).toStdString());
    } else {
      // A file appears only when complete: a failure leaves the old one, or
      // none, and no half file. The book and the program's other files are
      // refused, and a device is written to as a device.
      ExportFile file(raw.of(target));
      if (!file.open(ownFilesAround(db->path()), ExportFile::Fifo::WaitForReader)) {
        err(ical::cannotWriteText(target, QString::fromStdString(file.reason())));
        return kFailed;
      }
      toStandardOutput = file.isStandardOutput();
      result = ical::exportCalendar(*db, file.device(), options);
      // Has to come after the whole export. If exportCalendar throws, control leaves before this
      // call and the target is not replaced.
      if (!file.commit()) {
        err(ical::cannotWriteText(target, QString::fromStdString(file.reason())));
        return kFailed;
      }
    }
    // With the calendar on standard output, the summary goes to standard
    // error so that it does not mix with it.
    const QString summary = ical::summaryText(result);
    if (toStandardOutput) {
      // Written directly and not through err, whose "hinoteku: " prefix would make a successful
      // summary look like a fault.
      const QByteArray bytes = (summary + QLatin1Char('\n')).toUtf8();
      std::fwrite(bytes.data(), 1, std::size_t(bytes.size()), stderr);
    } else {
      out(summary);
    }
    return kOk;
  } catch (const DbError& e) {
    err(QStringLiteral("書き出せませんでした。") + QString::fromStdString(describe(e)));
  } catch (const std::runtime_error& e) {
    err(ical::cannotWriteText(target, QString::fromStdString(e.what())));
  }
  return kFailed;
}

int runImport(const QStringList& args, const RawArguments& raw) {
  QCommandLineParser parser;
  // No options are registered, so any option after import is a parse fault and ends in kUsage.
  parser.addPositionalArgument(QStringLiteral("file"), QString());
  const auto file =
      parseOneFile(parser, args, QStringLiteral("読み込むファイルを一つ指定してください。"));
  if (!file) return kUsage;
  const auto db = openDataFile();
  if (!db) return kFailed;
  ical::ImportOptions options;
  options.zone = db->zone();
  options.today = today();
  try {
    ical::ImportResult result;
    if (*file == QStringLiteral("-")) {
      QFile in;
      if (!in.open(stdin, QIODevice::ReadOnly)) {
        err(QStringLiteral("標準入力を読めません。"));
        return kFailed;
      }
      // Reads at most one byte more than the limit. Endless input therefore cannot fill the
      // memory, and input that is too long reaches importText longer than the limit, not cut to a
      // length that would look acceptable.
      const QByteArray bytes = in.read(ical::kMaxFileBytes + 1);
      result = ical::importText(*db, bytes.toStdString(), "標準入力", options);
    } else {
      // Opens by the bytes the person typed, so a name that is not valid UTF-8 still finds its
      // file.
      result = ical::importFile(*db, raw.of(*file), options);
    }
    out(ical::summaryText(result));
    return kOk;
  } catch (const ical::ImportError& e) {
    err(QString::fromStdString(e.what()) + QStringLiteral("\n何も書き込んでいません。"));
  } catch (const DbError& e) {
    err(QStringLiteral("取り込めませんでした。何も書き込んでいません。") +
        QString::fromStdString(describe(e)));
  }
  return kFailed;
}

// The server's password: the first line of a file (the person's own, not
// the book's password file), never an argument that ps would show.
std::optional<std::string> serverPassword(const std::string& path, const QString& name) {
  // The size cap of 64 KiB keeps a wrongly named large file from being read whole. The bytes are
  // wiped even when the read fails, as part of the file may have arrived.
  FileRead file = readRegularFile(path, 64 * 1024);
  if (file.status != FileRead::Status::Ok) {
    err(QStringLiteral("パスワードのファイル「") + name + QStringLiteral("」を読めません。") +
        QString::fromStdString(file.status == FileRead::Status::TooLarge
                                   ? std::string("ファイルが大きすぎます。")
                                   : file.reason));
    wipeText(file.bytes);
    return std::nullopt;
  }
  // Cuts at the first CR or LF, so "abc\r\n" and "abc" both give "abc"; with no line end the whole
  // content is taken. An empty first line counts as an empty password even if text follows. The
  // caller has to wipe the returned string.
  std::string password = file.bytes.substr(0, file.bytes.find_first_of("\r\n"));
  wipeText(file.bytes);
  if (password.empty()) {
    err(QStringLiteral("パスワードのファイル「") + name + QStringLiteral("」が空です。"));
    return std::nullopt;
  }
  return password;
}

// Does nothing without a fingerprint, so callers can pass the field on after any failure; only a
// refused certificate adds the hint.
void tellCertificate(const QString& fingerprint) {
  if (fingerprint.isEmpty()) return;
  err(QStringLiteral("この証明書を信頼してよいことを確かめたら（サーバーの管理者に指紋を尋ねるなど）、"
                     "hinoteku sync --setup に --accept-certificate ") +
      fingerprint + QStringLiteral(" を付けて設定し直してください。"));
}

// Checks everything that needs no network first, then looks for the calendar, creates it if it
// can, and stores the account last. A failure on the way therefore leaves an earlier setup as it
// was. The options come by reference because runSync has already parsed them.
int runSyncSetup(QCommandLineParser& parser, const RawArguments& raw, const QCommandLineOption& setup,
                 const QCommandLineOption& user, const QCommandLineOption& passwordFile,
                 const QCommandLineOption& calendar, const QCommandLineOption& accept) {
  if (!parser.isSet(user) || !parser.isSet(passwordFile)) {
    err(QStringLiteral("--setup には --user と --password-file が要ります。\n") + helpText());
    return kUsage;
  }
  // fromUserInput completes what a person types, for example by adding a scheme to a bare host
  // name. The refusal is asked about the completed address, which is the one contacted.
  const QUrl server = QUrl::fromUserInput(parser.value(setup));
  if (const QString why = net::addressRefusal(server); !why.isEmpty()) {
    err(why);
    return kUsage;
  }
  // From here on, a new early return needs its own wipeText(*password), as the ones below have.
  auto password = serverPassword(raw.of(parser.value(passwordFile)), parser.value(passwordFile));
  if (!password) return kFailed;
  const auto db = openDataFile();
  if (!db) {
    wipeText(*password);
    return kFailed;
  }
  // Brings the fingerprint to one form, lower case without colons: "AB:CD" becomes "abcd". Without
  // --accept-certificate the value is empty.
  net::DavLogin login{parser.value(user), QString::fromStdString(*password),
                      parser.value(accept).toLower().remove(QLatin1Char(':'))};
  const net::Discovery found = net::discoverCalendars(server, login);
  if (!found.ok()) {
    wipeText(*password);
    err(QStringLiteral("サーバーのカレンダーを探せませんでした。") + found.error);
    tellCertificate(found.untrustedCertificate);
    return kFailed;
  }
  const QString wanted = parser.isSet(calendar) ? parser.value(calendar) : QStringLiteral("Hinoteku");
  std::optional<net::FoundCalendar> chosen;
  // Names must match exactly, case included. The loop does not stop at a match, so of two
  // calendars with the same name the last one listed is chosen.
  for (const net::FoundCalendar& c : found.calendars) {
    if (c.name == wanted) chosen = c;
  }
  // Creating needs a home address to create in. If the server gave none, control falls through to
  // the list of existing names below.
  if (!chosen && found.home.isValid()) {
    QString why;
    if (const auto made = net::makeCalendar(found.home, wanted, login, why)) {
      chosen = net::FoundCalendar{*made, wanted};
      out(QStringLiteral("サーバーにカレンダー「") + wanted + QStringLiteral("」を作りました。"));
    } else {
      wipeText(*password);
      err(QStringLiteral("カレンダー「") + wanted + QStringLiteral("」を作れませんでした。") + why);
      return kFailed;
    }
  }
  // Reached only when no name matched and the server gave no usable home address, since the branch
  // above either sets chosen or returns.
  if (!chosen) {
    wipeText(*password);
    QStringList names;
    for (const auto& c : found.calendars) names << QStringLiteral("「") + c.name + QStringLiteral("」");
    err(QStringLiteral("カレンダー「") + wanted + QStringLiteral("」がありません。あるのは ") +
        names.join(QStringLiteral("、")) + QStringLiteral(" です。"));
    return kFailed;
  }
  SyncAccount account;
  account.serverUrl = server.toString().toStdString();
  account.calendarUrl = chosen->url.toString(QUrl::FullyEncoded).toStdString();
  account.calendarName = chosen->name.toStdString();
  account.user = parser.value(user).toStdString();
  account.password = *password;
  account.certificatePin = login.certificatePin.toStdString();
  // A sync token belongs to the calendar that issued it. Setting up the same calendar again, say
  // with a new password, keeps the token; another calendar starts without one. The comparison
  // relies on both addresses being stored in the fully encoded form used above.
  if (const auto old = db->syncAccount(); old && old->calendarUrl == account.calendarUrl) {
    account.syncToken = old->syncToken;
  }
  wipeText(*password);
  try {
    db->storeSyncAccount(account);
  } catch (const DbError& e) {
    wipeText(account.password);
    err(QStringLiteral("設定を保存できませんでした。") + QString::fromStdString(describe(e)));
    return kFailed;
  }
  wipeText(account.password);
  out(QStringLiteral("カレンダー「") + chosen->name + QStringLiteral("」（") +
      chosen->url.toString() + QStringLiteral("）と同期するよう設定しました。hinoteku sync で同期します。"));
  return kOk;
}

int runSync(const QStringList& args, const RawArguments& raw) {
  QCommandLineParser parser;
  const QCommandLineOption setup(QStringLiteral("setup"), QString(), QStringLiteral("URL"));
  const QCommandLineOption user(QStringLiteral("user"), QString(), QStringLiteral("NAME"));
  const QCommandLineOption passwordFile(QStringLiteral("password-file"), QString(),
                                        QStringLiteral("FILE"));
  const QCommandLineOption calendar(QStringLiteral("calendar"), QString(), QStringLiteral("NAME"));
  const QCommandLineOption accept(QStringLiteral("accept-certificate"), QString(),
                                  QStringLiteral("SHA256"));
  const QCommandLineOption status(QStringLiteral("status"));
  const QCommandLineOption forget(QStringLiteral("forget"));
  for (const auto* o : {&setup, &user, &passwordFile, &calendar, &accept, &status, &forget}) {
    parser.addOption(*o);
  }
  // sync takes no file, so a stray word is a fault too. In that case errorText is empty and the
  // message shows the words themselves.
  if (!parser.parse(args) || !parser.positionalArguments().isEmpty()) {
    err(QStringLiteral("引数が正しくありません（") +
        (parser.errorText().isEmpty() ? parser.positionalArguments().join(QLatin1Char(' '))
                                      : parser.errorText()) +
        QStringLiteral("）。\n") + helpText());
    return kUsage;
  }
  // Counts the modes given: none means a plain sync, one selects that mode, and two or more, such
  // as --status with --forget, are refused.
  const int modes = int(parser.isSet(setup)) + int(parser.isSet(status)) + int(parser.isSet(forget));
  if (modes > 1) {
    err(QStringLiteral("--setup、--status、--forget は一つだけ指定してください。"));
    return kUsage;
  }
  if (parser.isSet(setup)) return runSyncSetup(parser, raw, setup, user, passwordFile, calendar, accept);
  // Reached only without --setup. Refusing these options here keeps "sync --user x" from running a
  // sync that silently ignores the new name.
  if (parser.isSet(user) || parser.isSet(passwordFile) || parser.isSet(calendar) ||
      parser.isSet(accept)) {
    err(QStringLiteral("--user、--password-file、--calendar、--accept-certificate は --setup と一緒に指定します。"));
    return kUsage;
  }
  const auto db = openDataFile();
  if (!db) return kFailed;
  try {
    // Handled before the account is read, so forgetting also succeeds when no server is set up.
    if (parser.isSet(forget)) {
      db->forgetSync();
      out(QStringLiteral("同期の設定を消しました。予定はすべて残っています。"));
      return kOk;
    }
    std::optional<SyncAccount> account = db->syncAccount();
    if (!account) {
      err(QStringLiteral("同期するサーバーが設定されていません。hinoteku sync --setup で設定してください。"));
      return kFailed;
    }
    if (parser.isSet(status)) {
      // The status shows no password, so it is wiped before anything is printed.
      wipeText(account->password);
      out(QStringLiteral("サーバー: ") + QString::fromStdString(account->serverUrl));
      out(QStringLiteral("ユーザー: ") + QString::fromStdString(account->user));
      out(QStringLiteral("カレンダー: ") + QString::fromStdString(account->calendarName) +
          QStringLiteral("（") + QString::fromStdString(account->calendarUrl) + QStringLiteral("）"));
      if (!account->certificatePin.empty()) {
        out(QStringLiteral("信頼した証明書の SHA-256: ") + QString::fromStdString(account->certificatePin));
      }
      out(QStringLiteral("結び付いた予定: ") + QString::number(db->syncLinks().size()) + QStringLiteral(" 件"));
      // An empty time means no sync has been recorded; parsing it would give an invalid date.
      if (account->lastSync.empty()) {
        out(QStringLiteral("前回の同期: まだ同期していません"));
      } else {
        const QDateTime when = QDateTime::fromString(QString::fromStdString(account->lastSync), Qt::ISODate);
        out(QStringLiteral("前回の同期: ") + when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
        out(QString::fromStdString(account->lastResult));
      }
      return kOk;
    }
    // The account was read only to learn whether one is set up. syncBook receives the book and not
    // this copy, so the password can go before the sync starts.
    wipeText(account->password);
    net::SyncOptions options;
    options.today = today();
    options.now = sys_seconds{seconds{QDateTime::currentSecsSinceEpoch()}};
    const net::SyncReport report = net::syncBook(*db, options);
    if (!report.ok) {
      err(report.summary());
      tellCertificate(report.untrustedCertificate);
      return kFailed;
    }
    out(report.summary());
    return kOk;
  } catch (const DbError& e) {
    err(QStringLiteral("同期できませんでした。") + QString::fromStdString(describe(e)));
  }
  return kFailed;
}

}  // namespace

// Decides between window and command line before any Qt application object exists. A result means
// the window opens and offers the file; none sends the words to runCommandLine. Only a single word
// can be a file to offer, and the three command names win over files of the same name, which can
// still be given as ./export.
std::optional<QString> fileForWindow(int argc, char** argv) {
  if (argc != 2) return std::nullopt;
  const QString word = QString::fromLocal8Bit(argv[1]);
  if (word.isEmpty() || word.startsWith(QLatin1Char('-')) || word == QStringLiteral("export") ||
      word == QStringLiteral("import") || word == QStringLiteral("sync")) {
    return std::nullopt;
  }
  // A file manager may hand a file:// address where %f asks for a path.
  const QUrl url(word);
  const QFileInfo file(url.isLocalFile() ? url.toLocalFile() : word);
  // Any other word is a command, mistyped or not.
  if (!url.isLocalFile() && !file.exists() &&
      !word.endsWith(QStringLiteral(".ics"), Qt::CaseInsensitive)) {
    // A word gets here if it is no file address, names nothing that exists and does not end in
    // .ics. So "exprot" is reported as an unknown command, while a missing "plan.ics" still goes
    // to the window.
    return std::nullopt;
  }
  // Absolute, because the name may be handed to a window already running, whose working directory
  // can be another one.
  return file.absoluteFilePath();
}

int runCommandLine(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  setApplicationNames();
  QCoreApplication::setApplicationVersion(QLatin1String(kVersion));
  const QStringList args = QCoreApplication::arguments();
  RawArguments raw;
  // Starts at 2 to leave out the program's name and the command word, so that neither can be taken
  // for the file.
  for (int i = 2; i < argc; ++i) raw.bytes.emplace_back(argv[i]);

  // The first word chooses the command; each command parses its own options.
  QCommandLineParser top;
  const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
  const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
  top.addOption(help);
  top.addOption(version);
  top.addPositionalArgument(QStringLiteral("command"), QString());
  // Sees only the program's name and the first word, so options meant for a command do not count
  // as faults here. The result is ignored: an unknown first option falls through to the message
  // for unknown commands.
  top.parse(args.mid(0, 2));
  if (top.isSet(help)) {
    out(helpText());
    return kOk;
  }
  if (top.isSet(version)) {
    out(QStringLiteral("Hinoteku ") + QLatin1String(kVersion));
    return kOk;
  }
  const QString command = args.value(1);
  // Keeps the command word in front, where each command's parser expects and skips a program name.
  // Dropping it would make the parser skip the first real argument.
  QStringList rest = args.mid(1);
  if (command == QStringLiteral("export")) return runExport(rest, raw);
  if (command == QStringLiteral("import")) return runImport(rest, raw);
  if (command == QStringLiteral("sync")) return runSync(rest, raw);
  err(QStringLiteral("「") + command + QStringLiteral("」というコマンドはありません。\n") + helpText());
  return kUsage;
}

}  // namespace hinoteku

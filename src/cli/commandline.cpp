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

#include "ical/exporter.h"
#include "ical/exportsummary.h"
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

enum Exit { kOk = 0, kFailed = 1, kUsage = 2 };

// The arguments as the bytes given. Qt reads them as UTF-8, so a file name
// that is not would name another file.
struct RawArguments {
  std::vector<std::string> bytes;

  // The bytes of the argument Qt read as text; the last one that reads so,
  // as the file comes after the options.
  std::string of(const QString& text) const {
    for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) {
      if (QString::fromLocal8Bit(*it) == text) return *it;
    }
    return QFile::encodeName(text).toStdString();
  }
};

void out(const QString& text) {
  const QByteArray bytes = (text + QLatin1Char('\n')).toUtf8();
  std::fwrite(bytes.data(), 1, std::size_t(bytes.size()), stdout);
  std::fflush(stdout);
}

void err(const QString& text) {
  const QByteArray bytes = (QStringLiteral("hinoteku: ") + text + QLatin1Char('\n')).toUtf8();
  std::fwrite(bytes.data(), 1, std::size_t(bytes.size()), stderr);
}

QString helpText() {
  return QStringLiteral(
      "使い方:\n"
      "  hinoteku                      予定表のウィンドウを開きます\n"
      "  hinoteku export [--from YYYY-MM-DD] [--to YYYY-MM-DD] ファイル\n"
      "                                予定を iCalendar ファイルに書き出します（ファイル - は標準出力）\n"
      "  hinoteku ファイル              ウィンドウを開き、iCalendar ファイルを読み込むか尋ねます\n"
      "  hinoteku import ファイル       iCalendar ファイルの予定を取り込みます（ファイル - は標準入力）\n"
      "  hinoteku --help               この説明を表示します\n"
      "  hinoteku --version            版を表示します");
}

std::optional<year_month_day> parseDate(const QString& text) {
  const QDate d = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
  if (!d.isValid() || text.size() != 10) return std::nullopt;
  return year{d.year()} / month{unsigned(d.month())} / day{unsigned(d.day())};
}

// Parses the arguments of a command that takes one file and returns that
// file; a usage fault is told with its help and gives none.
std::optional<QString> parseOneFile(QCommandLineParser& parser, const QStringList& args,
                                    const QString& notOneFile) {
  if (!parser.parse(args)) {
    err(QStringLiteral("引数が正しくありません（") + parser.errorText() + QStringLiteral("）。\n") +
        helpText());
    return std::nullopt;
  }
  if (parser.positionalArguments().size() != 1) {
    err(notOneFile + QLatin1Char('\n') + helpText());
    return std::nullopt;
  }
  return parser.positionalArguments().front();
}

// data.mdb opened as the window opens it: the same file beside the program,
// the same password file, created with both tables where there is none.
std::unique_ptr<Book> openDataFile() {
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
    return book;
  } catch (const DbError& e) {
    wipeText(password.password);
    err(QStringLiteral("データファイル「") + QString::fromStdString(path) +
        QStringLiteral("」を開けません。") + QString::fromStdString(describe(e)));
    return nullptr;
  }
}

int runExport(const QStringList& args, const RawArguments& raw) {
  QCommandLineParser parser;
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
  for (const auto& [option, bound] : {std::pair{&from, &options.from}, std::pair{&to, &options.to}}) {
    if (!parser.isSet(*option)) continue;
    *bound = parseDate(parser.value(*option));
    if (!*bound) {
      err(QStringLiteral("日付「") + parser.value(*option) +
          QStringLiteral("」が正しくありません。YYYY-MM-DD の形で指定してください。"));
      return kUsage;
    }
  }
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
    bool toStandardOutput = target == QStringLiteral("-");
    if (toStandardOutput) {
      QFile stdoutFile;
      if (!stdoutFile.open(stdout, QIODevice::WriteOnly)) {
        err(QStringLiteral("標準出力に書き込めません。"));
        return kFailed;
      }
      result = ical::exportCalendar(*db, stdoutFile, options);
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
      if (!file.commit()) {
        err(ical::cannotWriteText(target, QString::fromStdString(file.reason())));
        return kFailed;
      }
    }
    // With the calendar on standard output, the summary goes to standard
    // error so that it does not mix with it.
    const QString summary = ical::summaryText(result);
    if (toStandardOutput) {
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
      const QByteArray bytes = in.read(ical::kMaxFileBytes + 1);
      result = ical::importText(*db, bytes.toStdString(), "標準入力", options);
    } else {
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

}  // namespace

std::optional<QString> fileForWindow(int argc, char** argv) {
  if (argc != 2) return std::nullopt;
  const QString word = QString::fromLocal8Bit(argv[1]);
  if (word.isEmpty() || word.startsWith(QLatin1Char('-')) || word == QStringLiteral("export") ||
      word == QStringLiteral("import")) {
    return std::nullopt;
  }
  // A file manager may hand a file:// address where %f asks for a path.
  const QUrl url(word);
  const QFileInfo file(url.isLocalFile() ? url.toLocalFile() : word);
  // Any other word is a command, mistyped or not.
  if (!url.isLocalFile() && !file.exists() &&
      !word.endsWith(QStringLiteral(".ics"), Qt::CaseInsensitive)) {
    return std::nullopt;
  }
  return file.absoluteFilePath();
}

int runCommandLine(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  setApplicationNames();
  QCoreApplication::setApplicationVersion(QLatin1String(kVersion));
  const QStringList args = QCoreApplication::arguments();
  RawArguments raw;
  for (int i = 2; i < argc; ++i) raw.bytes.emplace_back(argv[i]);

  // The first word chooses the command; each command parses its own options.
  QCommandLineParser top;
  const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
  const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
  top.addOption(help);
  top.addOption(version);
  top.addPositionalArgument(QStringLiteral("command"), QString());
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
  QStringList rest = args.mid(1);
  if (command == QStringLiteral("export")) return runExport(rest, raw);
  if (command == QStringLiteral("import")) return runImport(rest, raw);
  err(QStringLiteral("「") + command + QStringLiteral("」というコマンドはありません。\n") + helpText());
  return kUsage;
}

}  // namespace hinoteku

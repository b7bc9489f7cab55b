/*
 * Opens files in ways the system must refuse and checks that fileReason names the same cause for
 * the failed device as systemReason does for the expected errno. One temporary folder supplies a
 * missing path, a folder and a file with no permissions, and a table tries them through QFile and
 * QSaveFile.
 */
#include "platform/filereason.h"
#include "platform/systemerror.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <memory>

namespace hinoteku {
namespace {

TEST(FileReason, NamesWhatTheSystemRefused) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString missingFolder = tmp.filePath(QStringLiteral("none/out.ics"));
  const QString folder = tmp.filePath(QStringLiteral("folder"));
  ASSERT_TRUE(QDir().mkpath(folder));
  // The file has to exist before its modes go, or reading it would fail with ENOENT instead of
  // EACCES.
  const QString closed = tmp.filePath(QStringLiteral("closed.ics"));
  {
    QFile f(closed);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  ASSERT_TRUE(QFile::setPermissions(closed, QFileDevice::Permissions{}));
  const bool root = ::geteuid() == 0;

  struct Case {
    const char* name;
    QString path;
    QIODevice::OpenMode mode;
    bool save;
    int reason;
  } cases[] = {
      {"reading a missing file", tmp.filePath(QStringLiteral("none.ics")), QIODevice::ReadOnly,
       false, ENOENT},
      {"writing into a missing folder", missingFolder, QIODevice::WriteOnly, false, ENOENT},
      {"saving into a missing folder", missingFolder, QIODevice::WriteOnly, true, ENOENT},
      {"reading a folder", folder, QIODevice::ReadOnly, false, EISDIR},
      {"writing a folder", folder, QIODevice::WriteOnly, false, EISDIR},
      {"saving over a folder", folder, QIODevice::WriteOnly, true, EISDIR},
      {"reading a file closed to its owner", closed, QIODevice::ReadOnly, false, EACCES},
      {"saving over a file closed to its owner", closed, QIODevice::WriteOnly, true, EACCES},
  };
  for (const Case& c : cases) {
    if (root && c.reason == EACCES) continue;  // root reads and writes through modes
    std::unique_ptr<QFileDevice> file;
    if (c.save) {
      // QSaveFile writes to a temporary file beside the target, so a folder or closed file is
      // refused by its own check of the target on open.
      file = std::make_unique<QSaveFile>(c.path);
    } else {
      file = std::make_unique<QFile>(c.path);
    }
    // Only a failed open leaves an error to name, so a case that opens ends the test.
    ASSERT_FALSE(file->open(c.mode)) << c.name;
    EXPECT_EQ(fileReason(*file).toStdString(), systemReason(c.reason))
        << c.name << ": Qt said " << file->errorString().toStdString();
  }
}

}  // namespace
}  // namespace hinoteku

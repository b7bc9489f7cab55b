/*
 * Checks that windowServerName gives one short, plain name per book file and user, and that
 * handedOverFile reads back what handOverMessage wrote. A refused message gives nullopt, which is
 * distinct from the empty string that stands for no file.
 */
#include "platform/handover.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace hinoteku {
namespace {

TEST(WindowServerName, OnePerBookAndUser) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("bin")));
  const std::string book = dir.filePath(QStringLiteral("bin/data.mdb")).toStdString();
  // The dots lead back to the same file, so both spellings must give one name. The folder bin
  // exists but data.mdb is never created, so the name must not depend on the book being there.
  const std::string sameBook = dir.filePath(QStringLiteral("bin/../bin/data.mdb")).toStdString();
  const std::string other = dir.filePath(QStringLiteral("data.mdb")).toStdString();
  const QString name = windowServerName(book, 1000);
  EXPECT_EQ(windowServerName(sameBook, 1000), name);
  EXPECT_NE(windowServerName(other, 1000), name);
  EXPECT_NE(windowServerName(book, 1001), name);
  // A socket's name must stay short and plain: it becomes a file name.
  EXPECT_LT(name.size(), 48);
  EXPECT_TRUE(name.startsWith(QStringLiteral("hinoteku-1000-")));
  for (const QChar c : name) EXPECT_TRUE(c.isLetterOrNumber() || c == QLatin1Char('-'));
}

TEST(HandOver, AFileOrNothingGoesAcrossAndAnythingElseIsRefused) {
  for (const QString& file : {QString(), QStringLiteral("/home/someone/予定 2024.ics")}) {
    EXPECT_EQ(handedOverFile(handOverMessage(file)), file);
  }
  const QByteArray good = handOverMessage(QStringLiteral("/tmp/a.ics"));
  // Each entry is wrong in a way of its own. The one with a NUL passes its length, since the text
  // would otherwise end at the NUL: 16 bytes of header line, 11 of path and the newline make 28.
  const struct {
    const char* name;
    QByteArray bytes;
  } refused[] = {
      {"nothing", {}},
      {"cut off", good.chopped(1)},
      {"another header", QByteArray("HINOTEKU-OPEN 2\n/tmp/a.ics\n")},
      {"two lines", QByteArray("HINOTEKU-OPEN 1\n/tmp/a.ics\n/tmp/b.ics\n")},
      {"a relative path", QByteArray("HINOTEKU-OPEN 1\na.ics\n")},
      {"a NUL", QByteArray("HINOTEKU-OPEN 1\n/tmp/a\0.ics\n", 28)},
      {"too long", QByteArray("HINOTEKU-OPEN 1\n/") + QByteArray(5000, 'a') + '\n'},
  };
  for (const auto& r : refused) EXPECT_EQ(handedOverFile(r.bytes), std::nullopt) << r.name;
}

}  // namespace
}  // namespace hinoteku

// A run that is made again (xvfb-run failed under it) must start from what
// the first attempt found: a data.mdb half-made by the failed attempt would
// otherwise be what the second one opens.

#include "support/dirstate.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "support/files.h"

namespace hinoteku::test {
namespace {

namespace fs = std::filesystem;

TEST(DirectoryState, RestoreUndoesWhatAFailedAttemptDid) {
  QTemporaryDir dir;
  const fs::path root(dir.path().toStdString());
  fs::create_directories(root / "bin");
  fs::create_directories(root / "home/.config");
  writeBytes(root / "home/.config/password", "secret\n");
  writeBytes(root / "bin/data.mdb", "the book");
  writeBytes(root / "bin/gone", "back");
  const DirectoryState before(root);

  writeBytes(root / "bin/data.mdb", "changed by the attempt");
  writeBytes(root / "bin/data.mdb-wal", "log");
  writeBytes(root / "bin/data.mdb.new-abcdefgh", "");
  fs::create_directories(root / "out.1");
  writeBytes(root / "out.1/status", "1");
  fs::remove(root / "bin/gone");
  before.restore();

  EXPECT_EQ(namesIn(root / "bin"), (std::set<std::string>{"data.mdb", "gone"}));
  EXPECT_EQ(bytesOf(root / "bin/data.mdb"), "the book");
  EXPECT_EQ(bytesOf(root / "bin/gone"), "back");
  EXPECT_EQ(bytesOf(root / "home/.config/password"), "secret\n");
  EXPECT_TRUE(namesIn(root / "out.1").empty());
}

}  // namespace
}  // namespace hinoteku::test

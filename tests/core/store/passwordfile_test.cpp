/*
 * Checks how a password file is read and which files are refused. The fixture gives each test its
 * own folder; write() puts bytes and a mode in place, and readPasswordFile returns a status with a
 * password that must be empty when the file is refused. A missing file means the default password,
 * but a file that is there and cannot be used must not fall back to it. One test carries the
 * result further and keys a database with it.
 */
#include "store/passwordfile.h"

#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>

#include "store/database.h"
#include "store/settings.h"
#include "support/bookcalls.h"

namespace hinoteku {
namespace {

namespace fs = std::filesystem;
using Status = PasswordSetting::Status;

class PasswordFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  fs::path dir() const { return fs::path(dir_.path().toStdString()); }
  fs::path file() const { return dir() / "password"; }

  void write(const std::string& bytes, mode_t mode = 0600) {
    {
      // The inner block closes the stream, so the bytes are on file before the mode is set. chmod
      // sets the mode exactly, where the one given by the stream depends on the umask.
      std::ofstream out(file(), std::ios::binary | std::ios::trunc);
      out << bytes;
    }
    ASSERT_EQ(chmod(file().c_str(), mode), 0);
  }

  QTemporaryDir dir_;
};

TEST_F(PasswordFile, MissingFileGivesTheDefault) {
  const PasswordSetting s = readPasswordFile(file());
  EXPECT_EQ(s.status, Status::Ok);
  EXPECT_EQ(s.password, "Tq7mRb2Xk5");
  // The literal is repeated on purpose: existing books are keyed with this text, so a changed
  // constant must fail here.
  EXPECT_EQ(std::string(kDefaultPassword), "Tq7mRb2Xk5");
  EXPECT_FALSE(fs::exists(file())) << "reading created the file";
}

TEST_F(PasswordFile, MissingDirectoryGivesTheDefault) {
  const PasswordSetting s = readPasswordFile(dir() / "hinoteku" / "hinoteku" / "password");
  EXPECT_EQ(s.status, Status::Ok);
  EXPECT_EQ(s.password, kDefaultPassword);
}

TEST_F(PasswordFile, ReadableByGroupOrOthersIsRefused) {
  // Six of the modes set a single bit for group or others, such as 0620 or 0601, so write or
  // execute permission alone is enough to be refused. The owner keeps read and write throughout,
  // which lets write() reopen the file in each round.
  for (const mode_t mode : {0644, 0640, 0604, 0660, 0606, 0620, 0602, 0610, 0601, 0666}) {
    SCOPED_TRACE(testing::Message() << "mode 0" << std::oct << mode);
    write("Secret1234\n", mode);
    const PasswordSetting s = readPasswordFile(file());
    EXPECT_EQ(s.status, Status::OpenToOthers);
    EXPECT_TRUE(s.password.empty()) << "a refused file's password was handed out";
  }
}

TEST_F(PasswordFile, OwnerOnlyIsAccepted) {
  for (const mode_t mode : {0600, 0400}) {
    SCOPED_TRACE(testing::Message() << "mode 0" << std::oct << mode);
    write("Secret1234\n", mode);
    const PasswordSetting s = readPasswordFile(file());
    EXPECT_EQ(s.status, Status::Ok);
    EXPECT_EQ(s.password, "Secret1234");
  }
}

TEST_F(PasswordFile, FirstLineIsThePasswordWhole) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string password;
  };
  // Only the line ending is taken off: a CRLF file loses both characters, while spaces at either
  // end belong to the password.
  const Case cases[] = {
      {"plain with newline", "Secret1234\n", "Secret1234"},
      {"no newline", "Secret1234", "Secret1234"},
      {"CRLF", "Secret1234\r\n", "Secret1234"},
      {"spaces inside", "correct horse battery staple\n", "correct horse battery staple"},
      {"spaces around are kept", "  spaced out  \n", "  spaced out  "},
      {"tab inside", "tab\tbed\n", "tab\tbed"},
      {"non-ASCII", "日程帳の合言葉 ü ß 🔑\n", "日程帳の合言葉 ü ß 🔑"},
      {"quotes", "it's \"quoted\"\n", "it's \"quoted\""},
      {"second line ignored", "first line\nsecond line\n", "first line"},
      {"long", std::string(300, 'p') + "\n", std::string(300, 'p')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.bytes);
    const PasswordSetting s = readPasswordFile(file());
    EXPECT_EQ(s.status, Status::Ok);
    EXPECT_EQ(s.password, c.password);
  }
}

TEST_F(PasswordFile, NoPasswordOnTheFirstLineIsEmpty) {
  // An empty first line is not skipped in favour of the second, and an empty file is not treated
  // like a missing one, which would give the default.
  for (const char* bytes : {"", "\n", "\r\n", "\nsecond line\n"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(bytes)));
    write(bytes);
    const PasswordSetting s = readPasswordFile(file());
    EXPECT_EQ(s.status, Status::Empty);
    EXPECT_TRUE(s.password.empty());
  }
}

TEST_F(PasswordFile, DirectoryIsUnreadable) {
  ASSERT_TRUE(fs::create_directory(file()));
  // With mode 0700 the permission check has nothing to object to, so the status can only come from
  // the file being a directory.
  ASSERT_EQ(chmod(file().c_str(), 0700), 0);
  EXPECT_EQ(readPasswordFile(file()).status, Status::Unreadable);
}

// On Linux a symlink's own mode shows as open to everyone, so the mode that counts has to be that
// of the file it points to.
TEST_F(PasswordFile, SymlinkToAnOwnerOnlyFileIsFollowed) {
  const fs::path real = dir() / "real";
  {
    std::ofstream out(real);
    out << "Linked1234\n";
  }
  ASSERT_EQ(chmod(real.c_str(), 0600), 0);
  fs::create_symlink(real, file());
  const PasswordSetting s = readPasswordFile(file());
  EXPECT_EQ(s.status, Status::Ok);
  EXPECT_EQ(s.password, "Linked1234");
}

TEST_F(PasswordFile, FileTheOwnerCannotReadIsUnreadable) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads a file of mode 0200 all the same";
  // Mode 0200 gives nothing to group or others, so the result is Unreadable and not OpenToOthers.
  write("Secret1234\n", 0200);
  EXPECT_EQ(readPasswordFile(file()).status, Status::Unreadable);
}

// The password read from the file keys a new data.mdb, and only it opens it again.
TEST_F(PasswordFile, NonAsciiPasswordWithSpacesKeysAndReopensTheDatabase) {
  write("秘密の 合言葉 with spaces ü\n");
  const PasswordSetting s = readPasswordFile(file());
  ASSERT_EQ(s.status, Status::Ok);
  ASSERT_EQ(s.password, "秘密の 合言葉 with spaces ü");
  const std::string db = (dir() / "data.mdb").string();
  {
    Database created(db, s.password);
    // The setting is written under the new key and looked up after reopening, which shows that the
    // content can be read and not just that the file opens.
    hinoteku::test::unloadset(created, {{"s2h", "3645"}});
  }
  {
    Database reopened(db, readPasswordFile(file()).password, Database::Create::Never);
    EXPECT_EQ(settings::lookup(reopened, "s2h"), "3645");
  }
  // Each text is what a faulty reading would give: the default, the part before the first space,
  // the line with its newline kept, and the line without its spaces.
  for (const std::string& wrong : {std::string(kDefaultPassword), std::string("秘密の"),
                                   std::string("秘密の 合言葉 with spaces ü\n"),
                                   std::string("秘密の合言葉withspacesü")}) {
    SCOPED_TRACE(wrong);
    try {
      Database refused(db, wrong, Database::Create::Never);
      ADD_FAILURE() << "opened with a wrong password";
    } catch (const DbError& e) {
      // SQLCipher reports a wrong key as a file that is not a database, because the decrypted
      // first page makes no sense.
      EXPECT_EQ(e.primaryCode(), SQLITE_NOTADB) << e.what();
    }
  }
}

// Files that are not a password: a link to nothing or to something that
// cannot be read is refused (never taken for "no file, the default"), a
// FIFO is refused without waiting for a writer, and a file longer than a
// password file can be is refused without being read whole.
TEST_F(PasswordFile, FilesThatAreNotAPasswordAreRefused) {
  const fs::path target = dir() / "target";
  // The two limit cases differ by one byte: 3 + (limit - 3) is exactly the limit, and the newline
  // in the next one makes it limit + 1. That file is refused although its first line is just three
  // characters, so the size of the whole file counts.
  const struct {
    const char* name;
    std::function<void()> make;
    Status status;
  } cases[] = {
      {"link to a missing file", [&] { fs::create_symlink(dir() / "gone", file()); }, Status::Unreadable},
      {"link to a folder",
       [&] {
         fs::create_directory(target);
         fs::create_symlink(target, file());
       },
       Status::Unreadable},
      {"link to a good file",
       [&] {
         write("Zr9 linked\n");
         // The rename keeps the mode 0600 that write() set, so the link leads to an owner-only
         // file.
         fs::rename(file(), target);
         fs::create_symlink(target, file());
       },
       Status::Ok},
      {"FIFO", [&] { ASSERT_EQ(mkfifo(file().c_str(), 0600), 0); }, Status::Unreadable},
      {"a password file's limit exactly",
       [&] { write("Zr9" + std::string(kPasswordFileLimit - 3, 'x')); }, Status::Ok},
      {"one byte over the limit",
       [&] { write("Zr9\n" + std::string(kPasswordFileLimit - 3, 'x')); }, Status::TooLong},
      {"a 3 GB file, sparse",
       [&] {
         write("Zr9\n");
         // The cast comes before the shift because 3 << 30 does not fit in an int. Growing the
         // file this way leaves a hole, so it takes up hardly any disk space on file systems that
         // support sparse files.
         fs::resize_file(file(), std::uintmax_t(3) << 30);
       },
       Status::TooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // remove_all on a link removes the link and not what it points to, so the target is removed
    // separately. Otherwise the folder from one case would be in the way of the rename in the
    // next.
    fs::remove_all(file(), ec);
    fs::remove_all(target, ec);
    c.make();
    const PasswordSetting s = readPasswordFile(file());
    EXPECT_EQ(s.status, c.status);
    // For the accepted cases only the status is compared; the other tests check the text.
    if (c.status != Status::Ok) {
      EXPECT_TRUE(s.password.empty());
    }
  }
}

}  // namespace
}  // namespace hinoteku

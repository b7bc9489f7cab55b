// The files an export writes and an import reads, named by a person: the
// book, its logs, the program or the password file as an export's target;
// links and hard links to them; devices, pipes and the program's standard
// output; a wide umask; names that are not UTF-8; a full disk; an ID counter
// at its end; a FIFO or a device where a calendar file is expected. The real
// program's command line runs each from a copy of its own, and the window's
// actions meet the same files.

#include <QFile>
#include <QWidget>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "mainwindow/icalendaractions.h"
#include "reliability/faultkit.h"
#include "store/book.h"
#include "support/commandrun.h"
#include "support/widgets/messagerecorder.h"

namespace hinoteku::reliability {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The path is built by joining string literals at compile time, so the macro has to expand to a
// literal.
const std::string kCalendar = HINOTEKU_TEST_DATA "/ical/weekly.ics";
// Tests work out loss as this number minus storedRows(), so it has to change together with
// weekly.ics.
constexpr int kEntries = 4;  // the rows weekly.ics makes
// What its export says: one repeating event with its changed occurrence.
const std::string kExportedSummary = "1 件の予定を書き出しました。\n";

// What a tree of files holds: each name with its kind, mode and contents
// (a link's target), to compare before and after.
std::map<std::string, std::string> treeOf(const fs::path& root) {
  // The walk does not go into linked folders, which is the iterator's default, so a link such as
  // "linked" to app/ is one entry and its contents are not counted twice. The root itself is not
  // in the map.
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().string();
    struct stat st {};
    // lstat looks at the link and not at what it points to, so a link replaced by a file shows as
    // a change. A name that vanishes between the listing and this call is passed over.
    if (::lstat(name.c_str(), &st) != 0) continue;
    std::string& what = tree[name];
    // st_mode holds the kind of file as well as the permission bits, so a chmod alone makes two
    // trees differ.
    what = std::to_string(st.st_mode) + ":";
    // Contents are read from regular files only. Reading a FIFO could wait for a writer, and
    // reading a device could go on without end.
    if (S_ISREG(st.st_mode)) what += bytesOf(it->path());
    if (S_ISLNK(st.st_mode)) what += fs::read_symlink(it->path()).string();
  }
  return tree;
}

// The first loop counts names that are gone or differ, the second those that are new. With a =
// {x:1, y:2} and b = {x:1, y:3, z:4}, y counts in the first and z in the second, which gives 2. A
// renamed file counts twice.
int differences(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  int n = 0;
  for (const auto& [name, what] : a) n += !b.contains(name) || b.at(name) != what;
  for (const auto& [name, what] : b) n += !a.contains(name);
  return n;
}

// The program copied into root/app with data.mdb beside it (weekly.ics
// imported, exported once so that its UID token is stored), and its own
// password file, owner-only, in root/config.
class ProgramFiles : public ::testing::Test {
 protected:
  // The steps depend on each other: the folders come first, then the program and its password
  // file, and only then the runs that need both. The ASSERTs end the set-up at the first failure,
  // and gtest then leaves out the test body.
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    fs::create_directories(app());
    fs::create_directories(passwordFile().parent_path());
    fs::create_directories(root() / "home");
    fs::copy_file(HINOTEKU_PROGRAM, program());
    writeBytes(passwordFile(), std::string(kTestPassword) + "\n");
    fs::permissions(passwordFile(), fs::perms::owner_read | fs::perms::owner_write);
    // Nothing has put a data.mdb into app/ before this, so the import is also the run that makes
    // the book.
    ASSERT_EQ(hinoteku({"import", kCalendar}).exitCode, 0);
    // Without this run, the first export inside a test would store the token in the book, and the
    // comparison of trees would count that as a changed file.
    ASSERT_EQ(hinoteku({"export", (root() / "first.ics").string()}).exitCode, 0);
    fs::remove(root() / "first.ics");
  }

  fs::path root() const { return root_.path().toStdString(); }
  fs::path app() const { return root() / "app"; }
  // Some cases aim the export at this very path. As it is a copy, a failed refusal ruins the copy
  // and not the built program.
  std::string program() const { return (app() / "hinoteku").string(); }
  std::string book() const { return (app() / "data.mdb").string(); }
  // This has to stay below the folder that options() gives as XDG_CONFIG_HOME, or the program
  // would not find the password written here.
  fs::path passwordFile() const { return root() / "config" / "hinoteku" / "hinoteku" / "password"; }

  // HOME and XDG_CONFIG_HOME lie in the temporary folder, so that a run does not touch the
  // settings of the person running the tests. The working directory is the root, which is why the
  // cases can name their targets as "app/data.mdb". The fixed zone keeps local times the same on
  // every machine.
  test::CommandOptions options() const {
    test::CommandOptions o;
    o.directory = root().string();
    o.environment = {{"HOME", (root() / "home").string()},
                     {"XDG_CONFIG_HOME", (root() / "config").string()},
                     {"TZ", "Asia/Tokyo"},
                     {"DISPLAY", ""},
                     {"WAYLAND_DISPLAY", ""},
                     {"QT_QPA_PLATFORM", ""}};
    return o;
  }
  test::CommandRun hinoteku(const std::vector<std::string>& args) {
    return test::runCommand(program(), args, options());
  }

  // Gives -1 when the query yields no row, so a caller's kEntries - storedRows() becomes 5 and
  // cannot pass for "nothing lost". The connection is local and closes on return, before the next
  // command opens the book.
  int storedRows() {
    Database db(book(), kTestPassword, Database::Create::Never);
    Statement count(db, "SELECT count(*) FROM スケジュール;");
    return count.step() ? int(count.integer(0)) : -1;
  }

  // Removes the whole tree when the fixture goes, links and device nodes included.
  QTemporaryDir root_;
};

// ---------------------------------------------------------------------------
// The program's own files as an export's target

struct OwnTarget {
  // Also becomes the end of the gtest test name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  // Makes whatever the target needs and returns it, as typed on the command line.
  std::function<std::string(const fs::path& root)> make;
  // The start of the reason inside the brackets of the message. It is matched as a substring up to
  // this point, so it may stop before the sentence does.
  const char* reason;
};

// The cases reach the protected files by different routes: the plain name, a roundabout path, a
// symbolic link, a linked folder and a hard link. A check that handles one route does not by
// itself handle the others. The log, shared memory and new-book names have to be refused by name,
// whether or not such a file exists.
const OwnTarget kOwnTargets[] = {
    {"TheBook", [](const fs::path&) { return std::string("app/data.mdb"); },
     "予定表のデータファイルのため、上書きしません"},
    {"TheBookByAWinding", [](const fs::path&) { return std::string("./app/../app//data.mdb"); },
     "予定表のデータファイルのため、上書きしません"},
    {"TheBooksLogNotThereYet", [](const fs::path&) { return std::string("app/data.mdb-wal"); },
     "予定表のデータファイルが使うファイルのため"},
    {"TheBooksSharedMemoryNotThereYet", [](const fs::path&) { return std::string("app/data.mdb-shm"); },
     "予定表のデータファイルが使うファイルのため"},
    {"ANewBookInTheMaking", [](const fs::path&) { return std::string("app/data.mdb.new-abcdefgh"); },
     "予定表のデータファイルが使うファイルのため"},
    {"TheProgram", [](const fs::path&) { return std::string("app/hinoteku"); },
     "このプログラム自身のため、上書きしません"},
    {"ThePasswordFile", [](const fs::path&) { return std::string("config/hinoteku/hinoteku/password"); },
     "パスワードファイルのため、上書きしません"},
    {"AHardLinkToTheBook",
     [](const fs::path& root) {
       // A hard link is a second name for the same file and leads to no other path. Resolving the
       // path cannot reveal the book here; only comparing the files themselves can.
       fs::create_hard_link(root / "app" / "data.mdb", root / "backup.ics");
       return std::string("backup.ics");
     },
     "予定表のデータファイルのため、上書きしません"},
    {"ALinkToTheProgram",
     [](const fs::path& root) {
       fs::create_symlink(root / "app" / "hinoteku", root / "calendar.ics");
       return std::string("calendar.ics");
     },
     "このプログラム自身のため、上書きしません"},
    {"ALinkToTheBooksLogNotThereYet",
     [](const fs::path& root) {
       // A relative link target is resolved from the folder of the link, so this one means
       // root/app/data.mdb-wal. With no log there the link dangles, and the refusal has to come
       // from where it points.
       fs::create_symlink("app/data.mdb-wal", root / "log.ics");
       return std::string("log.ics");
     },
     "予定表のデータファイルが使うファイルのため"},
    {"TheBookThroughALinkedFolder",
     [](const fs::path& root) {
       // The last part of the path is the real data.mdb and only its folder is a link, so looking
       // for a link at the final name alone would miss it.
       fs::create_directory_symlink(root / "app", root / "linked");
       return std::string("linked/data.mdb");
     },
     "予定表のデータファイルのため、上書きしません"},
    {"ThePasswordFileThroughAHardLink",
     [](const fs::path& root) {
       fs::create_hard_link(root / "config" / "hinoteku" / "hinoteku" / "password", root / "p.ics");
       return std::string("p.ics");
     },
     "パスワードファイルのため、上書きしません"},
};

// gtest finds this by argument-dependent lookup and uses it when it prints the parameter. Without
// it a failure would show the raw bytes of the struct.
void PrintTo(const OwnTarget& t, std::ostream* os) { *os << t.name; }

// ProgramFiles already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would add a second Test base.
class ReliabilityExportOverOwnFile : public ProgramFiles,
                                     public ::testing::WithParamInterface<OwnTarget> {};

TEST_P(ReliabilityExportOverOwnFile, IsRefusedByNameAndNothingChanges) {
  const OwnTarget& c = GetParam();
  // Links are made before the first tree is taken, so that they belong to the state that must not
  // change.
  const std::string target = c.make(root());
  const auto before = treeOf(root());
  const test::CommandRun r = hinoteku({"export", target});
  // The figure is filled in beside the EXPECTs, which do not end the test, so report() still runs
  // when one of them fails and records what was seen.
  Figure figure;
  figure.fault = std::string("export over the program's own file: ") + c.name;
  figure.trials = figure.failures = 1;
  figure.told = r.err.find("ファイル「" + target + "」に書き込めません（" + c.reason) != std::string::npos;
  // The trees are compared before storedRows() opens the book, so that whatever this opening does
  // to the files is not laid to the export.
  figure.filesChanged = differences(before, treeOf(root()));
  figure.lost = kEntries - storedRows();
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("ファイル「" + target + "」に書き込めません（" + c.reason));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(figure.filesChanged, 0) << "a file changed";
  EXPECT_EQ(figure.lost, 0);
  // The program still runs as itself.
  EXPECT_EQ(hinoteku({"--version"}).out, "Hinoteku 1.00\n");
  figure.finding = figure.told ? "refused, naming the file and what it is" : r.err;
  report(figure);
}

INSTANTIATE_TEST_SUITE_P(Targets, ReliabilityExportOverOwnFile, ::testing::ValuesIn(kOwnTargets),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Devices, pipes and standard output: written to as they are

class ReliabilityExportToDevice : public ProgramFiles {};

TEST_F(ReliabilityExportToDevice, StandardOutputByNameIsWrittenLikeADash) {
  const test::CommandRun r = hinoteku({"export", "/dev/stdout"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("BEGIN:VCALENDAR\r\n"));
  // Checking the end as well as the start shows that the calendar came out to its last line and
  // that no summary follows it on the same stream.
  EXPECT_THAT(r.out, ::testing::EndsWith("END:VCALENDAR\r\n"));
  // The summary keeps apart from the calendar.
  EXPECT_EQ(r.err, kExportedSummary);
  Figure figure;
  figure.fault = "export to /dev/stdout in a pipe";
  figure.trials = 1;
  figure.filesChanged = 0;
  figure.finding = r.exitCode == 0 ? "written to the pipe like -" : r.err;
  report(figure);
}

// The devices are nodes of the test's own (the null and the full device,
// made with mknod), never the system's: an export that replaced a device by
// a file would otherwise replace /dev/null for every program on the machine.
class ReliabilityExportToOwnDevice : public ReliabilityExportToDevice {
 protected:
  // The base set-up comes first because the nodes are made under its root. A skip in SetUp also
  // leaves out the test body.
  void SetUp() override {
    ReliabilityExportToDevice::SetUp();
    if (getuid() != 0) GTEST_SKIP() << "making a device node needs root";
    // On Linux both are memory devices with major number 1: minor 3 is the null device, and minor
    // 7 the full one, where each write fails for lack of space.
    for (const auto& [name, minor] : {std::pair{"null", 3}, std::pair{"full", 7}}) {
      const std::string node = (root() / name).string();
      // Even root may be denied this, for instance in a container, so a failure skips the test and
      // does not fail it.
      if (::mknod(node.c_str(), S_IFCHR | 0600, makedev(1, minor)) != 0) {
        GTEST_SKIP() << "this machine makes no device node: " << std::strerror(errno);
      }
      // Making a node can succeed where using it cannot, as on a file system mounted with nodev.
      // Opening it once tells this apart from a fault in the export.
      const int fd = ::open(node.c_str(), O_WRONLY);
      if (fd < 0) GTEST_SKIP() << "device nodes do not open here: " << std::strerror(errno);
      ::close(fd);
    }
  }
};

TEST_F(ReliabilityExportToOwnDevice, ADeviceOrAFifoTakesTheCalendarAndStaysWhatItWas) {
  fs::create_symlink(root() / "null", root() / "null.ics");
  const std::string fifo = (root() / "pipe.ics").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A writer of the test's own keeps the reader from waiting for ever,
  // even where the FIFO is replaced under it.
  const int keep = ::open(fifo.c_str(), O_RDWR);
  // This has to come before the thread starts: a fatal assertion returns from the test, and
  // destroying a thread that was not joined would end the whole process. For the same reason only
  // EXPECTs stand between the start and the join.
  ASSERT_GE(keep, 0);
  std::string readFromFifo;
  // The reader gets to the end of the file only when the last writer has closed, and that includes
  // the descriptor held in keep. The string may be looked at only after the join.
  std::thread reader([&] { readFromFifo = bytesOf(fifo); });
  struct Case {
    const char* name;
    std::string target;
  };
  for (const Case& c : {Case{"a device", "null"}, Case{"a link to a device", "null.ics"},
                        Case{"a FIFO with a reader", "pipe.ics"}}) {
    const test::CommandRun r = hinoteku({"export", c.target});
    EXPECT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
    // Here the calendar goes to the named target, so the summary is on standard output. With
    // /dev/stdout as the target it moves to standard error.
    EXPECT_EQ(r.out, kExportedSummary) << c.name;
  }
  ::close(keep);
  // Joining with keep still open would wait for ever, as the reader would not see the end of the
  // FIFO.
  reader.join();
  EXPECT_THAT(readFromFifo, StartsWith("BEGIN:VCALENDAR\r\n"));
  struct stat st {};
  ASSERT_EQ(::lstat((root() / "null").c_str(), &st), 0);
  // Counts how many of the three targets no longer have their kind, 0 to 3. lstat is needed for
  // the link, since stat would report the device behind it.
  int replaced = !S_ISCHR(st.st_mode);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device was replaced";
  ASSERT_EQ(::lstat((root() / "null.ics").c_str(), &st), 0);
  replaced += !S_ISLNK(st.st_mode);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  replaced += !S_ISFIFO(st.st_mode);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
  Figure figure;
  figure.fault = "export to a device, a link to one, a FIFO";
  figure.trials = 3;
  figure.filesChanged = replaced;
  figure.finding = std::to_string(replaced) + " of 3 replaced by a file";
  report(figure);
}

TEST_F(ReliabilityExportToOwnDevice, AFullDeviceSaysTheDiskIsFull) {
  const test::CommandRun r = hinoteku({"export", "full"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("ファイル「full」に書き込めません（ディスクの空きがありません）。"));
  EXPECT_THAT(r.err, Not(HasSubstr("Unknown error")));
  struct stat st {};
  ASSERT_EQ(::lstat((root() / "full").c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device was replaced";
  Figure figure;
  figure.fault = "export to a full device";
  figure.trials = figure.failures = 1;
  figure.told = r.err.find("ディスクの空きがありません") != std::string::npos;
  // A full device keeps no data, so the only change to look for is the node having become
  // something else.
  figure.filesChanged = !S_ISCHR(st.st_mode);
  figure.finding = figure.told ? "told the disk is full" : r.err;
  report(figure);
}

// ---------------------------------------------------------------------------
// A real full disk, the umask, names that are not UTF-8

class ReliabilityExportFile : public ProgramFiles {};

TEST_F(ReliabilityExportFile, ARealFullDiskSaysSoAndKeepsTheOldFile) {
  if (getuid() != 0) {
    GTEST_SKIP() << "a small real disk is a tmpfs in a mount namespace of the test's own, which needs root";
  }
  const std::string disk = (root() / "disk").string();
  fs::create_directory(disk);
  test::CommandOptions o = options();
  // The order matters. The new namespace comes first, then its mounts are made private, and only
  // then is the small disk mounted. With shared mounts left as they were, the tmpfs could spread
  // to the rest of the machine.
  o.prepare = [disk] {
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") == 0;
  };
  // The old file, then the disk filled to the last byte; what is left on it
  // is listed once the export has failed.
  const std::string script =
      "printf old > disk/out.ics; cat /dev/zero > disk/filler 2>/dev/null; "
      "\"$0\" export disk/out.ics; echo \"status $?\"; ls -A disk; cat disk/out.ics";
  // With sh -c the first argument after the script becomes $0, so "$0" in the script runs the
  // program, and its path needs no quoting of its own.
  const test::CommandRun r = test::runCommand("/bin/sh", {"-c", script, program()}, o);
  // 50 is taken as the sign that the preparation failed. The script itself ends with the status of
  // its last command, cat, which is why the export's status is echoed as text.
  if (r.exitCode == 50) GTEST_SKIP() << "this machine gives the test no mount namespace for a small disk";
  EXPECT_THAT(r.err, HasSubstr("ファイル「disk/out.ics」に書き込めません（ディスクの空きがありません）。"));
  EXPECT_THAT(r.err, Not(HasSubstr("Unknown error")));
  // The listing uses -A, so a half-written file left under a dot name would show up as well. "old"
  // comes last without a line break because printf wrote none.
  EXPECT_EQ(r.out, "status 1\nfiller\nout.ics\nold");
  Figure figure;
  figure.fault = "export on a full disk (tmpfs)";
  figure.trials = figure.failures = 1;
  figure.told = r.err.find("ディスクの空きがありません") != std::string::npos;
  figure.filesChanged = r.out == "status 1\nfiller\nout.ics\nold" ? 0 : 1;
  figure.lost = kEntries - storedRows();
  figure.finding = figure.told ? "told the disk is full; the old file kept, no half file" : r.err;
  report(figure);
}

TEST_F(ReliabilityExportFile, IsTheOwnersAloneWhateverTheUmask) {
  // An existing file that others may read is the harder case: writing into it in place would keep
  // 0644, so the export has to narrow the mode and not just create files narrowly.
  writeBytes(root() / "old.ics", "old");
  fs::permissions(root() / "old.ics", fs::perms(0644));
  int wide = 0;
  // A file created with the usual 0666 would get 0644, 0666 and 0600 under these masks. Only the
  // last would be right by chance. Three masks and two names make the 6 trials.
  for (const mode_t mask : {mode_t(022), mode_t(0), mode_t(077)}) {
    test::CommandOptions o = options();
    o.umask = mask;
    for (const char* name : {"new.ics", "old.ics"}) {
      // Removed before each run, so that "new.ics" is a file the export has to create under every
      // mask.
      fs::remove(root() / "new.ics");
      const test::CommandRun r = test::runCommand(program(), {"export", name}, o);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      const auto mode = fs::status(root() / name).permissions();
      EXPECT_EQ(mode, fs::perms::owner_read | fs::perms::owner_write)
          << name << " under umask " << std::oct << mask;
      wide += mode != (fs::perms::owner_read | fs::perms::owner_write);
    }
  }
  Figure figure;
  figure.fault = "export under umask 022, 0 and 077";
  figure.trials = 6;
  figure.filesChanged = 0;
  figure.finding = std::to_string(wide) + " of 6 exports readable by others";
  report(figure);
}

TEST_F(ReliabilityExportFile, NamesThatAreNotUtf8AreTheBytesGiven) {
  // The byte e9 announces a longer sequence in UTF-8, but a full stop follows it, so neither name
  // is valid. The bytes ef bf bd are U+FFFD, the character that decoding would put in its place. A
  // file under that name would mean the name had gone through text.
  const std::string exported = "caf\xe9.ics", imported = "sm\xe9.ics";
  const test::CommandRun out = hinoteku({"export", exported});
  EXPECT_EQ(out.exitCode, 0) << out.err;
  EXPECT_TRUE(fs::is_regular_file(root() / exported));
  EXPECT_FALSE(fs::exists(root() / "caf\xef\xbf\xbd.ics"));

  // The export read back, with one entry more, under the other name.
  std::string text = bytesOf(root() / exported);
  const std::string extra =
      "BEGIN:VEVENT\r\nUID:extra@test\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:20240301T010000Z\r\n"
      "DTEND:20240301T020000Z\r\nSUMMARY:追加\r\nEND:VEVENT\r\n";
  // The new event goes in just before the last END:VCALENDAR, so that it is inside the calendar.
  text.insert(text.rfind("END:VCALENDAR"), extra);
  writeBytes(root() / imported, text);
  const test::CommandRun in = hinoteku({"import", imported});
  EXPECT_EQ(in.exitCode, 0) << in.err;
  EXPECT_THAT(in.out, HasSubstr("1 件の予定を追加しました。"));
  // The events exported from this book have to be recognised and not added again: 4 rows and the
  // one new event make 5.
  EXPECT_EQ(storedRows(), kEntries + 1);
  Figure figure;
  figure.fault = "file names that are not UTF-8";
  figure.trials = 2;
  figure.filesChanged = fs::exists(root() / "caf\xef\xbf\xbd.ics") ? 1 : 0;
  figure.finding = out.exitCode == 0 && in.exitCode == 0 ? "exported and imported under the bytes given"
                                                        : out.err + in.err;
  report(figure);
}

// ---------------------------------------------------------------------------
// What an import is given: a FIFO, a device, a socket, a folder

void makeSocket(const std::string& file) {
  // It is bind that puts the socket into the folder. The name stays after the descriptor is
  // closed, so the import meets a socket that nobody listens on.
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // snprintf cuts a path that does not fit and still ends it with a zero byte. A temporary folder
  // with a very long path would therefore put the socket under another name.
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", file.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

struct NotAFile {
  const char* name;
  // Returns nothing because a gtest ASSERT, which some of the makers use, can only stand in a
  // function returning void.
  std::function<void(const std::string&)> make;
  const char* reason;
};

const char* const kNotRegular = "通常のファイルではありません（パイプ、デバイスまたはソケットです）。";

const NotAFile kNotFiles[] = {
    {"AFifo", [](const std::string& f) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); }, kNotRegular},
    {"ALinkToDevZero", [](const std::string& f) { fs::create_symlink("/dev/zero", f); }, kNotRegular},
    {"ASocket", makeSocket, kNotRegular},
    {"AFolder", [](const std::string& f) { fs::create_directory(f); }, "ファイルを開けません（フォルダーです）。"},
};

void PrintTo(const NotAFile& n, std::ostream* os) { *os << n.name; }

class ReliabilityImportOfNotAFile : public ProgramFiles,
                                    public ::testing::WithParamInterface<NotAFile> {};

TEST_P(ReliabilityImportOfNotAFile, IsRefusedAtOnceOnTheCommandLineAndInTheWindow) {
  const NotAFile& c = GetParam();
  const std::string file = (root() / "x.ics").string();
  c.make(file);
  // Taken after the special file is made, so x.ics must still be there with the same kind and mode
  // at the end. The tree is built with lstat and does not read through the link to /dev/zero.
  const auto before = treeOf(root());
  // A hang ends at the limit and counts as a failure.
  test::CommandOptions o = options();
  o.limit = seconds(60);
  const test::CommandRun r = test::runCommand(program(), {"import", "x.ics"}, o);
  EXPECT_FALSE(r.timedOut) << "the import hung";
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("ファイル「x.ics」を読み込めません。" + std::string(c.reason)));
  EXPECT_THAT(r.err, HasSubstr("何も書き込んでいません。"));

  // The window's import of the same file. Should it wait on the FIFO, a
  // writer comes after a while to let it go, and the wait is a finding.
  std::atomic<bool> done{false}, hung{false};
  // Waits up to 300 times 100 ms, about 30 seconds, and looks at done each time, so a quick import
  // does not hold the test up.
  std::thread watchdog([&] {
    for (int i = 0; i < 300 && !done; ++i) std::this_thread::sleep_for(milliseconds(100));
    if (done) return;
    hung = true;
    // Opening the FIFO lets a reader stuck in its own open go on, and closing it again gives that
    // reader the end of the file. With O_NONBLOCK the open fails at once when there is no reader,
    // so the watchdog cannot get stuck itself.
    const int w = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) ::close(w);
  });
  test::MessageRecorder messages;
  {
    // The inner block closes this connection before the tree is compared below, so files it holds
    // open beside the book are not counted as changes.
    Database db(book(), kTestPassword, Database::Create::Never);
    Book shared(db);
    QWidget window;
    // The dates are fixed, so the run does not depend on the day it is made.
    ICalendarActions actions({&window, [&]() -> Book& { return shared; },
                              [] { return 2024y / June / 10d; }, [] { return 2024y / June; }});
    actions.importFrom(QString::fromStdString(file));
  }
  // Has to be set before the join. Otherwise the watchdog would run out its time and report a hang
  // that did not happen.
  done = true;
  watchdog.join();
  EXPECT_FALSE(hung) << "the window's import waited on the file";
  ASSERT_EQ(messages.messages().size(), 1);
  const std::string shown = messages.messages()[0].toStdString();
  EXPECT_THAT(shown, HasSubstr(c.reason));

  Figure figure;
  figure.fault = std::string("import of something not a regular file: ") + c.name;
  figure.trials = figure.failures = 2;
  // One point each for the command line and the window, so 2 means that both gave the reason,
  // matching the 2 trials.
  figure.told = int(r.err.find(c.reason) != std::string::npos) + int(shown.find(c.reason) != std::string::npos);
  figure.filesChanged = differences(before, treeOf(root()));
  figure.lost = kEntries - storedRows();
  EXPECT_EQ(figure.filesChanged, 0);
  figure.finding = r.timedOut || hung ? "hung" : "refused at once, in the window and on the command line";
  report(figure);
}

INSTANTIATE_TEST_SUITE_P(Files, ReliabilityImportOfNotAFile, ::testing::ValuesIn(kNotFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The ID counter at its end

class ReliabilityIdCounter : public ProgramFiles {};

TEST_F(ReliabilityIdCounter, AnImportWithTheLastIdUsedSaysWhy) {
  {
    // This connection closes at the end of the block, so the program finds the row stored and the
    // book free.
    Database db(book(), kTestPassword, Database::Create::Never);
    // 9223372036854775807 is 2^63 - 1, the largest row ID SQLite can hold, so no higher one is
    // left to give.
    Statement last(db,
                   "INSERT INTO スケジュール (ID, 日付, 開始時間, 終了時間, スケジュール, 備考, フラグ) "
                   "VALUES (9223372036854775807, '20240101', '0900', '1000', 'last', ' ', '1');");
    last.run();
  }
  const std::string extra = (root() / "extra.ics").string();
  writeBytes(extra,
             "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:a@test\r\n"
             "DTSTAMP:20240101T000000Z\r\nDTSTART:20240301T010000Z\r\nDTEND:20240301T020000Z\r\n"
             "SUMMARY:one more\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  const auto before = treeOf(app());
  const test::CommandRun r = hinoteku({"import", extra});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("予定の ID が上限に達したため、新しい ID を付けられません。"));
  // SQLite reports a used-up AUTOINCREMENT counter with SQLITE_FULL, the code it also uses for a
  // full disk. The message has to tell the two apart, or people would go and free space in vain.
  EXPECT_THAT(r.err, Not(HasSubstr("ディスクの空きがありません")));

  // The window's import says the same.
  test::MessageRecorder messages;
  Database db(book(), kTestPassword, Database::Create::Never);
  Book shared(db);
  QWidget window;
  ICalendarActions actions({&window, [&]() -> Book& { return shared; },
                            [] { return 2024y / June / 10d; }, [] { return 2024y / June; }});
  actions.importFrom(QString::fromStdString(extra));
  ASSERT_EQ(messages.messages().size(), 1);
  EXPECT_THAT(messages.messages()[0].toStdString(), HasSubstr("予定の ID が上限に達したため"));
  Figure figure;
  figure.fault = "import with the last ID used";
  figure.trials = figure.failures = 2;
  figure.told = int(r.err.find("ID が上限") != std::string::npos) +
                int(messages.messages()[0].contains(QStringLiteral("ID が上限")));
  Statement count(db, "SELECT count(*) FROM スケジュール;");
  // The book should hold the 4 imported rows and the one with the last ID, so 5 - 5 = 0 are lost.
  // If the count itself gives no row, all 5 count as lost.
  figure.lost = count.step() ? kEntries + 1 - int(count.integer(0)) : kEntries + 1;
  figure.finding = figure.told == 2 ? "told the IDs are used up, nothing written" : r.err;
  report(figure);
}

// ---------------------------------------------------------------------------
// The window's export meets the same rules

class ReliabilityWindowExport : public ::testing::Test {
 protected:
  // Each step needs the one before it: the connection needs the folder, the Book the connection,
  // and the actions reach the Book through shared_.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    db_ = std::make_unique<Database>(book(), kTestPassword);
    // This single row is what the export later counts in its summary of one entry.
    Statement add(*db_,
                  "INSERT INTO スケジュール (日付, 開始時間, 終了時間, スケジュール, 備考, フラグ) "
                  "VALUES ('20240610', '0900', '1000', 'kept', ' ', '1');");
    add.run();
    shared_ = std::make_unique<Book>(*db_);
    actions_ = std::make_unique<ICalendarActions>(ICalendarActions::Window{
        &window_, [this]() -> Book& { return *shared_; }, [] { return 2024y / June / 10d; },
        [] { return 2024y / June; }});
  }
  std::string book() const { return dir_.filePath(QStringLiteral("data.mdb")).toStdString(); }
  QString file(const char* name) const { return dir_.filePath(QString::fromUtf8(name)); }

  // Members are destroyed in reverse order, so the actions go before the Book, the Book before the
  // connection, and the folder is removed last, once the book is closed. Keep this order when
  // adding members.
  QTemporaryDir dir_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<Book> shared_;
  QWidget window_;
  std::unique_ptr<ICalendarActions> actions_;
  test::MessageRecorder messages_;
};

// The program itself is left to the command line's cases: here it is the
// test binary, which a fault would replace.
TEST_F(ReliabilityWindowExport, TheBookAndItsFilesAreRefusedByName) {
  QFile::link(QString::fromStdString(book()), file("link.ics"));
  const struct {
    QString target;
    const char* reason;
  } cases[] = {
      {QString::fromStdString(book()), "予定表のデータファイルのため、上書きしません"},
      {file("data.mdb-wal"), "予定表のデータファイルが使うファイルのため"},
      {file("link.ics"), "予定表のデータファイルのため、上書きしません"},
  };
  const std::string bookBefore = bytesOf(book());
  for (const auto& c : cases) {
    // Emptied for each target, so that exactly one message has to come from each export.
    messages_.clear();
    actions_->exportTo(c.target, {});
    ASSERT_EQ(messages_.messages().size(), 1) << c.target.toStdString();
    EXPECT_THAT(messages_.messages()[0].toStdString(),
                HasSubstr("ファイル「" + c.target.toStdString() + "」に書き込めません（" + c.reason));
  }
  EXPECT_EQ(bytesOf(book()), bookBefore);
  // The count goes through the connection that is still open, so it also sees writes that lie in
  // the log and not yet in data.mdb, which comparing the file's bytes alone would miss.
  Statement count(*db_, "SELECT count(*) FROM スケジュール WHERE スケジュール = 'kept';");
  ASSERT_TRUE(count.step());
  EXPECT_EQ(count.integer(0), 1);
}

TEST_F(ReliabilityWindowExport, AFifoWithoutAReaderIsRefusedAtOnceAndAFileIsTheOwnersAlone) {
  const QString fifo = file("pipe.ics");
  // encodeName gives the name as the bytes Qt uses for files, so mkfifo and the export mean the
  // same path.
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const auto started = steady_clock::now();
  // A plain open for writing waits until somebody reads the FIFO, and here nobody does, so the
  // export has to notice this without waiting.
  actions_->exportTo(fifo, {});
  EXPECT_LT(steady_clock::now() - started, seconds(30)) << "the export waited for a reader";
  ASSERT_EQ(messages_.messages().size(), 1);
  EXPECT_THAT(messages_.messages()[0].toStdString(), HasSubstr("パイプの読み手がいません"));

  messages_.clear();
  // Under 022 an ordinary new file would be 0644, so 0600 can only come from the export itself.
  // The umask belongs to the whole process, and it is put back before the first ASSERT that could
  // leave the test early.
  const mode_t old = ::umask(022);
  actions_->exportTo(file("out.ics"), {});
  ::umask(old);
  ASSERT_EQ(messages_.messages().size(), 1);
  EXPECT_THAT(messages_.messages()[0].toStdString(), HasSubstr("1 件の予定を書き出しました。"));
  EXPECT_EQ(fs::status(file("out.ics").toStdString()).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace hinoteku::reliability

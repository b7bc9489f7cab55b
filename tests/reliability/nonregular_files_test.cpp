// data.mdb, its log or its shared-memory file that is a FIFO, a device or a
// socket: the engine would block on a FIFO forever with no window shown. The
// store refuses each at once, naming the file, and changes nothing.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include "reliability/faultkit.h"

namespace hinoteku::reliability {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

void makeFifo(const std::string& file) { mkfifo(file.c_str(), 0600); }

void makeSocket(const std::string& file) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", file.c_str());
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::close(fd);
}

struct SpecialFile {
  const char* name;
  const char* ending;  // which of the book's files it stands in for
  bool withBook;       // a good data.mdb is there too
  std::function<void(const std::string&)> make;
};

const SpecialFile kSpecialFiles[] = {
    {"DataFileIsAFifo", "", false, makeFifo},
    {"DataFileIsASocket", "", false, makeSocket},
    {"DataFileLinksToADevice", "", false, [](const std::string& f) { fs::create_symlink("/dev/zero", f); }},
    {"LogIsAFifo", "-wal", true, makeFifo},
    {"LogLinksToADevice", "-wal", true, [](const std::string& f) { fs::create_symlink("/dev/zero", f); }},
    {"SharedMemoryIsAFifo", "-shm", true, makeFifo},
    {"SharedMemoryIsASocket", "-shm", true, makeSocket},
};

void PrintTo(const SpecialFile& s, std::ostream* os) { *os << s.name; }

class ReliabilitySpecialFile : public ::testing::TestWithParam<SpecialFile> {};

TEST_P(ReliabilitySpecialFile, IsRefusedAtOnceNamingIt) {
  const SpecialFile& c = GetParam();
  QTemporaryDir dir;
  const std::string path = (dir.path() + "/data.mdb").toStdString();
  if (c.withBook) { Database created(path, kTestPassword); }
  const std::string special = path + c.ending;
  c.make(special);
  ASSERT_TRUE(fs::exists(fs::symlink_status(special)));
  const std::string bookBefore = c.withBook ? bytesOf(path) : std::string();
  const auto namesBefore = test::namesIn(dir.path().toStdString());

  // In a child: a hang is a finding, not a test that never ends.
  Pipe said;
  const pid_t child = spawn([&]() -> int {
    said.closeRead();
    try {
      Database db(path, kTestPassword);
      said.send("opened");
    } catch (const DbError& e) {
      said.send(describe(e));
    }
    return 0;
  });
  said.closeWrite();
  const auto line = said.nextLine(seconds(60));
  const ChildEnd end = waitFor(child, seconds(5));
  Figure figure;
  figure.fault = std::string("not a regular file: ") + c.name;
  figure.trials = figure.failures = 1;
  figure.told = 0;
  ASSERT_TRUE(line.has_value()) << "the open hung";
  EXPECT_FALSE(end.timedOut);
  EXPECT_NE(line->find(special), std::string::npos) << *line;
  EXPECT_NE(line->find("通常のファイルではない"), std::string::npos) << *line;
  figure.told = line->find(special) != std::string::npos;
  figure.filesChanged = int(test::namesIn(dir.path().toStdString()) != namesBefore) +
                        int(c.withBook && bytesOf(path) != bookBefore);
  EXPECT_EQ(figure.filesChanged, 0);
  figure.finding = figure.told ? "refused at once, naming the file" : *line;
  report(figure);
}

INSTANTIATE_TEST_SUITE_P(Files, ReliabilitySpecialFile, ::testing::ValuesIn(kSpecialFiles),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hinoteku::reliability

#include "platform/userfile.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QString>

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/paths.h"
#include "platform/systemerror.h"

namespace hinoteku {

namespace {

constexpr const char* kIsTheBook = "予定表のデータファイルのため、上書きしません";
constexpr const char* kIsTheBooksFile = "予定表のデータファイルが使うファイルのため、上書きしません";
constexpr const char* kIsTheProgram = "このプログラム自身のため、上書きしません";
constexpr const char* kIsThePasswordFile = "パスワードファイルのため、上書きしません";

// The device and inode a name leads to, links followed.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const Identity&, const Identity&) = default;
};

std::optional<Identity> identityOf(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

bool sameFile(const std::optional<Identity>& a, const std::optional<Identity>& b) {
  return a && b && *a == *b;
}

// A name as its folder and its last part.
struct Place {
  std::string folder;
  std::string name;
};

Place placeOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

// The name a write to path lands on: path itself or, where it is a
// symbolic link, what the link leads to, followed to its end (also when
// that end does not exist yet).
std::string finalName(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0) return path;
    target.resize(std::size_t(n));
    if (target.front() != '/') {
      const auto slash = path.find_last_of('/');
      if (slash != std::string::npos) target = path.substr(0, slash + 1) + target;
    }
    path = std::move(target);
  }
  return path;
}

void syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

OwnFiles ownFilesAround(const std::filesystem::path& book) {
  std::error_code ec;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) program.clear();
  return {book, program, passwordFilePath()};
}

std::optional<std::string> ownFileRefusal(const std::string& target, const OwnFiles& own) {
  const std::string book = own.book.string();
  const std::vector<std::pair<std::string, const char*>> files = {
      {book, kIsTheBook},
      {book.empty() ? std::string() : book + "-wal", kIsTheBooksFile},
      {book.empty() ? std::string() : book + "-shm", kIsTheBooksFile},
      {book.empty() ? std::string() : book + "-journal", kIsTheBooksFile},
      {own.program.string(), kIsTheProgram},
      {own.passwordFile.string(), kIsThePasswordFile},
  };
  // The same file under another name: a link, a hard link, a path through
  // a linked folder.
  if (const auto identity = identityOf(target)) {
    for (const auto& [file, reason] : files) {
      if (sameFile(identity, identityOf(file))) return reason;
    }
  }
  // A name that would become one of them, whether it exists now or not.
  const Place at = placeOf(finalName(target));
  const auto folder = identityOf(at.folder);
  if (!folder) return std::nullopt;
  if (!book.empty()) {
    const Place bookAt = placeOf(book);
    if (sameFile(folder, identityOf(bookAt.folder)) && at.name.starts_with(bookAt.name)) {
      return at.name == bookAt.name ? kIsTheBook : kIsTheBooksFile;
    }
  }
  for (const auto& [file, reason] : {std::pair{own.program.string(), kIsTheProgram},
                                     std::pair{own.passwordFile.string(), kIsThePasswordFile}}) {
    if (file.empty()) continue;
    const Place fileAt = placeOf(file);
    if (at.name == fileAt.name && sameFile(folder, identityOf(fileAt.folder))) return reason;
  }
  return std::nullopt;
}

ExportFile::ExportFile(std::string path) : path_(std::move(path)) {}

ExportFile::~ExportFile() { cancel(); }

bool ExportFile::fail(std::string reason) {
  reason_ = std::move(reason);
  return false;
}

bool ExportFile::open(const OwnFiles& own, Fifo fifo) {
  if (auto refusal = ownFileRefusal(path_, own)) return fail(*refusal);
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0) {
    struct stat out {};
    if (::fstat(STDOUT_FILENO, &out) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino) {
      // "/dev/stdout" and its kin: the same as "-", whatever stdout is.
      const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) return fail(systemReason(errno));
      standardOutput_ = true;
      return adopt(fd);
    }
    if (S_ISDIR(st.st_mode)) return fail(systemReason(EISDIR));
    if (S_ISSOCK(st.st_mode)) return fail("ソケットには書き出せません");
    if (!S_ISREG(st.st_mode)) {
      // A device or a FIFO takes the calendar as it is written.
      const bool noWait = S_ISFIFO(st.st_mode) && fifo == Fifo::NoWait;
      const int fd =
          ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (noWait ? O_NONBLOCK : 0));
      if (fd < 0) {
        if (errno == ENXIO && S_ISFIFO(st.st_mode)) return fail("パイプの読み手がいません");
        return fail(systemReason(errno));
      }
      if (noWait) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return adopt(fd);
    }
    // A file made read-only is one its owner means to keep.
    if (::access(path_.c_str(), W_OK) != 0) return fail(systemReason(errno));
  } else if (errno != ENOENT) {
    return fail(systemReason(errno));
  }
  final_ = finalName(path_);
  const Place at = placeOf(final_);
  std::string temp = (at.folder == "/" ? std::string() : at.folder) + "/." + at.name + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(systemReason(errno));
  temp_ = std::move(temp);
  // mkostemp makes it 0600 less the umask; the owner must still write it.
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
    const int error = errno;
    ::close(fd);
    cancel();
    return fail(systemReason(error));
  }
  return adopt(fd);
}

bool ExportFile::adopt(int fd) {
  fd_ = fd;
  // Unbuffered: each write reaches the file at once, and a failed one says
  // why in the system's words, which fileReason() reads.
  device_ = std::make_unique<QFile>();
  if (!device_->open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle)) {
    cancel();
    return fail(systemReason(EBADF));
  }
  return true;
}

int ExportFile::closeDescriptor() {
  device_.reset();
  if (fd_ < 0) return 0;
  const int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0 || errno == EINTR ? 0 : errno;
}

QIODevice& ExportFile::device() { return *device_; }

bool ExportFile::commit() {
  if (!device_) return fail(systemReason(EBADF));
  if (temp_.empty()) {
    if (const int error = closeDescriptor(); error != 0) return fail(systemReason(error));
    return true;
  }
  // Written through to the disk before it takes the name: a full disk that
  // shows only here still leaves the old file.
  int error = ::fsync(fd_) == 0 ? 0 : errno;
  if (const int closed = closeDescriptor(); error == 0) error = closed;
  if (error == 0 && ::rename(temp_.c_str(), final_.c_str()) != 0) error = errno;
  if (error != 0) {
    cancel();
    return fail(systemReason(error));
  }
  temp_.clear();
  syncFolder(placeOf(final_).folder);
  return true;
}

void ExportFile::cancel() {
  closeDescriptor();
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

FileOpen openRegularFile(const std::string& path, std::size_t limit) {
  FileOpen result;
  const auto refuse = [&result](const struct stat& st) {
    if (S_ISDIR(st.st_mode)) {
      result.reason = "ファイルを開けません（" + systemReason(EISDIR) + "）。";
    } else {
      result.reason = "通常のファイルではありません（パイプ、デバイスまたはソケットです）。";
    }
  };
  // Looked at before it is opened: opening a device may do something, and
  // a socket does not open at all.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    refuse(st);
    return result;
  }
  // Without O_NONBLOCK a FIFO put there meanwhile would wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    result.reason = "ファイルを開けません（" + systemReason(errno) + "）。";
    return result;
  }
  const auto done = [fd, &result]() -> FileOpen {
    ::close(fd);
    return std::move(result);
  };
  if (::fstat(fd, &st) != 0) {
    result.reason = "ファイルを開けません（" + systemReason(errno) + "）。";
    return done();
  }
  if (!S_ISREG(st.st_mode)) {
    refuse(st);
    return done();
  }
  if (std::uint64_t(st.st_size) > limit) {
    result.status = FileRead::Status::TooLarge;
    return done();
  }
  result.status = FileRead::Status::Ok;
  result.fd = fd;
  result.size = std::uint64_t(st.st_size);
  return result;
}

FileRead readRegularFile(const std::string& path, std::size_t limit) {
  FileRead result;
  FileOpen opened = openRegularFile(path, limit);
  if (opened.status != FileRead::Status::Ok) {
    result.status = opened.status;
    result.reason = std::move(opened.reason);
    return result;
  }
  const int fd = opened.fd;
  const auto done = [fd, &result]() -> FileRead {
    ::close(fd);
    return std::move(result);
  };
  result.bytes.resize(std::size_t(opened.size) + 1);
  std::size_t filled = 0;
  // One byte more than the size shows: a file that grew while it was read.
  while (filled <= limit) {
    if (filled == result.bytes.size()) result.bytes.resize(std::min(limit + 1, filled * 2 + 4096));
    const ssize_t n = ::read(fd, result.bytes.data() + filled, result.bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.bytes.clear();
      result.reason = "ファイルを読めません（" + systemReason(errno) + "）。";
      return done();
    }
    if (n == 0) break;
    filled += std::size_t(n);
  }
  result.bytes.resize(filled);
  result.status = filled > limit ? FileRead::Status::TooLarge : FileRead::Status::Ok;
  if (result.status == FileRead::Status::TooLarge) result.bytes.clear();
  return done();
}

}  // namespace hinoteku

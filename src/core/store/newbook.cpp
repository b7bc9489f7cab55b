#include "store/newbook.h"

#include "store/dberror.h"

#include "store/engine.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <random>
#include <string_view>

namespace hinoteku {

namespace {

namespace fs = std::filesystem;

// The engine's own files beside a database, by the ending it gives them.
constexpr std::array<std::string_view, 3> kLogEndings = {"-journal", "-wal", "-shm"};

std::string tempPrefix(const std::string& target) { return target + ".new-"; }

void removeWithLogs(const std::string& file) {
  for (std::string_view ending : kLogEndings) ::unlink((file + std::string(ending)).c_str());
  ::unlink(file.c_str());
}

// Same file as the descriptor: no other start removed the name in between.
bool stillNamed(int fd, const std::string& name) {
  struct stat byFd {}, byName {};
  return ::fstat(fd, &byFd) == 0 && ::lstat(name.c_str(), &byName) == 0 &&
         byFd.st_dev == byName.st_dev && byFd.st_ino == byName.st_ino;
}

int codeFor(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT: return SQLITE_FULL;
    case EACCES:
    case EPERM:
    case EROFS: return kFolderRefusesNewBook;
    default: return SQLITE_CANTOPEN;
  }
}

std::string folderOf(const std::string& file) {
  const fs::path p(file);
  return p.has_parent_path() ? p.parent_path().string() : std::string(".");
}

void syncFolder(const std::string& file) {
  const fs::path p(file);
  const std::string folder = p.has_parent_path() ? p.parent_path().string() : ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

NewBook::NewBook(const std::string& target) : target_(target) {
  std::random_device random;
  for (int tries = 0; tries < 100; ++tries) {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string name = tempPrefix(target);
    for (int i = 0; i < 8; ++i) name += kDigits[random() % 36];
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      const int code = codeFor(errno);
      throw DbError(code, "cannot make a new file beside " + target, folderOf(target));
    }
    // Between the open and the lock another start may have taken the file
    // for a dead one's; then it is gone and a new name is tried.
    if (::flock(fd, LOCK_EX) == 0 && stillNamed(fd, name)) {
      fd_ = fd;
      temp_ = std::move(name);
      return;
    }
    ::close(fd);
  }
  throw DbError(SQLITE_CANTOPEN, "no free temporary name beside " + target);
}

NewBook::~NewBook() {
  if (!published_) removeWithLogs(temp_);
  ::close(fd_);
}

bool NewBook::publish() {
  // An unfinished log would mean the file alone is not the whole book.
  struct stat st {};
  if (::stat((temp_ + "-wal").c_str(), &st) == 0 && st.st_size > 0) {
    throw DbError(SQLITE_IOERR, "the new file's log was not folded in");
  }
  int rc = ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
    // A file system without the exchange-free rename: a hard link refuses an
    // existing name just as well.
    rc = ::link(temp_.c_str(), target_.c_str());
    if (rc == 0) ::unlink(temp_.c_str());
  }
  if (rc != 0) {
    if (errno == EEXIST) return false;
    const int code = codeFor(errno);
    throw DbError(code, "cannot move the new file into place", folderOf(target_));
  }
  published_ = true;
  // Empty log files the engine left under the temporary name are nobody's.
  for (std::string_view ending : kLogEndings) ::unlink((temp_ + std::string(ending)).c_str());
  syncFolder(target_);
  return true;
}

void NewBook::removeLeftovers(const std::string& target) {
  const fs::path p(target);
  const fs::path folder = p.has_parent_path() ? p.parent_path() : fs::path(".");
  const std::string prefix = p.filename().string() + ".new-";
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const fs::directory_entry& entry : it) {
    std::string name = entry.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    for (std::string_view ending : kLogEndings) {
      if (name.size() > ending.size() && name.ends_with(ending)) {
        name.resize(name.size() - ending.size());
        break;
      }
    }
    const std::string base = (folder / name).string();
    struct stat st {};
    if (::lstat(base.c_str(), &st) != 0) {
      // A log whose file is gone belongs to nobody.
      if (errno == ENOENT) removeWithLogs(base);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    const int fd = ::open(base.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    // Its maker holds the lock while it lives.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && stillNamed(fd, base)) removeWithLogs(base);
    ::close(fd);
  }
}

}  // namespace hinoteku

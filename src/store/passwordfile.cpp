#include "store/passwordfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace hinoteku {

namespace {

// Plain POSIX reads: a stream would set up the C++ locale machinery, some
// 400 KB, at every start for one line.
bool readWhole(const std::filesystem::path& file, std::string& text) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    text.append(buffer, std::size_t(n));
  }
  ::close(fd);
  return ok;
}

}  // namespace

PasswordSetting readPasswordFile(const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::status(file, ec);
  if (st.type() == fs::file_type::not_found) return {PasswordSetting::Status::Ok, kDefaultPassword};
  if (ec || st.type() != fs::file_type::regular) return {PasswordSetting::Status::Unreadable, {}};
  const auto others = fs::perms::group_all | fs::perms::others_all;
  if ((st.permissions() & others) != fs::perms::none) {
    return {PasswordSetting::Status::OpenToOthers, {}};
  }
  std::string text;
  if (!readWhole(file, text)) return {PasswordSetting::Status::Unreadable, {}};
  // The password is the first line; spaces inside it are part of it.
  if (const auto eol = text.find_first_of("\r\n"); eol != std::string::npos) text.resize(eol);
  if (text.empty()) return {PasswordSetting::Status::Empty, {}};
  return {PasswordSetting::Status::Ok, std::move(text)};
}

}  // namespace hinoteku

/*
 * Collects a file's first bytes through a stack buffer, at most 4096 per read, until the limit,
 * the end or an error.
 */
#include "store/rawfile.h"

#include <openssl/crypto.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace hinoteku {

bool readFileStart(const std::filesystem::path& file, std::string& bytes, std::size_t limit) {
  bytes.clear();
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  bool ok = true;
  while (bytes.size() < limit) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    // Zero is the end of the file and still a success; after an error, bytes keeps what came
    // before.
    if (n <= 0) break;
    bytes.append(buffer, std::size_t(n));
  }
  ::close(fd);
  // The buffer may have held a password.
  OPENSSL_cleanse(buffer, sizeof buffer);
  return ok;
}

}  // namespace hinoteku

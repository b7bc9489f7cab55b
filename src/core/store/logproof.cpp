#include "store/logproof.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace hinoteku {

namespace {

// The log's layout (the engine's wal.c): a 32-byte header, then frames of a
// 24-byte header and one page each.
constexpr std::size_t kLogHeaderSize = 32;
constexpr std::size_t kFrameHeaderSize = 24;
constexpr std::uint32_t kLogMagic = 0x377f0682;
constexpr std::uint32_t kLogVersion = 3007000;

// The codec's page layout (SQLCipher 3): the page's end holds a 16-byte IV
// and a 20-byte HMAC-SHA1, reserved together as 48 bytes; page 1 starts with
// the file's salt, outside what is encrypted. The HMAC covers the encrypted
// text and the IV, then the page number as 4 little-endian bytes, under a
// key derived from the page key over 2 rounds with the salt masked by 0x3a.
constexpr std::size_t kReserve = 48;
constexpr std::size_t kIvSize = 16;
constexpr std::size_t kHmacSize = 20;
constexpr int kHmacKeyRounds = 2;
constexpr unsigned char kHmacSaltMask = 0x3a;

std::uint32_t bigEndian(const unsigned char* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint32_t littleEndian(const unsigned char* p) {
  return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

// The log's running checksum over `size` bytes (a multiple of 8), its words
// read in the order the log's magic number names.
void addChecksum(bool bigEndianWords, const unsigned char* data, std::size_t size,
                 std::uint32_t sum[2]) {
  std::uint32_t s1 = sum[0], s2 = sum[1];
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint32_t a = bigEndianWords ? bigEndian(data + i) : littleEndian(data + i);
    const std::uint32_t b = bigEndianWords ? bigEndian(data + i + 4) : littleEndian(data + i + 4);
    s1 += a + s2;
    s2 += b + s1;
  }
  sum[0] = s1;
  sum[1] = s2;
}

// Reads exactly `size` bytes; false at the end of the file or on an error.
bool readExactly(int fd, unsigned char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, out + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += std::size_t(n);
  }
  return true;
}

struct Closer {
  int fd;
  ~Closer() { ::close(fd); }
};

class HmacKey {
 public:
  HmacKey(const PageKey& key, const Salt& salt) {
    Salt masked = salt;
    for (unsigned char& b : masked) b ^= kHmacSaltMask;
    ok_ = PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(key.data()), int(key.size()),
                                 masked.data(), int(masked.size()), kHmacKeyRounds,
                                 int(bytes_.size()), bytes_.data()) == 1;
  }
  ~HmacKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  HmacKey(const HmacKey&) = delete;
  HmacKey& operator=(const HmacKey&) = delete;
  bool ok() const { return ok_; }

  // Whether one page, as the log holds it, carries its own HMAC. `scratch`
  // is at least a page and 4 bytes long.
  bool authenticates(std::uint32_t pgno, const unsigned char* page, std::size_t pageSize,
                     std::vector<unsigned char>& scratch) const {
    const std::size_t offset = pgno == 1 ? kSaltSize : 0;
    if (pageSize < offset + kReserve) return false;
    const unsigned char* in = page + offset;
    const std::size_t covered = pageSize - offset - kReserve + kIvSize;
    std::memcpy(scratch.data(), in, covered);
    for (int i = 0; i < 4; ++i) scratch[covered + i] = static_cast<unsigned char>(pgno >> (8 * i));
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macSize = 0;
    if (HMAC(EVP_sha1(), bytes_.data(), int(bytes_.size()), scratch.data(), covered + 4, mac,
             &macSize) == nullptr ||
        macSize != kHmacSize) {
      return false;
    }
    return CRYPTO_memcmp(mac, in + covered, kHmacSize) == 0;
  }

 private:
  std::array<unsigned char, kKeySize> bytes_{};
  bool ok_ = false;
};

}  // namespace

LogCheck checkLogPages(const std::string& logPath, const PageKey& key, const Salt& salt) {
  LogCheck result;
  const int fd = ::open(logPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return result;
  const Closer closer{fd};

  unsigned char header[kLogHeaderSize];
  if (!readExactly(fd, header, sizeof header)) return result;
  const std::uint32_t magic = bigEndian(header);
  const std::uint32_t pageSize = bigEndian(header + 8);
  if ((magic & ~1u) != kLogMagic || bigEndian(header + 4) != kLogVersion || pageSize < 512 ||
      pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) {
    return result;
  }
  const bool bigEndianWords = (magic & 1u) != 0;
  std::uint32_t sum[2] = {0, 0};
  addChecksum(bigEndianWords, header, 24, sum);
  if (sum[0] != bigEndian(header + 24) || sum[1] != bigEndian(header + 28)) return result;

  const HmacKey hmacKey(key, salt);
  if (!hmacKey.ok()) return result;
  result.pageSize = pageSize;
  result.pages = LogPages::OwnKey;
  std::vector<unsigned char> frame(kFrameHeaderSize + pageSize);
  std::vector<unsigned char> scratch(pageSize + 4);
  // A transaction's pages count only once its commit frame is read: the
  // engine ignores what follows the last commit.
  bool uncommittedFailure = false;
  while (readExactly(fd, frame.data(), frame.size())) {
    const unsigned char* fh = frame.data();
    const std::uint32_t pgno = bigEndian(fh);
    if (pgno == 0 || std::memcmp(fh + 8, header + 16, 8) != 0) break;
    addChecksum(bigEndianWords, fh, 8, sum);
    addChecksum(bigEndianWords, fh + kFrameHeaderSize, pageSize, sum);
    if (sum[0] != bigEndian(fh + 16) || sum[1] != bigEndian(fh + 20)) break;
    if (!hmacKey.authenticates(pgno, fh + kFrameHeaderSize, pageSize, scratch)) {
      uncommittedFailure = true;
    }
    const bool commit = bigEndian(fh + 4) != 0;
    if (commit && uncommittedFailure) {
      result.pages = LogPages::OtherKey;
      break;
    }
  }
  OPENSSL_cleanse(scratch.data(), scratch.size());
  return result;
}

bool firstPageAuthenticates(const std::string& bookPath, std::size_t pageSize, const PageKey& key,
                            const Salt& salt) {
  if (pageSize < kSaltSize + kReserve) return false;
  const int fd = ::open(bookPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const Closer closer{fd};
  std::vector<unsigned char> page(pageSize), scratch(pageSize + 4);
  if (!readExactly(fd, page.data(), page.size())) return false;
  const HmacKey hmacKey(key, salt);
  const bool ok = hmacKey.ok() && hmacKey.authenticates(1, page.data(), pageSize, scratch);
  OPENSSL_cleanse(scratch.data(), scratch.size());
  return ok;
}

}  // namespace hinoteku

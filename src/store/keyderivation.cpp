// OpenSSL 3 marks the SHA-1 block function deprecated in favour of EVP, whose
// per-call set-up is exactly the cost this file avoids.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "store/keyderivation.h"

#include "store/rawfile.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cstring>

namespace hinoteku {

namespace {

constexpr std::size_t kBlockSize = 64;
constexpr std::size_t kDigestSize = SHA_DIGEST_LENGTH;

// Clears what it holds when it goes out of scope.
template <typename T>
struct Wiped {
  T value{};
  ~Wiped() { OPENSSL_cleanse(&value, sizeof value); }
};

void putDigest(const SHA_CTX& c, unsigned char* out) {
  const std::uint32_t h[5] = {c.h0, c.h1, c.h2, c.h3, c.h4};
  for (int i = 0; i < 5; ++i) {
    out[4 * i] = static_cast<unsigned char>(h[i] >> 24);
    out[4 * i + 1] = static_cast<unsigned char>(h[i] >> 16);
    out[4 * i + 2] = static_cast<unsigned char>(h[i] >> 8);
    out[4 * i + 3] = static_cast<unsigned char>(h[i]);
  }
}

// Block `index` (from 1) of PBKDF2-HMAC-SHA1: 20 bytes into `out`.
void pbkdf2Block(const std::string& password, const Salt& salt, int rounds, std::uint32_t index,
                 unsigned char* out) {
  // HMAC's key: the password, or its digest when it is longer than a block.
  Wiped<unsigned char[kBlockSize]> key, ipad, opad;
  if (password.size() > kBlockSize) {
    SHA1(reinterpret_cast<const unsigned char*>(password.data()), password.size(), key.value);
  } else {
    std::memcpy(key.value, password.data(), password.size());
  }
  for (std::size_t i = 0; i < kBlockSize; ++i) {
    ipad.value[i] = key.value[i] ^ 0x36;
    opad.value[i] = key.value[i] ^ 0x5c;
  }
  Wiped<SHA_CTX> inner, outer, c;
  SHA1_Init(&inner.value);
  SHA1_Update(&inner.value, ipad.value, kBlockSize);
  SHA1_Init(&outer.value);
  SHA1_Update(&outer.value, opad.value, kBlockSize);

  // U1 = HMAC(salt || index), the only round with a message of its own.
  Wiped<unsigned char[kDigestSize]> u;
  const unsigned char be[4] = {static_cast<unsigned char>(index >> 24),
                               static_cast<unsigned char>(index >> 16),
                               static_cast<unsigned char>(index >> 8),
                               static_cast<unsigned char>(index)};
  c.value = inner.value;
  SHA1_Update(&c.value, salt.data(), salt.size());
  SHA1_Update(&c.value, be, sizeof be);
  SHA1_Final(u.value, &c.value);
  c.value = outer.value;
  SHA1_Update(&c.value, u.value, kDigestSize);
  SHA1_Final(u.value, &c.value);
  std::memcpy(out, u.value, kDigestSize);

  // Every later round hashes 20 bytes after a 64-byte pad: one block, padded
  // by hand and ending in the message length, 84 * 8 = 672 bits.
  Wiped<unsigned char[kBlockSize]> block;
  block.value[kDigestSize] = 0x80;
  block.value[62] = 0x02;
  block.value[63] = 0xA0;
  for (int r = 1; r < rounds; ++r) {
    std::memcpy(block.value, u.value, kDigestSize);
    c.value = inner.value;
    SHA1_Transform(&c.value, block.value);
    putDigest(c.value, block.value);
    c.value = outer.value;
    SHA1_Transform(&c.value, block.value);
    putDigest(c.value, u.value);
    for (std::size_t k = 0; k < kDigestSize; ++k) out[k] ^= u.value[k];
  }
}

bool isRawKey(const std::string& password) {
  return password.size() >= 3 && password.compare(0, 2, "x'") == 0 && password.back() == '\'';
}

}  // namespace

PageKey derivePageKey(const std::string& password, const Salt& salt, int rounds) {
  // 32 bytes are the first SHA-1 block and 12 bytes of the second. They do
  // not depend on each other, but a second thread would only compete with
  // Qt's own start-up, which the derivation already runs beside.
  Wiped<unsigned char[2 * kDigestSize]> derived;
  pbkdf2Block(password, salt, rounds, 1, derived.value);
  pbkdf2Block(password, salt, rounds, 2, derived.value + kDigestSize);
  PageKey key;
  std::memcpy(key.data(), derived.value, kKeySize);
  return key;
}

std::string keyForFile(const std::string& path, const std::string& password) {
  if (password.empty() || isRawKey(password)) return password;
  std::string start;
  if (!readFileStart(path, start, kSaltSize) || start.size() < kSaltSize) return password;
  Salt salt;
  std::memcpy(salt.data(), start.data(), kSaltSize);
  Wiped<PageKey> key;
  key.value = derivePageKey(password, salt);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "x'";
  text.reserve(3 + 2 * kKeySize);
  for (unsigned char b : key.value) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  text += '\'';
  return text;
}

}  // namespace hinoteku

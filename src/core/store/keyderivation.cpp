#include "store/keyderivation.h"

#include "store/dberror.h"
#include "store/engine.h"
#include "store/rawfile.h"
#include "store/sha1block.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstring>

namespace hinoteku {

namespace {

constexpr std::size_t kBlockSize = 64;
constexpr std::size_t kDigestSize = 20;

// Clears what it holds when it goes out of scope.
template <typename T>
struct Wiped {
  T value{};
  ~Wiped() { OPENSSL_cleanse(&value, sizeof value); }
};

// Block `index` (from 1) of PBKDF2-HMAC-SHA1: 20 bytes into `out`.
void pbkdf2Block(const std::string& password, const Salt& salt, int rounds, std::uint32_t index,
                 unsigned char* out) {
  // U1 = HMAC(salt || index), the only round with a message of its own.
  Wiped<unsigned char[kSaltSize + 4]> message;
  std::memcpy(message.value, salt.data(), kSaltSize);
  message.value[kSaltSize] = static_cast<unsigned char>(index >> 24);
  message.value[kSaltSize + 1] = static_cast<unsigned char>(index >> 16);
  message.value[kSaltSize + 2] = static_cast<unsigned char>(index >> 8);
  message.value[kSaltSize + 3] = static_cast<unsigned char>(index);
  Wiped<unsigned char[kDigestSize]> u;
  unsigned int size = kDigestSize;
  if (HMAC(EVP_sha1(), password.data(), int(password.size()), message.value, sizeof message.value,
           u.value, &size) == nullptr ||
      size != kDigestSize) {
    throw DbError(SQLITE_ERROR, "the key could not be derived (HMAC failed)");
  }
  std::memcpy(out, u.value, kDigestSize);
  if (rounds <= 1) return;

  // HMAC's key: the password, or its digest when it is longer than a block.
  Wiped<unsigned char[kBlockSize]> key, pad;
  if (password.size() > kBlockSize) {
    unsigned int n = kDigestSize;
    if (EVP_Digest(password.data(), password.size(), key.value, &n, EVP_sha1(), nullptr) != 1 ||
        n != kDigestSize) {
      throw DbError(SQLITE_ERROR, "the key could not be derived (SHA-1 failed)");
    }
  } else {
    std::memcpy(key.value, password.data(), password.size());
  }
  for (std::size_t i = 0; i < kBlockSize; ++i) pad.value[i] = key.value[i] ^ 0x36;
  const Sha1Block inner(pad.value);
  for (std::size_t i = 0; i < kBlockSize; ++i) pad.value[i] = key.value[i] ^ 0x5c;
  const Sha1Block outer(pad.value);

  // Every later round hashes 20 bytes after a 64-byte pad: one block, padded
  // by hand and ending in the message length, 84 * 8 = 672 bits.
  Wiped<unsigned char[kBlockSize]> block;
  block.value[kDigestSize] = 0x80;
  block.value[62] = 0x02;
  block.value[63] = 0xA0;
  for (int r = 1; r < rounds; ++r) {
    std::memcpy(block.value, u.value, kDigestSize);
    inner.finish(block.value, block.value);
    outer.finish(block.value, u.value);
    for (std::size_t k = 0; k < kDigestSize; ++k) out[k] ^= u.value[k];
  }
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

std::string rawKeyText(const unsigned char* bytes, std::size_t size) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(3 + 2 * size);
  text += "x'";
  for (std::size_t i = 0; i < size; ++i) {
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 15];
  }
  text += '\'';
  return text;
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

bool isRawKey(std::string_view password) {
  // The engine compares the length and the first two characters, and
  // checks the digits between them; the closing character is never read.
  const std::size_t digits = password.size() >= 3 ? password.size() - 3 : 0;
  if (digits != 2 * kKeySize && digits != 2 * (kKeySize + kSaltSize)) return false;
  if ((password[0] != 'x' && password[0] != 'X') || password[1] != '\'') return false;
  for (std::size_t i = 2; i < 2 + digits; ++i) {
    if (!isHex(password[i])) return false;
  }
  return true;
}

bool pageKeyOf(std::string_view rawKey, PageKey& key) {
  if (!isRawKey(rawKey)) return false;
  for (std::size_t i = 0; i < kKeySize; ++i) {
    key[i] = static_cast<unsigned char>(hexValue(rawKey[2 + 2 * i]) << 4 |
                                        hexValue(rawKey[3 + 2 * i]));
  }
  return true;
}

bool saltOf(const std::string& path, Salt& salt) {
  std::string start;
  if (!readFileStart(path, start, kSaltSize) || start.size() < kSaltSize) return false;
  std::memcpy(salt.data(), start.data(), kSaltSize);
  return true;
}

std::string keyForFile(const std::string& path, const std::string& password) {
  if (password.empty() || isRawKey(password)) return password;
  Salt salt;
  if (!saltOf(path, salt)) return password;
  return keyForSalt(password, salt);
}

std::string keyForSalt(const std::string& password, const Salt& salt) {
  if (password.empty() || isRawKey(password)) return password;
  Wiped<PageKey> key;
  key.value = derivePageKey(password, salt);
  return rawKeyText(key.value.data(), kKeySize);
}

std::string keyForNewFile(const std::string& password) {
  if (password.empty() || isRawKey(password)) return password;
  Wiped<unsigned char[kKeySize + kSaltSize]> keyAndSalt;
  Salt salt;
  if (RAND_bytes(salt.data(), int(salt.size())) != 1) {
    throw DbError(SQLITE_ERROR, "no random salt for the new file");
  }
  Wiped<PageKey> key;
  key.value = derivePageKey(password, salt);
  std::memcpy(keyAndSalt.value, key.value.data(), kKeySize);
  std::memcpy(keyAndSalt.value + kKeySize, salt.data(), kSaltSize);
  return rawKeyText(keyAndSalt.value, kKeySize + kSaltSize);
}

}  // namespace hinoteku

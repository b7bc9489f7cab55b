#pragma once

#include <array>
#include <cstdint>

namespace hinoteku {

// SHA-1 one 64-byte block at a time, for the key derivation's inner loop.
// OpenSSL 3 offers this only through calls it marks deprecated; its
// supported interfaces (EVP, PKCS5_PBKDF2_HMAC) set a context up again for
// every block and make the derivation several times slower (bench/kdf_bench.cpp).
// The deprecated calls live in this file alone.
class Sha1Block {
 public:
  // The state after hashing one whole block, e.g. an HMAC pad.
  explicit Sha1Block(const unsigned char* firstBlock);
  ~Sha1Block();
  Sha1Block(const Sha1Block&) = delete;
  Sha1Block& operator=(const Sha1Block&) = delete;

  // The 20-byte digest of the first block followed by `lastBlock`, which
  // already ends in the SHA-1 padding of the whole 128-byte-or-less message.
  void finish(const unsigned char* lastBlock, unsigned char* digest) const;

 private:
  std::array<std::uint32_t, 5> h_{};
};

}  // namespace hinoteku

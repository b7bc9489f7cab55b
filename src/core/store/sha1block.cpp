// The one place that uses OpenSSL's deprecated SHA-1 block function; see the
// header for why.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "store/sha1block.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

namespace hinoteku {

Sha1Block::Sha1Block(const unsigned char* firstBlock) {
  SHA_CTX c;
  SHA1_Init(&c);
  // Runs the bare compression function, with no padding and no length count, so the five words are
  // the chaining state itself.
  SHA1_Transform(&c, firstBlock);
  h_ = {c.h0, c.h1, c.h2, c.h3, c.h4};
  OPENSSL_cleanse(&c, sizeof c);
}

// The state after an HMAC pad can stand in for the key, so it is wiped like one.
Sha1Block::~Sha1Block() { OPENSSL_cleanse(h_.data(), sizeof h_); }

void Sha1Block::finish(const unsigned char* lastBlock, unsigned char* digest) const {
  SHA_CTX c;
  SHA1_Init(&c);
  // The saved state replaces the initial one on a copy, so one object can finish many messages.
  c.h0 = h_[0];
  c.h1 = h_[1];
  c.h2 = h_[2];
  c.h3 = h_[3];
  c.h4 = h_[4];
  SHA1_Transform(&c, lastBlock);
  const std::uint32_t h[5] = {c.h0, c.h1, c.h2, c.h3, c.h4};
  for (int i = 0; i < 5; ++i) {
    // Big-endian, as SHA-1 prescribes: 0x67452301 becomes 67 45 23 01.
    digest[4 * i] = static_cast<unsigned char>(h[i] >> 24);
    digest[4 * i + 1] = static_cast<unsigned char>(h[i] >> 16);
    digest[4 * i + 2] = static_cast<unsigned char>(h[i] >> 8);
    digest[4 * i + 3] = static_cast<unsigned char>(h[i]);
  }
  OPENSSL_cleanse(&c, sizeof c);
}

}  // namespace hinoteku

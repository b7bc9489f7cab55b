#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace hinoteku {

// SQLCipher 3 turns a password into the page key with PBKDF2-HMAC-SHA1 over
// 64,000 rounds and the 16-byte salt at the start of the file. The engine's
// general-purpose HMAC sets itself up again in every round and takes 60 to 80
// ms here; hashing the two pads once and compressing one block per half-round
// gives the same key in a fraction of that.
inline constexpr int kKeyRounds = 64000;
inline constexpr std::size_t kSaltSize = 16;
inline constexpr std::size_t kKeySize = 32;

using Salt = std::array<unsigned char, kSaltSize>;
using PageKey = std::array<unsigned char, kKeySize>;

// PBKDF2-HMAC-SHA1 of the password and salt, `rounds` rounds, 32 bytes.
PageKey derivePageKey(const std::string& password, const Salt& salt, int rounds = kKeyRounds);

// What to hand sqlite3_key for the file at `path`: for an existing file, the
// key the engine would derive from the password, as the raw key text
// "x'...'". The password as it is where the engine must do its own work: no
// file yet (it makes the salt), a file too short to hold one, an empty
// password (no encryption) or a password that is already a raw key.
std::string keyForFile(const std::string& path, const std::string& password);

}  // namespace hinoteku

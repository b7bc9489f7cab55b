#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace hinoteku {

// SQLCipher 3 turns a password into the page key with PBKDF2-HMAC-SHA1 over
// 64,000 rounds and the 16-byte salt at the start of the file. The engine's
// general-purpose HMAC sets itself up again in every round; hashing the two
// pads once and compressing one block per half-round gives the same key in a
// fraction of that.
inline constexpr int kKeyRounds = 64000;
inline constexpr std::size_t kSaltSize = 16;
inline constexpr std::size_t kKeySize = 32;

using Salt = std::array<unsigned char, kSaltSize>;
using PageKey = std::array<unsigned char, kKeySize>;

// PBKDF2-HMAC-SHA1 of the password and salt, `rounds` rounds, 32 bytes.
PageKey derivePageKey(const std::string& password, const Salt& salt, int rounds = kKeyRounds);

// Whether the engine takes the text as a raw key rather than a password:
// "x'" or "X'", then 64 hex digits (the key) or 96 (key and salt), then one
// last character that the engine does not look at.
bool isRawKey(std::string_view password);

// The page key inside a raw key text ("x'" and 64 or 96 hex digits); false
// when the text is no raw key.
bool pageKeyOf(std::string_view rawKey, PageKey& key);

// The salt at the start of the file at `path`; false when it has none.
bool saltOf(const std::string& path, Salt& salt);

// What to hand sqlite3_key for the file at `path`: for an existing file, the
// key derived from the password and the file's salt, as the raw key text
// "x'...'". The password as it is where the engine must do its own work: a
// file too short to hold a salt, an empty password (no encryption) or a
// password that is already a raw key.
std::string keyForFile(const std::string& path, const std::string& password);

// The same for a file whose salt is known already.
std::string keyForSalt(const std::string& password, const Salt& salt);

// What to hand sqlite3_key for a new file: the key derived from the password
// and a fresh random salt, with the salt, as "x'<key><salt>'", so that the
// engine writes that salt and new files are keyed by the same derivation
// that reopens them. An empty password or a raw key goes through as it is.
std::string keyForNewFile(const std::string& password);

}  // namespace hinoteku

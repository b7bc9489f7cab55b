#pragma once

#include <filesystem>
#include <string>

namespace hinoteku {

// The password that unlocks data.mdb. It cannot live in the file it unlocks,
// so it is kept in a small file of its own that only its owner may read.
struct PasswordSetting {
  enum class Status { Ok, Unreadable, OpenToOthers, Empty, TooLong };
  Status status = Status::Ok;
  std::string password;
};

inline constexpr const char* kDefaultPassword = "Tq7mRb2Xk5";

// A password file longer than this is not a password file; it is refused
// without being read whole.
inline constexpr std::size_t kPasswordFileLimit = 4096;

// Reads the password file: the default when there is none, and a refusal
// when group or others may read it, as ssh refuses such a key. A link whose
// target is missing is refused, not taken for "no file".
PasswordSetting readPasswordFile(const std::filesystem::path& file);

}  // namespace hinoteku

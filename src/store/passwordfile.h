#pragma once

#include <filesystem>
#include <string>

namespace hinoteku {

// The password that unlocks data.mdb. It cannot live in the file it unlocks,
// so it is kept in a small file of its own that only its owner may read.
struct PasswordSetting {
  enum class Status { Ok, Unreadable, OpenToOthers, Empty };
  Status status = Status::Ok;
  std::string password;
};

inline constexpr const char* kDefaultPassword = "Tq7mRb2Xk5";

// Reads the password file: the default when there is none, and a refusal
// when group or others may read it, as ssh refuses such a key.
PasswordSetting readPasswordFile(const std::filesystem::path& file);

}  // namespace hinoteku

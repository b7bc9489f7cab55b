/*
 * Checks the password file's type and permissions before reading its first line, and returns a
 * status with the password filled in only for Ok.
 */
#include "store/passwordfile.h"

#include "store/rawfile.h"

namespace hinoteku {

PasswordSetting readPasswordFile(const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::status(file, ec);
  // Tested before ec, which a missing file may set too.
  if (st.type() == fs::file_type::not_found) return {PasswordSetting::Status::Ok, kDefaultPassword};
  if (ec || st.type() != fs::file_type::regular) return {PasswordSetting::Status::Unreadable, {}};
  // One group or other bit of any kind is enough to refuse: 0600 passes, 0640 does not.
  const auto others = fs::perms::group_all | fs::perms::others_all;
  if ((st.permissions() & others) != fs::perms::none) {
    return {PasswordSetting::Status::OpenToOthers, {}};
  }
  std::string text;
  if (!readFileStart(file, text)) return {PasswordSetting::Status::Unreadable, {}};
  // The password is the first line; spaces inside it are part of it.
  if (const auto eol = text.find_first_of("\r\n"); eol != std::string::npos) text.resize(eol);
  if (text.empty()) return {PasswordSetting::Status::Empty, {}};
  return {PasswordSetting::Status::Ok, std::move(text)};
}

}  // namespace hinoteku

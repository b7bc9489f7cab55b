/*
 * Turns the password file into a password or a refusal, judging type and permissions before
 * reading any byte.
 */
#include "store/passwordfile.h"

#include "store/rawfile.h"
#include "store/secret.h"

namespace hinoteku {

PasswordSetting readPasswordFile(const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Does not follow links, so a dangling one passes this test and is refused below.
  const fs::file_status link = fs::symlink_status(file, ec);
  if (link.type() == fs::file_type::not_found) return {PasswordSetting::Status::Ok, kDefaultPassword};
  const fs::file_status st = fs::status(file, ec);
  if (ec || st.type() != fs::file_type::regular) return {PasswordSetting::Status::Unreadable, {}};
  const auto others = fs::perms::group_all | fs::perms::others_all;
  if ((st.permissions() & others) != fs::perms::none) {
    return {PasswordSetting::Status::OpenToOthers, {}};
  }
  PasswordSetting setting;
  std::string& text = setting.password;
  // Growing later would leave unwiped copies of the password in freed memory.
  text.reserve(kPasswordFileLimit + 1);
  // The extra byte tells 4097 bytes, too long, from 4096, which still pass.
  if (!readFileStart(file, text, kPasswordFileLimit + 1)) {
    wipeText(text);
    return {PasswordSetting::Status::Unreadable, {}};
  }
  if (text.size() > kPasswordFileLimit) {
    wipeText(text);
    return {PasswordSetting::Status::TooLong, {}};
  }
  // The password is the first line; spaces inside it are part of it.
  if (const auto eol = text.find_first_of("\r\n"); eol != std::string::npos) {
    // Zeroed first, since resize alone leaves the old bytes in place.
    std::fill(text.begin() + std::ptrdiff_t(eol), text.end(), '\0');
    text.resize(eol);
  }
  if (text.empty()) return {PasswordSetting::Status::Empty, {}};
  return setting;
}

}  // namespace hinoteku

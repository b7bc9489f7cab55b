#include "store/passwordfile.h"

#include <fstream>
#include <iterator>

namespace hinoteku {

PasswordSetting readPasswordFile(const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::status(file, ec);
  if (st.type() == fs::file_type::not_found) return {PasswordSetting::Status::Ok, kDefaultPassword};
  if (ec || st.type() != fs::file_type::regular) return {PasswordSetting::Status::Unreadable, {}};
  const auto others = fs::perms::group_all | fs::perms::others_all;
  if ((st.permissions() & others) != fs::perms::none) {
    return {PasswordSetting::Status::OpenToOthers, {}};
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return {PasswordSetting::Status::Unreadable, {}};
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The password is the first line; spaces inside it are part of it.
  if (const auto eol = text.find_first_of("\r\n"); eol != std::string::npos) text.resize(eol);
  if (text.empty()) return {PasswordSetting::Status::Empty, {}};
  return {PasswordSetting::Status::Ok, std::move(text)};
}

}  // namespace hinoteku

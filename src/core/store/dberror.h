#pragma once

#include <stdexcept>
#include <string>

namespace hinoteku {

// Every failure of the database engine, with the engine's result code.
class DbError : public std::runtime_error {
 public:
  DbError(int code, const std::string& message, std::string file = {});
  int code() const { return code_; }
  // The file the failure is about, where it is not data.mdb itself.
  const std::string& file() const { return file_; }
  // The primary result code, without the extended bits.
  int primaryCode() const { return code_ & 0xff; }

 private:
  int code_;
  std::string file_;
};

// What went wrong, in words a person reads in a message box (Japanese).
std::string describe(const DbError& error);

}  // namespace hinoteku

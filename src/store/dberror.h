#pragma once

#include <stdexcept>
#include <string>

namespace hinoteku {

// Every failure of the database engine, with the engine's result code.
class DbError : public std::runtime_error {
 public:
  DbError(int code, const std::string& message);
  int code() const { return code_; }
  // The primary result code, without the extended bits.
  int primaryCode() const { return code_ & 0xff; }

 private:
  int code_;
};

// What went wrong, in words a person reads in a message box (Japanese).
std::string describe(const DbError& error);

}  // namespace hinoteku

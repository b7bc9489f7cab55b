#pragma once

#include <string>

namespace hinoteku {

// A new data.mdb in the making. It is built under a temporary name beside
// the final one, so that a start that dies half-way leaves no file that
// looks like a book; the temporary file is locked for as long as its maker
// lives, which is how a later start tells a dead start's leftover from a
// file another copy is still building.
class NewBook {
 public:
  // Claims a fresh temporary file beside `target`. Throws DbError when the
  // folder does not take one.
  explicit NewBook(const std::string& target);
  // Removes the temporary file and its logs unless it was published.
  ~NewBook();
  NewBook(const NewBook&) = delete;
  NewBook& operator=(const NewBook&) = delete;

  const std::string& path() const { return temp_; }

  // Moves the finished file to the target without replacing a file that
  // appeared there meanwhile. False when another copy's book got there first.
  bool publish();

  // Removes what dead starts left beside `target`; a file whose maker still
  // runs is left alone.
  static void removeLeftovers(const std::string& target);

 private:
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  bool published_ = false;
};

}  // namespace hinoteku

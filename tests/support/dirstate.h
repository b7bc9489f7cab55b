#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace hinoteku::test {

// The files under a directory as they are now, so that a run that has to be
// made again starts from exactly what the first attempt found.
class DirectoryState {
 public:
  explicit DirectoryState(const std::filesystem::path& root);

  // Removes every file that came after and puts back the contents of every
  // file that changed. Files too large to keep (the program itself) are
  // left as they are.
  void restore() const;

 private:
  std::filesystem::path root_;
  std::map<std::filesystem::path, std::optional<std::string>> files_;
};

}  // namespace hinoteku::test

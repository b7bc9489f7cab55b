/*
 * Records the files under a directory and later puts them back in two passes: the first goes over
 * what is there now, removing new files and rewriting changed ones, and the second writes again
 * what has gone missing. Directories are not recorded, so new ones stay, emptied of their files.
 */
#include "support/dirstate.h"

#include "support/files.h"

#include <vector>

namespace hinoteku::test {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kLargestKept = 4u << 20;

std::vector<fs::path> filesUnder(const fs::path& root) {
  std::vector<fs::path> all;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_directory(ec)) all.push_back(it->path());
  }
  return all;
}

}  // namespace

DirectoryState::DirectoryState(const fs::path& root) : root_(root) {
  for (const fs::path& file : filesUnder(root)) {
    std::error_code ec;
    // symlink_status does not follow links, so a symbolic link is not regular and its target is
    // not read.
    const bool small = fs::is_regular_file(fs::symlink_status(file, ec)) &&
                       fs::file_size(file, ec) <= kLargestKept;
    // An entry without contents still marks the file as known, so restore does not remove it.
    files_[file] = small ? std::optional<std::string>(bytesOf(file)) : std::nullopt;
  }
}

void DirectoryState::restore() const {
  for (const fs::path& file : filesUnder(root_)) {
    std::error_code ec;
    const auto it = files_.find(file);
    if (it == files_.end()) {
      fs::remove(file, ec);
    } else if (it->second && bytesOf(file) != *it->second) {
      writeBytes(file, *it->second);
    }
  }
  // A file that the failed attempt removed comes back too.
  for (const auto& [file, bytes] : files_) {
    std::error_code ec;
    if (bytes && !fs::exists(fs::symlink_status(file, ec))) writeBytes(file, *bytes);
  }
}

}  // namespace hinoteku::test

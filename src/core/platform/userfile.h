#pragma once

// The files a person names for an export or an import. Names are the bytes
// given (a name need not be UTF-8); the reasons are for a person, in
// Japanese, without a closing 。, as they go in parentheses after the name.

#include <QFile>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace hinoteku {

// The program's own files, which no export may write over: the book, with
// every file beside it whose name begins with the book's (its log, its
// shared memory, its journal, a new book in the making), the program and
// the password file.
struct OwnFiles {
  std::filesystem::path book;
  std::filesystem::path program;
  std::filesystem::path passwordFile;
};

// The own files of the running program around the book it opened.
OwnFiles ownFilesAround(const std::filesystem::path& book);

// Why an export may not write to target, or nothing when it may. Names are
// compared by what they lead to: links are followed, a hard link is the
// same file, and a name that does not exist yet is compared by the folder
// it would appear in.
std::optional<std::string> ownFileRefusal(const std::string& target, const OwnFiles& own);

// The file an export writes. A regular file, or a name that does not exist
// yet, is written under a temporary name beside it, readable by its owner
// alone whatever the umask, and appears whole at commit(): a failure or a
// cancel leaves the old file, or none. A device, a FIFO or the program's
// own standard output is written to as it is, never replaced by a file.
class ExportFile {
 public:
  // Whether opening a FIFO waits for a reader (as a shell's redirection
  // does) or is refused when none is there yet (so a window never hangs).
  enum class Fifo { WaitForReader, NoWait };

  explicit ExportFile(std::string path);
  ~ExportFile();
  ExportFile(const ExportFile&) = delete;
  ExportFile& operator=(const ExportFile&) = delete;

  // Refuses the program's own files, then opens; false with reason() set.
  bool open(const OwnFiles& own, Fifo fifo);
  // Where the calendar goes, once open; unbuffered, so that a failed write
  // says why at once.
  QIODevice& device();
  // Whether what is written goes to this program's standard output.
  bool isStandardOutput() const { return standardOutput_; }
  // Makes the written file the target's; false with reason() set.
  bool commit();
  // Drops what was written: a temporary file goes, the target stays.
  void cancel();
  const std::string& reason() const { return reason_; }

 private:
  bool fail(std::string reason);
  // Writes through fd from now on.
  bool adopt(int fd);
  // The errno of a failed close, else 0.
  int closeDescriptor();

  std::string path_;
  std::string final_;  // the name the temporary file is moved to
  std::string temp_;   // empty when the target is written to directly
  int fd_ = -1;
  std::unique_ptr<QFile> device_;
  bool standardOutput_ = false;
  std::string reason_;
};

// What reading a file a person named gave.
struct FileRead {
  enum class Status { Ok, TooLarge, Refused };
  Status status = Status::Refused;
  std::string bytes;
  // Why it was refused: a whole sentence, in Japanese, ending with 。.
  std::string reason;
};

// Reads a regular file whole, when it holds at most limit bytes. Anything
// else (a folder, a FIFO, a device, a socket) is refused at once, without
// waiting for a FIFO's writer.
FileRead readRegularFile(const std::string& path, std::size_t limit);

// The same file opened for reading piece by piece: fd is the caller's to
// close when status is Ok (and -1 otherwise); size is what fstat said.
struct FileOpen {
  FileRead::Status status = FileRead::Status::Refused;
  std::string reason;
  int fd = -1;
  std::uint64_t size = 0;
};
FileOpen openRegularFile(const std::string& path, std::size_t limit);

}  // namespace hinoteku

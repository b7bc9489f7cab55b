#pragma once

#include <QString>

#include <optional>

namespace hinoteku {

// Runs "hinoteku export ...", "hinoteku import FILE", --help or --version
// without any window and returns the exit code: 0 on success, non-zero on
// any failure. Summaries go to standard output, errors to standard error.
int runCommandLine(int argc, char** argv);

// The file the window is to offer for import when the words after the
// program's name are one file name and no command ("hinoteku 予定.ics", as a
// file manager starts it): an existing file, a name ending in .ics or a
// file:// address, as an absolute path; nothing otherwise.
std::optional<QString> fileForWindow(int argc, char** argv);

}  // namespace hinoteku

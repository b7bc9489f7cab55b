#pragma once

namespace hinoteku {

// Runs "hinoteku export ...", "hinoteku import FILE", --help or --version
// without any window and returns the exit code: 0 on success, non-zero on
// any failure. Summaries go to standard output, errors to standard error.
int runCommandLine(int argc, char** argv);

}  // namespace hinoteku

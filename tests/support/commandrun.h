#pragma once

// The real program's command line run with its arguments as bytes, so that a
// test can name a file whose name is not UTF-8 (QProcess would change it).

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace hinoteku::test {

struct CommandRun {
  int exitCode = -1;  // -1 when it did not exit by itself
  bool timedOut = false;
  std::string out;
  std::string err;
};

struct CommandOptions {
  std::string directory;  // where it runs
  // Set on top of this process's environment; an empty value removes one.
  std::vector<std::pair<std::string, std::string>> environment;
  mode_t umask = 022;
  std::chrono::milliseconds limit{120000};
  // Runs in the child just before the program starts (a mount namespace, a
  // full disk); false ends the child with status 50 instead.
  std::function<bool()> prepare;
};

// Runs program with args (argv[1] on) and waits for its end, at most the
// limit; standard input is /dev/null, standard output and error are pipes.
CommandRun runCommand(const std::string& program, const std::vector<std::string>& args,
                      const CommandOptions& options);

}  // namespace hinoteku::test

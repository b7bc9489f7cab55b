#pragma once

// Child processes for the fault-injection tests: a body run in a fork that
// touches no Qt, its end awaited with a limit, and pipes the children talk on.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hinoteku::reliability {


// Runs body in a child process. The child touches no Qt: it uses only the
// store's plain functions on a connection of its own, and ends with _exit so
// that nothing of Qt or of the test framework runs down there. It dies with
// the test.
pid_t spawn(const std::function<int()>& body);

struct ChildEnd {
  bool exited = false;
  int code = -1;
  int signal = 0;
  bool timedOut = false;
};

// Waits for the child at most limit; a child still running then is killed.
ChildEnd waitFor(pid_t pid, std::chrono::milliseconds limit);

// A pipe from child to parent.
struct Pipe {
  int read = -1, write = -1;
  Pipe();

  ~Pipe() {
    closeRead();
    closeWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void closeRead() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void closeWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
  void send(const std::string& line) const;

  // Waits at most limit for the next line; nothing when none came.
  std::optional<std::string> nextLine(std::chrono::milliseconds limit);


  // Everything until every writer has closed its end; the parent closes its
  // own write end first.
  std::vector<std::string> drain();


 private:
  std::string pending_;
};

// Children that begin their work at one moment: each prepares, says it is
// ready, and waits until the parent lets all go together; each then sends
// its results.
class StartTogether {
 public:
  // Runs body in a child (see spawn) that holds only its own ends.
  pid_t spawn(const std::function<int()>& body);

  // In a child, once prepared: says so and waits for the go. False when the
  // wait broke.
  bool readyThenWait();
  void sendResult(const std::string& line) const { results_.send(line); }

  // In the parent, once every child is spawned: the next child's word, at
  // most limit later; "ready" from each before the go.
  std::optional<std::string> nextReady(std::chrono::milliseconds limit);
  // In the parent: lets them go, and returns every result until all have ended.
  std::vector<std::string> goAndCollect();

 private:
  Pipe start_, ready_, results_;
};

}  // namespace hinoteku::reliability

/*
 * Forks test children, waits for their end under a limit, and carries lines between the processes
 * over pipes. The pipes of a StartTogether exist before its children are forked, so each child
 * inherits both ends and first closes those it has no use for. The parent reads the ready lines,
 * then closes its write end of the start pipe, which lets all children go at once, and gathers
 * results until the last writer has closed.
 */
#include "support/children.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace hinoteku::reliability {

pid_t spawn(const std::function<int()>& body) {
  // Text still in the stdio buffers is copied by the fork and would come out twice if the body
  // flushes.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect, and then no signal would follow; a
    // changed parent PID shows it.
    if (getppid() != parent) _exit(99);
    int rc = 98;
    try {
      rc = body();
    } catch (...) {
      // An exception must not unwind into the stack frames copied from the parent, so it becomes
      // status 97.
      rc = 97;
    }
    _exit(rc);
  }
  return pid;
}

ChildEnd waitFor(pid_t pid, std::chrono::milliseconds limit) {
  ChildEnd end;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return end;
    if (std::chrono::steady_clock::now() >= deadline) {
      end.timedOut = true;
      kill(pid, SIGKILL);
      // This blocking wait reaps the killed child; its status normally sets signal beside
      // timedOut.
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status)) {
    end.exited = true;
    end.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
  }
  return end;
}

std::optional<std::string> Pipe::nextLine(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // One read can bring several lines or part of one, so the rest stays in pending_ for the next
    // call or for drain.
    if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{read, POLLIN, 0};
    if (poll(&p, 1, int(left.count())) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(read, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    pending_.append(buf, std::size_t(n));
  }
}
std::vector<std::string> Pipe::drain() {
  // With this process's own write end open, read would never report the end of the pipe.
  closeWrite();
  std::string all = std::move(pending_);
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(read, buf, sizeof buf);
    if (n > 0) {
      all.append(buf, std::size_t(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  std::vector<std::string> lines;
  std::size_t from = 0;
  // A line cut off by a kill has no newline and is not counted.
  for (std::size_t nl; (nl = all.find('\n', from)) != std::string::npos; from = nl + 1) {
    lines.push_back(all.substr(from, nl - from));
  }
  return lines;
}
Pipe::Pipe() {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("no pipe");
  read = fds[0];
  write = fds[1];
}
void Pipe::send(const std::string& line) const {
  const std::string all = line + "\n";
  std::size_t done = 0;
  while (done < all.size()) {
    const ssize_t n = ::write(write, all.data() + done, all.size() - done);
    if (n <= 0) return;
    done += std::size_t(n);
  }
}
pid_t StartTogether::spawn(const std::function<int()>& body) {
  return reliability::spawn([this, &body]() -> int {
    // A write end kept in a child would hold the start pipe open after the parent's close.
    start_.closeWrite();
    ready_.closeRead();
    results_.closeRead();
    return body();
  });
}

bool StartTogether::readyThenWait() {
  ready_.send("ready");
  // The read returns once the parent closes its end: the go for every child.
  char go = 0;
  // Nothing is written to this pipe: the go is a read of 0 bytes, and an error gives false.
  return ::read(start_.read, &go, 1) >= 0;
}

std::optional<std::string> StartTogether::nextReady(std::chrono::milliseconds limit) {
  start_.closeRead();
  ready_.closeWrite();
  return ready_.nextLine(limit);
}

std::vector<std::string> StartTogether::goAndCollect() {
  start_.closeWrite();
  return results_.drain();
}

}  // namespace hinoteku::reliability

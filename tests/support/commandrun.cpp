/*
 * Runs a program in a forked child with a prepared environment and argument list, and gathers its
 * two output streams until both end or the limit passes. In the child, a failed step ends it with
 * a status of its own, which the caller sees as the exit code. The parent reads both pipes in one
 * poll loop, so that neither can fill up and block the program, and then reaps the child.
 */
#include "support/commandrun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>

extern char** environ;

namespace hinoteku::test {

CommandRun runCommand(const std::string& program, const std::vector<std::string>& args,
                      const CommandOptions& options) {
  // Everything the child needs is made before the fork.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : options.environment) {
    if (value.empty()) {
      env.erase(name);
    } else {
      env[name] = value;
    }
  }
  std::vector<std::string> envText;
  for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
  std::vector<char*> envp, argv;
  // These pointers lead into envText, which must be complete by now: another push_back could move
  // its strings.
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argText{program};
  argText.insert(argText.end(), args.begin(), args.end());
  for (std::string& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);

  CommandRun run;
  int out[2], err[2];
  // execve closes these descriptors, while the copies that dup2 makes on 1 and 2 lack the flag and
  // stay open.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return run;
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(99);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    umask(options.umask);
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(51);
    if (options.prepare && !options.prepare()) _exit(50);
    // execve returns only when it failed, so status 52 means that the program could not be
    // started.
    execve(argv[0], argv.data(), envp.data());
    _exit(52);
  }
  // While the parent holds the write ends, its reads would never meet the end of the output.
  close(out[1]);
  close(err[1]);
  const auto deadline = std::chrono::steady_clock::now() + options.limit;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&run.out, &run.err};
  int reading = 2;
  while (reading > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, int(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        into[i]->append(buffer, std::size_t(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips a negative descriptor, so the other stream can be read on alone.
        fds[i].fd = -1;
        --reading;
      }
    }
  }
  for (const pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // After a time-out or a death by signal exitCode keeps its -1.
  if (!run.timedOut && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

}  // namespace hinoteku::test

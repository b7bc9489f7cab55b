// Starts a program and tells, from outside it, when its first complete frame
// reached the X server, and how much memory it held at most.
//
//   hinoteku_firstframe [--title T] [--settle MS] [--timeout MS] [--snapshot F.ppm]
//                       [--output FILE] -- PROGRAM ARGS...
//   hinoteku_firstframe --until-exit [--output FILE] -- PROGRAM ARGS...
//
// It watches the root window for new top-level windows and puts a DAMAGE
// monitor on each as it is created, before it can draw. The first frame is
// the moment the damaged area of a mapped window with the title T first
// covers the whole window: the toolkit has put a full picture into it. The
// X server sends that event as it draws, so the resolution is the event's
// delivery, well under a tenth of a millisecond. The program is then left
// for --settle ms, stopped with SIGTERM, and its peak resident size read
// from wait4().
//
// Prints one line: frame_ms=... map_ms=... first_damage_ms=... maxrss_kb=...
// status=ok|timeout|exited. With --until-exit it times the program to its
// exit instead (for terminal programs).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "damagewatch.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string title;
  int settleMs = 300;
  int timeoutMs = 20000;
  std::string snapshot;
  std::string output = "/dev/null";
  bool untilExit = false;
  std::vector<char*> command;
};

struct Watched {
  xcb_damage_damage_t damage = 0;
  int x = 0, y = 0, width = 0, height = 0;
  bool mapped = false;
  bool titled = false;
  double mapMs = -1;
};

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

[[noreturn]] void usage(const char* self) {
  std::fprintf(stderr,
               "usage: %s [--title T] [--settle MS] [--timeout MS] [--snapshot F.ppm] "
               "[--output FILE] [--until-exit] -- PROGRAM ARGS...\n",
               self);
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(argv[0]);
      return argv[++i];
    };
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "--title")
      o.title = value();
    else if (a == "--settle")
      o.settleMs = std::stoi(value());
    else if (a == "--timeout")
      o.timeoutMs = std::stoi(value());
    else if (a == "--snapshot")
      o.snapshot = value();
    else if (a == "--output")
      o.output = value();
    else if (a == "--until-exit")
      o.untilExit = true;
    else
      usage(argv[0]);
  }
  for (; i < argc; ++i) o.command.push_back(argv[i]);
  if (o.command.empty()) usage(argv[0]);
  o.command.push_back(nullptr);
  return o;
}

pid_t launch(const Options& o) {
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (pid == 0) {
    const int fd = open(o.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    execvp(o.command[0], o.command.data());
    _exit(127);
  }
  return pid;
}

// The window's picture as a PPM, for checking by eye what was counted as the first frame.
void writeSnapshot(xcb_connection_t* c, xcb_window_t w, int width, int height,
                   const std::string& file) {
  auto* r = xcb_get_image_reply(
      c,
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, uint16_t(width), uint16_t(height), ~0u),
      nullptr);
  if (r == nullptr) return;
  const uint8_t* p = xcb_get_image_data(r);
  const int len = xcb_get_image_data_length(r);
  if (len >= width * height * 4) {
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (int i = 0; i < width * height; ++i) {
      const char rgb[3] = {char(p[4 * i + 2]), char(p[4 * i + 1]), char(p[4 * i])};
      out.write(rgb, 3);
    }
  }
  std::free(r);
}

struct Ended {
  int status = 0;
  rusage usage{};
};

Ended stop(pid_t pid, bool alreadyDone, int doneStatus, const rusage& doneUsage) {
  Ended e;
  if (alreadyDone) {
    e.status = doneStatus;
    e.usage = doneUsage;
    return e;
  }
  kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (wait4(pid, &e.status, WNOHANG, &e.usage) == pid) return e;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  wait4(pid, &e.status, 0, &e.usage);
  return e;
}

int untilExit(const Options& o) {
  const auto t0 = Clock::now();
  const pid_t pid = launch(o);
  Ended e;
  wait4(pid, &e.status, 0, &e.usage);
  const double ms = msSince(t0);
  const bool ok = WIFEXITED(e.status) && WEXITSTATUS(e.status) == 0;
  std::printf("exit_ms=%.3f maxrss_kb=%ld status=%s code=%d\n", ms, e.usage.ru_maxrss,
              ok ? "ok" : "failed", WIFEXITED(e.status) ? WEXITSTATUS(e.status) : -1);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  if (o.untilExit) return untilExit(o);

  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "cannot connect to the X server (DISPLAY)\n");
    return 1;
  }
  fcntl(xcb_get_file_descriptor(c), F_SETFD, FD_CLOEXEC);
  int damageEvent = 0;
  try {
    // In place before the program starts.
    damageEvent = hinoteku::bench::watchNewWindows(c, screenNumber).damageEvent;
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }

  const auto t0 = Clock::now();
  const pid_t pid = launch(o);

  std::map<xcb_window_t, Watched> windows;
  double frameMs = -1, firstDamageMs = -1, mapMs = -1;
  bool exited = false;
  int exitStatus = 0;
  rusage exitUsage{};

  while (frameMs < 0 && !exited && msSince(t0) < o.timeoutMs) {
    xcb_generic_event_t* ev = xcb_poll_for_event(c);
    if (ev == nullptr) {
      if (xcb_connection_has_error(c)) break;
      if (wait4(pid, &exitStatus, WNOHANG, &exitUsage) == pid) {
        exited = true;
        break;
      }
      pollfd pfd{xcb_get_file_descriptor(c), POLLIN, 0};
      poll(&pfd, 1, 5);
      continue;
    }
    const int type = ev->response_type & 0x7f;
    if (Watched* w = hinoteku::bench::followWindows(c, windows, ev,
                                                    XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX)) {
      const xcb_window_t id = reinterpret_cast<xcb_map_notify_event_t*>(ev)->window;
      w->mapMs = msSince(t0);
      w->titled = o.title.empty() || hinoteku::bench::windowTitle(c, id) == o.title;
      if (w->titled && mapMs < 0) mapMs = w->mapMs;
    } else if (type == damageEvent) {
      auto* e = reinterpret_cast<xcb_damage_notify_event_t*>(ev);
      if (auto f = windows.find(e->drawable); f != windows.end()) {
        const Watched& w = f->second;
        if (w.mapped && w.titled) {
          if (firstDamageMs < 0) firstDamageMs = msSince(t0);
          const bool whole = e->area.x <= 0 && e->area.y <= 0 &&
                             e->area.x + e->area.width >= e->geometry.width &&
                             e->area.y + e->area.height >= e->geometry.height;
          if (whole) {
            frameMs = msSince(t0);
            if (!o.snapshot.empty()) {
              kill(pid, SIGSTOP);
              writeSnapshot(c, e->drawable, e->geometry.width, e->geometry.height, o.snapshot);
              kill(pid, SIGCONT);
            }
          }
        }
      }
    }
    std::free(ev);
  }

  if (frameMs >= 0 && o.settleMs > 0) {
    // The program goes on drawing and settling; its peak size includes that.
    const auto until = Clock::now() + std::chrono::milliseconds(o.settleMs);
    while (Clock::now() < until) {
      if (wait4(pid, &exitStatus, WNOHANG, &exitUsage) == pid) {
        exited = true;
        break;
      }
      if (xcb_generic_event_t* ev = xcb_poll_for_event(c))
        std::free(ev);
      else
        usleep(2000);
    }
  }
  const Ended end = stop(pid, exited, exitStatus, exitUsage);
  xcb_disconnect(c);

  const char* status = frameMs >= 0 ? "ok" : exited ? "exited" : "timeout";
  std::printf(
      "frame_ms=%.3f map_ms=%.3f first_damage_ms=%.3f maxrss_kb=%ld status=%s "
      "start_ns=%lld\n",
      frameMs, mapMs, firstDamageMs, end.usage.ru_maxrss, status,
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(t0.time_since_epoch()).count()));
  return frameMs >= 0 ? 0 : 1;
}

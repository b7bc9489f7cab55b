// Times what a person waits for after a click, through the real X server:
// from the moment the X server is handed the click (XTest) to the frame the
// program puts on the screen in answer, seen by DAMAGE monitors on its
// windows. The floor window's button click is timed in the same rounds, so
// every action can be read as a ratio to the least a Qt window can do.
//
//   hinoteku_onscreen [--rounds N | --session | --repeat ACTION N] [--output FILE]
//                     [--quiet MS] [--timeout MS] --floor FLOOR_PROGRAM -- PROGRAM ARGS...
//
// Both programs are started by this one. The main window is expected at the
// layout of the program's own design (twips, 15 to a pixel) and a fresh
// configuration, so that it opens at 0, 0 with its design size.
//
// Each round: the floor's button; >> (month move); a day of the new right
// month that was never clicked (first visit); the same day again (revisit);
// a double-click on the list, to the editor's first frame; in the editor,
// 更 新, the end year one year on and 登 録, to the main window's last repaint
// (a 366-day entry saved); 設定, to its window's first frame, closed again by
// 登録. The first round also opens 設定's colour chooser for 文字色１ (to its
// first frame, closed by Escape), and gives the process's first opens of the
// editor, 設定 and the chooser apart as editor_first, settings_first and
// chooser_first. Before the rounds the months go back one per round, so that
// every month shown holds entries.
//
// With --session it runs a scripted session of use instead and reports the
// peak memory of both programs: the editor opened and closed five times,
// 設定 with its colour chooser, 24 month moves and 50 day clicks; the floor's
// button is clicked as many times as the program's controls. It prints
// "phase NAME KB", the program's peak so far, after each part of the session
// (read from /proc, so only where its entry can be read).
//
// With --repeat it does one action N times, for a profiler run around the
// program (the PROGRAM may be "valgrind --tool=callgrind ... hinoteku"):
// month_move, day_first, day_again, editor_open, settings_open, chooser_open
// (設定 opened untimed, then its colour chooser timed) or save_366; the
// floor's button is clicked before each.
// --before CMD and --after CMD run a shell command just before the first and
// after the last action, with the program's process id in $PID (for example
// "callgrind_control -z $PID" and "callgrind_control -d $PID").
//
// Prints "sample ACTION MS" lines, one per timed action, then
// "maxrss PROGRAM_KB FLOOR_KB". --failure-shot FILE saves the screen (ImageMagick's
// import) when a step fails, before the programs are stopped.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "damagewatch.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono;

constexpr const char* kMainTitle = "Hinoteku Ver1.00";
constexpr const char* kEditorTitle = "新規／更新";
constexpr const char* kSettingsTitle = "設定";
constexpr const char* kFloorTitle = "floor";
// The answer to a click is complete when the window has drawn nothing more
// for this long (--quiet; longer under a profiler).
milliseconds kQuiet{150};
milliseconds kTimeout{10000};

double msBetween(Clock::time_point a, Clock::time_point b) {
  return duration<double, std::milli>(b - a).count();
}

// Twips to pixels, rounded as the program rounds them.
int px(int twips) { return (2 * twips + 15) / 30; }

struct Window {
  xcb_damage_damage_t damage = 0;
  int x = 0, y = 0, width = 0, height = 0;
  bool mapped = false;
  std::string title;
  // The bounding box damaged since it was mapped, to tell its first whole frame.
  int dx0 = 1 << 30, dy0 = 1 << 30, dx1 = -1, dy1 = -1;
  bool whole = false;
  Clock::time_point wholeAt{};
  Clock::time_point lastDamage{};
  bool destroyed = false;
};

struct Child {
  pid_t pid = -1;
  rusage usage{};
  bool done = false;
};

class Driver {
 public:
  Driver() {
    int screen = 0;
    c_ = xcb_connect(nullptr, &screen);
    if (xcb_connection_has_error(c_)) throw std::runtime_error("cannot connect to the X server");
    fcntl(xcb_get_file_descriptor(c_), F_SETFD, FD_CLOEXEC);
    const auto* test = xcb_get_extension_data(c_, &xcb_test_id);
    if (test == nullptr || !test->present) throw std::runtime_error("no XTEST extension");
    const hinoteku::bench::DamageWatch watch = hinoteku::bench::watchNewWindows(c_, screen);
    root_ = watch.root;
    damageEvent_ = watch.damageEvent;
  }
  ~Driver() { xcb_disconnect(c_); }

  Child launch(const std::vector<std::string>& argv, const std::string& output) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
      const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
      }
      execvp(args[0], args.data());
      _exit(127);
    }
    return child;
  }

  void stop(Child& child) {
    if (child.done) return;
    kill(child.pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 300; ++i) {
      if (wait4(child.pid, &status, WNOHANG, &child.usage) == child.pid) {
        child.done = true;
        return;
      }
      usleep(10000);
    }
    kill(child.pid, SIGKILL);
    wait4(child.pid, &status, 0, &child.usage);
    child.done = true;
  }

  // Waits for the first whole frame of a window with this title mapped after
  // `since`, and gives the window and the time of that frame.
  std::pair<xcb_window_t, Clock::time_point> firstFrame(const std::string& title,
                                                        Clock::time_point since) {
    const auto until = Clock::now() + kTimeout;
    for (;;) {
      for (auto& [id, w] : windows_) {
        if (w.mapped && !w.destroyed && w.whole && w.wholeAt >= since &&
            (title.empty() || w.title == title) && seen_.count(id) == 0) {
          seen_.insert({id, true});
          return {id, w.wholeAt};
        }
      }
      if (Clock::now() > until) throw std::runtime_error("no frame of window " + title);
      pump(milliseconds(20));
    }
  }

  // The time of the last damage to the window after `since`, once it has
  // been quiet for kQuiet; nothing if it was never damaged.
  std::optional<Clock::time_point> lastDamage(xcb_window_t id, Clock::time_point since) {
    const auto until = Clock::now() + kTimeout;
    for (;;) {
      pump(milliseconds(10));
      const Window& w = windows_[id];
      const auto now = Clock::now();
      if (w.lastDamage >= since && now - w.lastDamage >= kQuiet) return w.lastDamage;
      if (w.lastDamage < since && now - since >= kQuiet * 3) return std::nullopt;
      if (now > until) return std::nullopt;
    }
  }

  // Lets the windows draw whatever is pending, until quiet.
  void quiet() {
    for (;;) {
      pump(milliseconds(10));
      Clock::time_point last{};
      for (auto& [id, w] : windows_)
        if (w.lastDamage > last) last = w.lastDamage;
      if (Clock::now() - last >= kQuiet) return;
    }
  }

  void waitGone(xcb_window_t id) {
    const auto until = Clock::now() + kTimeout;
    while (!windows_[id].destroyed && windows_[id].mapped) {
      if (Clock::now() > until) throw std::runtime_error("a window did not close");
      pump(milliseconds(20));
    }
  }

  const Window& window(xcb_window_t id) { return windows_[id]; }

  void moveTo(int x, int y) {
    xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, int16_t(x), int16_t(y),
                        0);
    sync();
  }

  // Presses and releases the left button at a point of a window; gives the
  // moment the press (or, with atRelease, the release) was handed over.
  Clock::time_point click(xcb_window_t id, int x, int y, bool atRelease = false) {
    const Window& w = windows_[id];
    moveTo(w.x + x, w.y + y);
    const auto pressed = send(XCB_BUTTON_PRESS, 1);
    const auto released = send(XCB_BUTTON_RELEASE, 1);
    return atRelease ? released : pressed;
  }

  // Two clicks within the double-click interval; the second press opens.
  Clock::time_point doubleClick(xcb_window_t id, int x, int y) {
    click(id, x, y);
    return click(id, x, y);
  }

  Clock::time_point key(uint32_t keysym) {
    const uint8_t code = keycode(keysym);
    const auto t = send(XCB_KEY_PRESS, code);
    send(XCB_KEY_RELEASE, code);
    return t;
  }

 private:
  Clock::time_point send(uint8_t type, uint8_t detail) {
    xcb_test_fake_input(c_, type, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c_);
    const auto t = Clock::now();
    sync();
    return t;
  }

  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  uint8_t keycode(uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(c_);
    const int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
    auto* r = xcb_get_keyboard_mapping_reply(
        c_, xcb_get_keyboard_mapping(c_, uint8_t(first), uint8_t(count)), nullptr);
    if (r == nullptr) throw std::runtime_error("no keyboard mapping");
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
    const int per = r->keysyms_per_keycode;
    uint8_t found = 0;
    for (int k = 0; k < count && found == 0; ++k)
      for (int j = 0; j < per; ++j)
        if (syms[k * per + j] == keysym) {
          found = uint8_t(first + k);
          break;
        }
    std::free(r);
    if (found == 0) throw std::runtime_error("no keycode for a key");
    return found;
  }

  std::string title(xcb_window_t w) { return hinoteku::bench::windowTitle(c_, w); }

  // Handles the events that arrive within `wait`.
  void pump(milliseconds wait) {
    const auto until = Clock::now() + wait;
    for (;;) {
      xcb_generic_event_t* ev = xcb_poll_for_event(c_);
      if (ev == nullptr) {
        if (xcb_connection_has_error(c_)) throw std::runtime_error("X connection lost");
        const auto left = duration_cast<milliseconds>(until - Clock::now()).count();
        if (left <= 0) return;
        pollfd pfd{xcb_get_file_descriptor(c_), POLLIN, 0};
        poll(&pfd, 1, int(left));
        continue;
      }
      handle(ev, Clock::now());
      std::free(ev);
    }
  }

  void handle(xcb_generic_event_t* ev, Clock::time_point at) {
    // Every damaged rectangle is reported, so that each repaint is seen.
    if (Window* w = hinoteku::bench::followWindows(c_, windows_, ev,
                                                   XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES)) {
      w->title = title(reinterpret_cast<xcb_map_notify_event_t*>(ev)->window);
      return;
    }
    const int type = ev->response_type & 0x7f;
    if (type == XCB_UNMAP_NOTIFY) {
      auto* e = reinterpret_cast<xcb_unmap_notify_event_t*>(ev);
      if (auto f = windows_.find(e->window); f != windows_.end()) f->second.mapped = false;
    } else if (type == XCB_DESTROY_NOTIFY) {
      auto* e = reinterpret_cast<xcb_destroy_notify_event_t*>(ev);
      if (auto f = windows_.find(e->window); f != windows_.end()) f->second.destroyed = true;
    } else if (type == damageEvent_) {
      auto* e = reinterpret_cast<xcb_damage_notify_event_t*>(ev);
      auto f = windows_.find(e->drawable);
      if (f == windows_.end() || !f->second.mapped) return;
      Window& w = f->second;
      w.lastDamage = at;
      w.dx0 = std::min<int>(w.dx0, e->area.x);
      w.dy0 = std::min<int>(w.dy0, e->area.y);
      w.dx1 = std::max<int>(w.dx1, e->area.x + e->area.width);
      w.dy1 = std::max<int>(w.dy1, e->area.y + e->area.height);
      if (!w.whole && w.dx0 <= 0 && w.dy0 <= 0 && w.dx1 >= e->geometry.width &&
          w.dy1 >= e->geometry.height) {
        w.whole = true;
        w.wholeAt = at;
      }
    }
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  int damageEvent_ = 0;
  std::map<xcb_window_t, Window> windows_;
  std::map<xcb_window_t, bool> seen_;
};

constexpr uint32_t kDown = 0xff54, kHome = 0xff50, kReturn = 0xff0d, kEscape = 0xff1b;

// Controls of the program's windows, in twips: the centre of each.
struct Spot {
  int x, y;
};
Spot centre(int x, int y, int w, int h) { return {px(x + w / 2), px(y + h / 2)}; }

const Spot kNext = centre(5640, 720, 615, 375);          // Form1.Command1, >>
const Spot kPrevious = centre(5640, 1680, 615, 375);     // Form1.Command2, <<
const Spot kSettings = centre(5640, 120, 615, 375);      // Form1.Command3, 設定
const Spot kEditorSave = centre(4200, 3480, 975, 375);   // Form2.Command1 / Command4
const Spot kEditorClose = centre(5280, 3480, 975, 375);  // Form2.Command3, 閉じる
const Spot kEndYear = centre(1710, 600, 855, 345);       // Form2.Combo1(3)
const Spot kStartMinute = centre(3870, 120, 615, 345);   // Form2.Combo2(1)
const Spot kEndMinute = centre(5430, 600, 615, 345);     // Form2.Combo2(3)
const Spot kColour1 = centre(3120, 360, 975, 375);       // Form3.Command1, 文字色１
const Spot kSettingsStore = centre(5520, 1560, 735, 495);  // Form3.Command5, 登録
// The floor's button, where the main window has >>.
const Spot kFloorButton = kNext;

// A day cell of the right panel (Label1(42 + i)), for day d of a month whose
// first day falls on weekday w (0 = Sunday).
Spot rightDay(year_month ym, unsigned d) {
  const unsigned w = weekday(sys_days(ym / 1)).c_encoding();
  const int i = int(w + d - 1);
  return centre(2970 + 360 * (i % 7), 600 + 240 * (i / 7), 320, 230);
}

// A point of the list one row above its last line: after a day click the list
// shows its trailing empty row at the bottom, so this is a filled row.
Spot listRow() { return {px(120 + 6135 / 2), px(2160 + 885) - 24}; }
// The first data row under the header, which an empty list has too.
Spot listTop() { return {px(120 + 6135 / 2), px(2160) + 25}; }

struct Options {
  int rounds = 10;
  bool session = false;
  std::string repeat;
  int repeatCount = 0;
  std::string before, after;
  std::string output = "/dev/null";
  std::string failureShot;
  std::string floor;
  std::vector<std::string> program;
};

Options parse(int argc, char** argv) {
  Options o;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error("missing value of " + a);
      return argv[++i];
    };
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "--rounds")
      o.rounds = std::stoi(value());
    else if (a == "--session")
      o.session = true;
    else if (a == "--repeat") {
      o.repeat = value();
      o.repeatCount = std::stoi(value());
    } else if (a == "--before")
      o.before = value();
    else if (a == "--after")
      o.after = value();
    else if (a == "--quiet")
      kQuiet = milliseconds(std::stoi(value()));
    else if (a == "--timeout")
      kTimeout = milliseconds(std::stoi(value()));
    else if (a == "--output")
      o.output = value();
    else if (a == "--floor")
      o.floor = value();
    else if (a == "--failure-shot")
      o.failureShot = value();
    else
      throw std::runtime_error("unknown option " + a);
  }
  for (; i < argc; ++i) o.program.emplace_back(argv[i]);
  if (o.program.empty() || o.floor.empty())
    throw std::runtime_error(
        "usage: hinoteku_onscreen [--rounds N] [--session] [--output FILE] --floor FLOOR -- "
        "PROGRAM ARGS...");
  return o;
}

// A process's peak resident memory so far (VmHWM), in kB; 0 when unknown.
long peakKb(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (f == nullptr) return 0;
  long kb = 0;
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
  std::fclose(f);
  return kb;
}

// What the program's main thread has done so far: its time on a core and its
// time waiting for one (schedstat, ns), and the process's minor page faults.
struct Work {
  long long runNs = 0, waitNs = 0;
  long faults = 0;
};

Work workOf(pid_t pid) {
  Work w;
  const std::string dir = "/proc/" + std::to_string(pid);
  if (FILE* f = std::fopen((dir + "/task/" + std::to_string(pid) + "/schedstat").c_str(), "r")) {
    if (std::fscanf(f, "%lld %lld", &w.runNs, &w.waitNs) != 2) w = {};
    std::fclose(f);
  }
  if (FILE* f = std::fopen((dir + "/stat").c_str(), "r")) {
    char line[1024];
    if (std::fgets(line, sizeof line, f) != nullptr) {
      // The fields after the command's closing parenthesis: state is the 3rd, minflt the 10th.
      if (const char* p = std::strrchr(line, ')')) {
        char state = 0;
        long skip = 0;
        std::sscanf(p + 1, " %c %ld %ld %ld %ld %ld %ld %ld", &state, &skip, &skip, &skip, &skip,
                    &skip, &skip, &w.faults);
      }
    }
    std::fclose(f);
  }
  return w;
}

// The main window's first frame.
Clock::time_point mainFrameAt;

// "work ACTION RUN_MS WAIT_MS FAULTS AFTER_MS": what the program did between
// two readings, and how long after the main window's first frame it ended.
void work(const char* action, const Work& a, const Work& b) {
  std::printf("work %s %.3f %.3f %ld %.0f\n", action, double(b.runNs - a.runNs) / 1e6,
              double(b.waitNs - a.waitNs) / 1e6, b.faults - a.faults,
              msBetween(mainFrameAt, Clock::now()));
  std::fflush(stdout);
}

void sample(const char* action, double ms) {
  std::printf("sample %s %.3f\n", action, ms);
  std::fflush(stdout);
}

// The children, stopped whatever happens.
std::vector<pid_t> children;

int run(const Options& o) {
  Driver x;
  const auto t0 = Clock::now();
  Child floor = x.launch({o.floor}, o.output);
  children.push_back(floor.pid);
  const xcb_window_t floorWin = x.firstFrame(kFloorTitle, t0).first;
  Child program = x.launch(o.program, o.output);
  children.push_back(program.pid);
  const auto mainFrame = x.firstFrame(kMainTitle, t0);
  const xcb_window_t main = mainFrame.first;
  mainFrameAt = mainFrame.second;
  x.quiet();

  // The months the panels show: the program starts on today's.
  const auto today = year_month_day(std::chrono::floor<days>(system_clock::now()));
  year_month left = today.year() / today.month();

  auto floorClick = [&] {
    const auto t = x.click(floorWin, kFloorButton.x, kFloorButton.y, true);
    if (auto d = x.lastDamage(floorWin, t)) return msBetween(t, *d);
    throw std::runtime_error("the floor did not repaint");
  };
  auto mainAction = [&](const std::function<Clock::time_point()>& act) {
    const auto t = act();
    if (auto d = x.lastDamage(main, t)) return msBetween(t, *d);
    throw std::runtime_error("the main window did not repaint");
  };
  auto nextMonth = [&] {
    const double ms = mainAction([&] { return x.click(main, kNext.x, kNext.y, true); });
    left += months{1};
    return ms;
  };
  auto dayClick = [&](unsigned d) {
    const Spot s = rightDay(left + months{1}, d);
    return mainAction([&] { return x.click(main, s.x, s.y); });
  };
  auto openEditor = [&](Spot s) {
    const auto t = x.doubleClick(main, s.x, s.y);
    const auto [win, at] = x.firstFrame(kEditorTitle, t);
    return std::pair{win, msBetween(t, at)};
  };
  auto closeWindow = [&](xcb_window_t win, Spot s) {
    x.click(win, s.x, s.y, true);
    x.waitGone(win);
    x.quiet();
  };
  auto openSettings = [&] {
    const auto t = x.click(main, kSettings.x, kSettings.y, true);
    const auto [win, at] = x.firstFrame(kSettingsTitle, t);
    return std::pair{win, msBetween(t, at)};
  };

  // In the editor, open on a listed entry: a 366-day entry saved from it.
  auto save366 = [&](xcb_window_t editor) {
    // An entry shown locked: 更 新 unlocks it; its end a year on makes it 366 days.
    x.click(editor, kEditorSave.x, kEditorSave.y, true);
    x.quiet();
    // The lists offer whole and half hours only; a stored quarter hour
    // shows no minute, so both minutes are chosen anew: 00, which is right
    // even with an end at 24.
    for (const auto& [s, key] : {std::pair{kEndYear, kDown}, std::pair{kStartMinute, kHome},
                                std::pair{kEndMinute, kHome}}) {
      // The keys go to the list's popup once it is drawn, and the next list
      // is pressed once it has gone: on a loaded machine the popup can take
      // longer than the quiet time to come.
      const auto t = x.click(editor, s.x, s.y, true);
      const xcb_window_t popup = x.firstFrame("", t).first;
      x.quiet();
      x.key(key);
      x.key(kReturn);
      x.waitGone(popup);
      x.quiet();
    }
    return mainAction([&] { return x.click(editor, kEditorSave.x, kEditorSave.y, true); });
  };

  if (!o.repeat.empty()) {
    for (int i = 0; i < 12; ++i) {
      x.click(main, kPrevious.x, kPrevious.y, true);
      left -= months{1};
      x.quiet();
    }
    const std::string& a = o.repeat;
    auto hook = [&](const std::string& cmd) {
      if (cmd.empty()) return;
      setenv("PID", std::to_string(program.pid).c_str(), 1);
      if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
    };
    hook(o.before);
    for (int i = 0; i < o.repeatCount; ++i) {
      // The floor's click beside each action, for the ratio.
      sample("floor", floorClick());
      x.quiet();
      if (a == "month_move") {
        sample("month_move", nextMonth());
      } else if (a == "day_first" || a == "day_again") {
        // Every day of a month once, then on to the next month (untimed).
        const unsigned d = unsigned(1 + i % 28);
        if (i > 0 && d == 1) nextMonth();
        x.quiet();
        if (a == "day_again") dayClick(d);
        x.quiet();
        sample(a.c_str(), dayClick(d));
      } else if (a == "editor_open") {
        const Work before = workOf(program.pid);
        auto [editor, ms] = openEditor(listRow());
        work("editor_open", before, workOf(program.pid));
        sample("editor_open", ms);
        x.quiet();
        closeWindow(editor, kEditorClose);
      } else if (a == "settings_open") {
        const Work before = workOf(program.pid);
        auto [settings, ms] = openSettings();
        work("settings_open", before, workOf(program.pid));
        sample("settings_open", ms);
        x.quiet();
        closeWindow(settings, kSettingsStore);
      } else if (a == "chooser_open") {
        // 設定 opened untimed, then its colour chooser of 文字色１ to its first frame.
        auto [settings, settingsMs] = openSettings();
        x.quiet();
        const auto t = x.click(settings, kColour1.x, kColour1.y, true);
        const auto [chooser, at] = x.firstFrame("", t);
        sample("chooser_open", msBetween(t, at));
        x.quiet();
        const Window& cw = x.window(chooser);
        x.moveTo(cw.x + cw.width / 2, cw.y + cw.height / 2);
        x.key(kEscape);
        x.waitGone(chooser);
        x.quiet();
        closeWindow(settings, kSettingsStore);
      } else if (a == "save_366") {
        auto [editor, ms] = openEditor(listRow());
        x.quiet();
        sample("save_366", save366(editor));
        x.waitGone(editor);
      } else {
        throw std::runtime_error("unknown action " + a);
      }
      x.quiet();
    }
    hook(o.after);
  } else if (o.session) {
    // The program's peak so far, after each part of the session.
    auto phase = [&](const char* name) {
      std::printf("phase %s %ld\n", name, peakKb(program.pid));
      std::fflush(stdout);
    };
    phase("start");
    for (int i = 0; i < 5; ++i) {
      x.quiet();
      const auto [editor, ms] = openEditor(listTop());
      x.quiet();
      closeWindow(editor, kEditorClose);
    }
    phase("editor");
    {
      const auto [settings, ms] = openSettings();
      x.quiet();
      const Window& w = x.window(settings);
      const auto t = x.click(settings, kColour1.x, kColour1.y, true);
      const auto [chooser, at] = x.firstFrame("", t);
      x.quiet();
      const Window& cw = x.window(chooser);
      x.moveTo(cw.x + cw.width / 2, cw.y + cw.height / 2);
      x.key(kEscape);
      x.waitGone(chooser);
      x.quiet();
      (void)w;
      closeWindow(settings, kSettingsStore);
    }
    phase("settings");
    for (int i = 0; i < 24; ++i) {
      nextMonth();
      x.quiet();
    }
    phase("months");
    for (int i = 0; i < 50; ++i) {
      dayClick(unsigned(1 + i % 28));
      x.quiet();
    }
    phase("days");
    for (int i = 0; i < 5 + 3 + 24 + 50; ++i) floorClick();
    x.quiet();
  } else {
    // Back one month per round, so that the rounds' months hold entries.
    for (int i = 0; i < o.rounds; ++i) {
      x.click(main, kPrevious.x, kPrevious.y, true);
      left -= months{1};
      x.quiet();
    }
    for (int r = 0; r < o.rounds; ++r) {
      sample("floor", floorClick());
      sample("month_move", nextMonth());
      const unsigned d = unsigned(5 + r % 20);
      sample("day_first", dayClick(d));
      sample("day_again", dayClick(d));
      sample("floor", floorClick());
      const Work editorBefore = workOf(program.pid);
      auto [editor, openMs] = openEditor(listRow());
      work("editor_open", editorBefore, workOf(program.pid));
      sample("editor_open", openMs);
      // The process's first open of each window, apart: what a person meets
      // once a start.
      if (r == 0) sample("editor_first", openMs);
      x.quiet();
      sample("save_366", save366(editor));
      x.waitGone(editor);
      x.quiet();
      sample("floor", floorClick());
      const Work settingsBefore = workOf(program.pid);
      auto [settings, settingsMs] = openSettings();
      work("settings_open", settingsBefore, workOf(program.pid));
      sample("settings_open", settingsMs);
      x.quiet();
      if (r == 0) {
        sample("settings_first", settingsMs);
        // The colour chooser of 文字色１, to its first frame, closed by Escape.
        const Work chooserBefore = workOf(program.pid);
        const auto t = x.click(settings, kColour1.x, kColour1.y, true);
        const auto [chooser, at] = x.firstFrame("", t);
        work("chooser_first", chooserBefore, workOf(program.pid));
        sample("chooser_first", msBetween(t, at));
        x.quiet();
        const Window& cw = x.window(chooser);
        x.moveTo(cw.x + cw.width / 2, cw.y + cw.height / 2);
        x.key(kEscape);
        x.waitGone(chooser);
        x.quiet();
      }
      closeWindow(settings, kSettingsStore);
    }
  }
  x.stop(program);
  x.stop(floor);
  children.clear();
  std::printf("maxrss %ld %ld\n", program.usage.ru_maxrss, floor.usage.ru_maxrss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  try {
    o = parse(argc, argv);
    return run(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hinoteku_onscreen: %s\n", e.what());
    // The screen as the failure left it, before the programs are stopped.
    if (!o.failureShot.empty()) {
      const std::string cmd = "import -window root '" + o.failureShot + "'";
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "hinoteku_onscreen: no screenshot\n");
    }
    for (const pid_t pid : children) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    return 1;
  }
}

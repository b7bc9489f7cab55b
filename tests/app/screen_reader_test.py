#!/usr/bin/python3
"""The real program as a blind person uses it: keys in, what the Orca screen reader says out.

    screen_reader_test.py PROGRAM            runs the steps and checks what Orca says
    screen_reader_test.py --record PROGRAM   prints what Orca says at each step, checks nothing

Everything runs on its own: an X server (Xvfb), a session bus, the
accessibility bus with its registry, speech-dispatcher with espeak-ng, and
Orca with a fresh home and settings. Keys come from xdotool; what Orca says
is read from its speech log (run_orca.py writes it line by line). Each step
waits, however long the machine takes, until Orca has said the expected
words, and fails with what Orca did say after a generous timeout.

The program's clock is set to a fixed day with faketime, so that the days
spoken are always the same. Exits 77 (skipped) when a tool is missing.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import xsession
from xsession import fail, windows, xdotool

SKIP = 77
TIMEOUT = 60.0
# The program's today: a Friday, a week before New Year's Day.
TODAY = "2026-12-25 09:00:00"
MAIN_TITLE = r"^Hinoteku Ver1\.00$"
EDITOR_TITLE = r"^新規／更新$"
HERE = os.path.dirname(os.path.abspath(__file__))
FAKETIME = ["/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
            "/usr/lib/faketime/libfaketime.so.1"]

# Two entries: one on today, one on New Year's Day.
ENTRIES = """BEGIN:VCALENDAR
VERSION:2.0
PRODID:-//Hinoteku test//JA
BEGIN:VEVENT
UID:dentist@test
DTSTAMP:20261201T000000Z
DTSTART:20261225T100000
DTEND:20261225T110000
SUMMARY:歯医者
END:VEVENT
BEGIN:VEVENT
UID:shrine@test
DTSTAMP:20261201T000000Z
DTSTART:20270101T090000
DTEND:20270101T100000
SUMMARY:初詣
END:VEVENT
END:VCALENDAR
"""

# What a person does and what Orca must say: (what is done, words Orca says
# afterwards). What is done is a list of xdotool key names, ("type", TEXT) and
# ("focus", TITLE): the window with that title, once it shows, gets the
# keyboard, as a window manager gives it to a window that opens or that a
# message box closed over.
# The words are looked for in order in what Orca says after the step, each
# maybe with other words between.
STEPS = [
    ([], ["Hinoteku Ver1.00", "2026年12月25日 金曜日 予定あり 今日"]),
    # The calendar: each move says the day reached.
    (["Down"], ["2027年1月1日 金曜日 祝日 元日 予定あり"]),
    (["Right"], ["2027年1月2日 土曜日"]),
    (["Left"], ["2027年1月1日 金曜日 祝日 元日 予定あり"]),
    (["Up"], ["2026年12月25日 金曜日 予定あり 今日"]),
    (["Page_Down"], ["2027年1月と2027年2月", "2027年1月25日 月曜日"]),
    (["Page_Up"], ["2026年12月と2027年1月", "2026年12月25日 金曜日 予定あり 今日"]),
    (["Right"], ["2026年12月26日 土曜日"]),
    (["Home"], ["2026年12月と2027年1月", "2026年12月25日 金曜日 予定あり 今日"]),
    # The list: its current row, the empty row by what Enter on it makes.
    (["Tab"], ["予定内容 【2026年12月25日】", "新しい予定"]),
    (["Up"], ["10:00～11:00", "歯医者"]),
    (["Down"], ["新しい予定"]),
    # The buttons: Enter presses them, and they say the months they bring in.
    (["Tab"], ["設定"]),
    (["Tab"], ["次の月"]),
    (["Return"], ["2027年1月と2027年2月"]),
    (["Tab"], ["今月"]),
    (["Return"], ["2026年12月と2027年1月"]),
    (["Tab"], ["前の月"]),
    (["Return"], ["2026年11月と2026年12月"]),
    (["shift+Tab", "shift+Tab"], ["次の月"]),
    (["Return"], ["2026年12月と2027年1月"]),
    # Round to the calendar, which says the listed day as the keyboard comes in.
    (["Tab", "Tab", "Tab"], ["2026年12月25日 金曜日 予定あり 今日"]),
    # The menu, opened by Shift+F10 on its first item that can be chosen:
    # nothing is there to undo or redo yet.
    (["shift+F10"], ["検索…"]),
    (["Down"], ["同期…"]),
    (["Down"], ["同期の設定…"]),
    (["Down"], ["iCalendar 形式で書き出す(E)"]),
    (["Down"], ["iCalendar ファイルを読み込む(I)"]),
    (["Escape"], []),
    # The empty row opens a new entry; the editor's title is said as it opens.
    # Its lists say their labels and values, and the new value as it changes.
    (["Tab", "Return", ("focus", EDITOR_TITLE)], ["新規／更新", "開始 時"]),
    (["Down"], ["開始 時 00"]),
    (["shift+Tab"], ["開始 日 25"]),
    (["Down"], ["開始 日 26"]),
    (["Escape", ("focus", MAIN_TITLE)], ["Hinoteku Ver1.00"]),
    # A stored entry opens locked on 更 新, which says the entry.
    (["Up"], ["10:00～11:00", "歯医者"]),
    (["Return", ("focus", EDITOR_TITLE)], ["新規／更新", "更 新", "2026年12月25日 10:00～11:00 歯医者"]),
    # Its locked fields are read by Tab, each with its value, as read-only;
    # the text is read whole. Of the colours Tab reaches the chosen one.
    (["shift+Tab", "shift+Tab", "shift+Tab"], ["予定内容", "read only", "歯医者"]),
    (["shift+Tab"], ["文字色１", "読み取り専用"]),
    (["shift+Tab"], ["終了 分 00", "読み取り専用"]),
    (["Down"], []),
    (["Tab", "Tab", "Tab", "Tab", "Tab"], ["更 新"]),
    (["Return"], ["開始 時 10"]),
    (["shift+Tab"], ["開始 日 25"]),
    (["Escape", ("focus", MAIN_TITLE)], ["Hinoteku Ver1.00"]),
    # Delete in the list asks; No keeps the entry, whose row is said again.
    (["Delete"], ["メッセージ", "データを削除します。よろしいですか。", "はい(Y)"]),
    (["Escape", ("focus", MAIN_TITLE)], ["10:00～11:00", "歯医者"]),
    # With the entry open for a change, Yes deletes it from the list.
    (["Return", ("focus", EDITOR_TITLE)], ["新規／更新", "更 新"]),
    (["Return"], ["開始 時 10"]),
    (["Tab"] * 8, ["予定内容", "歯医者"]),
    ([("focus", MAIN_TITLE)], ["10:00～11:00", "歯医者"]),
    (["Delete"], ["データを削除します。よろしいですか。"]),
    (["Return", ("focus", MAIN_TITLE)], ["新しい予定"]),
    # The editor can no longer save it; after the message its text is read whole.
    ([("focus", EDITOR_TITLE)], ["予定内容", "歯医者"]),
    (["Return"], ["この予定はほかで削除されたため、保存できませんでした。"]),
    (["Return", ("focus", EDITOR_TITLE)], ["予定内容", "歯医者"]),
    # Undo brings the entry back.
    (["Escape", ("focus", MAIN_TITLE)], ["Hinoteku Ver1.00"]),
    (["ctrl+z"], []),
    (["Up"], ["10:00～11:00", "歯医者"]),
]


def wait_until(what, check, seen=None, timeout=TIMEOUT):
    return xsession.wait_until(what, check, seen, timeout)


class Speech:
    """What Orca says, read from its speech log as it grows."""

    def __init__(self, path):
        self.path = path
        self.mark = 0

    def lines(self):
        try:
            with open(self.path, encoding="utf-8", errors="replace") as log:
                text = log.read()
        except FileNotFoundError:
            return []
        # The last line may be half written.
        return [line for line in text.split("\n")[:-1]]

    def utterances(self, since=0):
        said = []
        for line in self.lines()[since:]:
            if line.startswith("SPEECH OUTPUT: '"):
                # A key's echo is followed by its voice: 'tab ' {'established': ...}.
                text = line[len("SPEECH OUTPUT: '"):]
                said.append(text.split("' {", 1)[0].rsplit("'", 1)[0])
        return said

    def since_mark(self):
        return self.utterances(self.mark)

    def set_mark(self):
        self.mark = len(self.lines())

    def wait_quiet(self, quiet=1.0, timeout=TIMEOUT):
        """Waits until Orca has said nothing new for a while."""
        deadline = time.monotonic() + timeout
        count, since = len(self.lines()), time.monotonic()
        while time.monotonic() < deadline:
            time.sleep(0.1)
            now = len(self.lines())
            if now != count:
                count, since = now, time.monotonic()
            elif time.monotonic() - since >= quiet:
                return

    def said_in_order(self, words):
        """True when the words were said after the mark, in this order."""
        text = "\n".join(self.since_mark())
        at = 0
        for word in words:
            at = text.find(word, at)
            if at < 0:
                return False
            at += len(word)
        return True


def do(action):
    for part in action:
        if isinstance(part, str):
            result = xdotool("key", "--delay", "60", part)
            if result.returncode != 0:
                fail("xdotool key failed: " + result.stderr)
        elif part[0] == "type":
            xdotool("type", "--delay", "30", part[1])
        elif part[0] == "focus":
            window = wait_until("a window titled " + part[1], lambda: windows(part[1]))[0]
            xdotool("windowfocus", "--sync", window)


def start(args, **kwargs):
    return subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT, **kwargs)


def stop(process):
    if process is not None and process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def speech_dispatcher(root):
    """Starts speech-dispatcher with espeak-ng on a socket of its own; audio goes nowhere."""
    config = os.path.join(root, "speechd")
    os.makedirs(os.path.join(config, "modules"))
    with open(os.path.join(config, "speechd.conf"), "w", encoding="utf-8") as conf:
        conf.write('AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"\n'
                   'DefaultModule espeak-ng\nDefaultLanguage "ja"\n'
                   'AudioOutputMethod "libao"\nLogLevel 3\n')
    socket = os.path.join(root, "speechd.sock")
    os.environ["SPEECHD_ADDRESS"] = "unix_socket:" + socket
    process = start(["speech-dispatcher", "--run-single", "--timeout", "0",
                     "--communication-method", "unix_socket", "--socket-path", socket,
                     "--config-dir", config, "--log-dir", os.path.join(root, "speechd-log")])
    wait_until("speech-dispatcher's socket", lambda: os.path.exists(socket) or process.poll() is not None)
    return process


def run(root, program, record):
    at_spi = start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
    speechd = orca = app = None
    try:
        speechd = speech_dispatcher(root)
        prefs = os.path.join(root, "orca-prefs")
        speech = Speech(os.path.join(root, "orca-speech.log"))
        debug_file = os.path.join(root, "orca-debug.log")
        orca = start([sys.executable, os.path.join(HERE, "run_orca.py"), prefs, debug_file, speech.path])
        wait_until("Orca to start", lambda: speech.utterances() or orca.poll() is not None,
                   lambda: "Orca's debug log ends with: " + tail(debug_file))
        if orca.poll() is not None:
            fail("Orca ended at start; its debug log ends with: " + tail(debug_file))
        speech.wait_quiet()

        program_dir = os.path.join(root, "program")
        os.makedirs(program_dir)
        shutil.copy(program, os.path.join(program_dir, "hinoteku"))
        entries = os.path.join(root, "entries.ics")
        with open(entries, "w", encoding="utf-8") as ics:
            ics.write(ENTRIES)
        env = dict(os.environ)
        preload = next((p for p in FAKETIME if os.path.exists(p)), None)
        env.update(LD_PRELOAD=preload, FAKETIME="@" + TODAY, FAKETIME_DONT_FAKE_MONOTONIC="1",
                   FAKETIME_DONT_RESET="1")
        # A program built with AddressSanitizer wants its runtime first; the
        # preloaded clock comes before it and is harmless to it.
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"),
                                                     "verify_asan_link_order=0"]))
        imported = subprocess.run([os.path.join(program_dir, "hinoteku"), "import", entries], env=env,
                                  capture_output=True, text=True, timeout=120, check=False)
        if imported.returncode != 0:
            fail("the entries were not imported: " + imported.stdout + imported.stderr)

        speech.set_mark()
        app = subprocess.Popen([os.path.join(program_dir, "hinoteku")], cwd=root, env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        window = wait_until("the main window", lambda: windows(MAIN_TITLE))[0]
        xdotool("windowfocus", "--sync", window)

        failures = []
        for number, (action, words) in enumerate(STEPS, 1):
            if number > 1:
                speech.wait_quiet()
                speech.set_mark()
                do(action)
            if record:
                speech.wait_quiet(quiet=2.0)
                print("%2d %-30s %s" % (number, " ".join(a if isinstance(a, str) else a[0] for a in action),
                                        " | ".join(speech.since_mark())))
                continue
            deadline = time.monotonic() + TIMEOUT
            while not speech.said_in_order(words) and time.monotonic() < deadline:
                time.sleep(0.1)
            if not speech.said_in_order(words):
                failures.append("step %d (%s): expected %r in order; Orca said %r"
                                % (number, " ".join(map(str, action)), words, speech.since_mark()))
                print(failures[-1], file=sys.stderr)
            if app.poll() is not None:
                fail("the program ended with status %d" % app.returncode)
        if failures:
            fail("%d of %d steps did not say what they should" % (len(failures), len(STEPS)))
    finally:
        for process in [app, orca, speechd, at_spi]:
            stop(process)


def tail(path, lines=30):
    try:
        with open(path, encoding="utf-8", errors="replace") as log:
            return "".join(log.readlines()[-lines:])
    except FileNotFoundError:
        return "(no file)"


def main():
    args = sys.argv[1:]
    if len(args) == 4 and args[0] == "--inner":
        run(args[1], args[2], args[3] == "record")
        return
    record = bool(args) and args[0] == "--record"
    if record:
        args = args[1:]
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    program = os.path.abspath(args[0])
    missing = [t for t in ["Xvfb", "xdotool", "dbus-run-session", "orca", "speech-dispatcher",
                           "espeak-ng"] if not shutil.which(t)]
    if not os.path.exists("/usr/libexec/at-spi-bus-launcher"):
        missing.append("at-spi2-core")
    if not any(os.path.exists(p) for p in FAKETIME):
        missing.append("faketime")
    if missing:
        print("SKIP: missing " + ", ".join(missing) + " (scripts/deps.sh --test installs them)")
        sys.exit(SKIP)

    # On a loaded machine Orca now and then merges two announcements into one;
    # a failed run is tried once more, from a clean directory and display.
    attempts = 1 if record else 2
    for attempt in range(1, attempts + 1):
        status = attempt_run(program, record)
        if status in (0, SKIP) or attempt == attempts:
            sys.exit(status)
        print("the run failed; trying once more from a clean directory", file=sys.stderr)


def attempt_run(program, record):
    with tempfile.TemporaryDirectory() as root:
        env = dict(os.environ)
        for gone in ["DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY",
                     "QT_QPA_PLATFORM", "SPEECHD_ADDRESS", "LD_PRELOAD"]:
            env.pop(gone, None)
        dirs = {}
        for sub in ["home", "config", "data", "cache", "runtime"]:
            dirs[sub] = os.path.join(root, sub)
            os.makedirs(dirs[sub], mode=0o700)
        env.update(HOME=dirs["home"], XDG_CONFIG_HOME=dirs["config"], XDG_DATA_HOME=dirs["data"],
                   XDG_CACHE_HOME=dirs["cache"], XDG_RUNTIME_DIR=dirs["runtime"],
                   QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="0", LANG="C.UTF-8", LC_ALL="C.UTF-8",
                   TZ="Asia/Tokyo")
        with xsession.own_display() as display:
            env["DISPLAY"] = display
            try:
                inner = subprocess.run(["dbus-run-session", "--", sys.executable, os.path.abspath(__file__),
                                        "--inner", root, program, "record" if record else "check"],
                                       env=env, timeout=420, check=False)
            except subprocess.TimeoutExpired:
                print("the run took over 420 s", file=sys.stderr)
                return 1
            return inner.returncode


if __name__ == "__main__":
    main()

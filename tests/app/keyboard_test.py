#!/usr/bin/python3
"""The real program without a mouse, on an X server and a session bus of its own.

    keyboard_test.py KeyboardOnly PROGRAM     keys alone make, change and keep an entry
    keyboard_test.py AccessibleNames PROGRAM  a screen reader's view of the days and buttons

The program runs from a temporary directory of its own, keys come from
xdotool, data.mdb is read back with the sqlcipher client, and the accessible
names are read through the accessibility bus with pyatspi, as Orca reads them.
Exits 77 (skipped) when a tool is missing.

The program reads the real clock, so the days the test visits are counted
from today's date.
"""

import calendar
import datetime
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
PASSWORD = "Tq7mRb2Xk5"
MAIN_TITLE = r"^Hinoteku Ver1\.00$"
EDITOR_TITLE = r"^新規／更新$"
TIMEOUT = 30.0
WEEKDAYS = ["月曜日", "火曜日", "水曜日", "木曜日", "金曜日", "土曜日", "日曜日"]


def wait_until(what, check, seen=None, timeout=TIMEOUT):
    return xsession.wait_until(what, check, seen, timeout)


def focus(title):
    window = wait_until("a window titled " + title, lambda: windows(title))[0]
    xdotool("windowfocus", "--sync", window)
    return window


def keys(*names):
    if names:
        result = xdotool("key", "--delay", "30", *names)
        if result.returncode != 0:
            fail("xdotool key failed: " + result.stderr)


def wait_closed(title):
    wait_until("the window titled " + title + " to close", lambda: not windows(title))


def sqlcipher(data_file, sql):
    result = subprocess.run(["sqlcipher", data_file], input=".timeout 10000\nPRAGMA key='%s';\n%s" % (PASSWORD, sql),
                            capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        fail("sqlcipher said: " + result.stdout + result.stderr)
    return [line for line in result.stdout.splitlines() if "|" in line]


class Program:
    """The program, started from a copy in its own directory."""

    def __init__(self, root, program):
        self.dir = os.path.join(root, "program")
        os.makedirs(self.dir)
        shutil.copy(program, os.path.join(self.dir, "hinoteku"))
        self.data = os.path.join(self.dir, "data.mdb")
        self.process = subprocess.Popen([os.path.join(self.dir, "hinoteku")], cwd=root,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        focus(MAIN_TITLE)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def keyboard_only(root, program):
    today = datetime.date.today()
    days_left = calendar.monthrange(today.year, today.month)[1] - today.day
    # → from today to the first day of the next month, across the month end.
    target = today + datetime.timedelta(days=days_left + 1)
    app = Program(root, program)
    try:
        keys(*["Right"] * (days_left + 1))
        # The day has no entries: its list holds the empty row alone, which Enter opens.
        keys("Return")
        focus(EDITOR_TITLE)
        # The focus starts on the start hour: 10:30 to 12:00 in text colour 2.
        keys(*["Down"] * 11, "Tab", "Down", "Down", "Tab", "Tab", "Tab", "Tab", *["Down"] * 13,
             "Tab", "Down", "Tab", "Right", "Tab")
        xdotool("type", "--delay", "30", "Keyboard entry")
        keys("Return")
        wait_closed(EDITOR_TITLE)
        stored = sqlcipher(app.data, "SELECT 日付, 開始時間, 終了時間, スケジュール, フラグ FROM スケジュール;")
        expected = "%s|1030|1200|Keyboard entry|2" % target.strftime("%Y%m%d")
        if stored != [expected]:
            fail("after the first save data.mdb holds %r, not %r" % (stored, expected))

        # Into the list, up to the entry, open it locked and unlock it with Enter on 更 新.
        focus(MAIN_TITLE)
        keys("Tab", "Up", "Return")
        focus(EDITOR_TITLE)
        keys("Return")
        # From the start hour to the end hour (one later) and on to 予定内容.
        keys("Tab", "Tab", "Tab", "Tab", "Tab", "Down", "Tab", "Tab", "Tab", "ctrl+a")
        xdotool("type", "--delay", "30", "Changed entry")
        keys("Return")
        wait_closed(EDITOR_TITLE)

        # Opened, unlocked and changed again, then closed with Esc: nothing is kept.
        focus(MAIN_TITLE)
        keys("Up", "Return")
        focus(EDITOR_TITLE)
        keys("Return", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "ctrl+a")
        xdotool("type", "--delay", "30", "Thrown away")
        keys("Escape")
        wait_closed(EDITOR_TITLE)
        if app.process.poll() is not None:
            fail("the program ended with status %d" % app.process.returncode)
    finally:
        app.stop()
    stored = sqlcipher(app.data, "SELECT 日付, 開始時間, 終了時間, スケジュール, 備考, フラグ FROM スケジュール;")
    expected = "%s|1030|1300|Changed entry| |2" % target.strftime("%Y%m%d")
    if stored != [expected]:
        fail("data.mdb holds %r, not %r" % (stored, expected))


def accessible_names(root, program):
    import pyatspi  # pylint: disable=import-outside-toplevel

    def nodes(node, depth=0):
        if node is None or depth > 12:
            return
        yield node
        for i in range(node.childCount):
            yield from nodes(node.getChildAtIndex(i), depth + 1)

    def named(role):
        # The tree changes while it is walked (a month redraws its cells); a
        # walk that meets a node already gone is taken again.
        for _ in range(20):
            try:
                return named_once(role)
            except Exception:  # pylint: disable=broad-except
                time.sleep(0.1)
        return named_once(role)

    def named_once(role):
        desktop = pyatspi.Registry.getDesktop(0)
        # The desktop's list of applications is cached; an application that
        # joined since must be seen.
        desktop.clear_cache()
        found = []
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == "hinoteku":
                found += [n.name for n in nodes(app) if n.getRole() == role]
        return found

    def apps():
        desktop = pyatspi.Registry.getDesktop(0)
        return [desktop.getChildAtIndex(i).name for i in range(desktop.childCount)
                if desktop.getChildAtIndex(i) is not None]

    def date_text(day):
        return "%d年%d月%d日 %s" % (day.year, day.month, day.day, WEEKDAYS[day.weekday()])

    today = datetime.date.today()
    # The accessibility bus and its registry start before the program, which
    # then finds them as it starts.
    wait_until("the accessibility registry", lambda: pyatspi.Registry.getDesktop(0) is not None)
    app = Program(root, program)
    try:
        labels = wait_until("the day cells on the accessibility bus",
                            lambda: [n for n in named(pyatspi.ROLE_LABEL) if n.endswith(" 今日")],
                            lambda: "the bus shows the applications %r and the labels %r"
                            % (apps(), named(pyatspi.ROLE_LABEL)))
        if len(labels) != 1 or not labels[0].startswith(date_text(today)):
            fail("today's cell is named %r; its date is %s" % (labels, date_text(today)))

        buttons = named(pyatspi.ROLE_PUSH_BUTTON)
        for name in ["次の月", "前の月", "今月", "設定"]:
            if name not in buttons:
                fail("no button named %s among %r" % (name, buttons))

        # A day with an entry, written while the program runs; the panels
        # read it when they next draw January 2027.
        sqlcipher(app.data, "INSERT INTO スケジュール (日付, 開始時間, 終了時間, スケジュール, 備考, "
                            "フラグ) VALUES ('20270120', '0900', '1000', '歯医者', ' ', '1');")
        months = (2027 - today.year) * 12 + (1 - today.month)
        # One month past January 2027 and back, so that its panel is drawn anew.
        if months >= 0:
            keys(*["Page_Down"] * (months + 1), "Page_Up")
        else:
            keys(*["Page_Up"] * (-months + 1), "Page_Down")

        def suffix(day):
            return " 今日" if day == today else ""

        holiday = date_text(datetime.date(2027, 1, 11)) + " 祝日 成人の日" + suffix(datetime.date(2027, 1, 11))
        entries = date_text(datetime.date(2027, 1, 20)) + " 予定あり" + suffix(datetime.date(2027, 1, 20))
        wait_until("the cells of January 2027 with their names",
                   lambda: {holiday, entries} <= set(named(pyatspi.ROLE_LABEL)),
                   lambda: "the labels are %r" % named(pyatspi.ROLE_LABEL))
        tables = named(pyatspi.ROLE_TABLE)
        if not any(t.startswith("予定内容 【2027年01月") for t in tables):
            fail("the list does not announce the listed day of January 2027: %r" % tables)
    finally:
        app.stop()


def inner(case, root, program):
    if case == "KeyboardOnly":
        keyboard_only(root, program)
    elif case == "AccessibleNames":
        accessible_names(root, program)
    else:
        fail("unknown case " + case)


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--inner":
        inner(*sys.argv[2:])
        return
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    case, program = sys.argv[1], os.path.abspath(sys.argv[2])
    missing = [t for t in ["Xvfb", "xdotool", "sqlcipher", "dbus-run-session"] if not shutil.which(t)]
    if not os.path.exists("/usr/libexec/at-spi-bus-launcher"):
        missing.append("at-spi2-core")
    try:
        import pyatspi  # noqa: F401 pylint: disable=import-outside-toplevel,unused-import
    except ImportError:
        missing.append("python3-pyatspi")
    if missing:
        print("SKIP: missing " + ", ".join(missing) + " (scripts/deps.sh --test installs them)")
        sys.exit(SKIP)

    with tempfile.TemporaryDirectory() as root:
        env = dict(os.environ)
        for gone in ["DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY",
                     "QT_QPA_PLATFORM"]:
            env.pop(gone, None)
        for sub in ["home", "config", "runtime"]:
            os.makedirs(os.path.join(root, sub), mode=0o700)
        env.update(HOME=os.path.join(root, "home"), XDG_CONFIG_HOME=os.path.join(root, "config"),
                   XDG_RUNTIME_DIR=os.path.join(root, "runtime"), QT_QPA_PLATFORM="xcb",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        with xsession.own_display() as display:
            env["DISPLAY"] = display
            inner_run = subprocess.run(["dbus-run-session", "--", sys.executable, os.path.abspath(__file__),
                                        "--inner", case, root, program], env=env, timeout=600, check=False)
            sys.exit(inner_run.returncode)


if __name__ == "__main__":
    main()

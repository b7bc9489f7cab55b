"""What the tests of the real program share: waiting, failing and finding
windows on the X display the test runs on."""
import contextlib
import os
import subprocess
import sys
import time


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def wait_until(what, check, seen=None, timeout=30.0):
    """Polls check() until it gives something true; fails with what (and seen()) after the timeout."""
    deadline = time.monotonic() + timeout
    while True:
        result = check()
        if result:
            return result
        if time.monotonic() > deadline:
            fail("timed out waiting for " + what + ("; " + seen() if seen else ""))
        time.sleep(0.1)


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=60)


def windows(title):
    found = xdotool("search", "--onlyvisible", "--name", title)
    return [line for line in found.stdout.split() if line.strip()]


@contextlib.contextmanager
def own_display():
    """An Xvfb display of its own, picked by the server so that parallel runs
    never meet; gives its name (":5") and stops the server afterwards."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp"], pass_fds=[write_end],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    try:
        with os.fdopen(read_end) as displayfd:
            display = displayfd.readline().strip()
        if not display:
            fail("Xvfb gave no display")
        yield ":" + display
    finally:
        xvfb.terminate()
        xvfb.wait()

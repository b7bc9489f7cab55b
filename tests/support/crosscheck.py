#!/usr/bin/env python3
"""Reads a CalDAV calendar as other programs see it: vdirsyncer copies it to
a folder, then python3-icalendar reads each file and khal lists the folder.

  crosscheck.py URL USER PASSWORD_FILE WORK_DIR FROM TO

URL is the calendar's address; WORK_DIR an empty folder of the caller's;
FROM and TO (YYYYMMDD) the days khal lists. Prints, sorted:
  resource|FILE|UID|DTSTART|DTEND|SUMMARY    each event of a file without RECURRENCE-ID
  override|FILE|UID|RECURRENCE-ID|DTSTART|DTEND|SUMMARY
  khal|START|END|TITLE                       each occurrence khal lists, once
Exits non-zero with the tools' output when vdirsyncer or khal fails.
"""
import os
import subprocess
import sys

import icalendar

url, user, password_file, work, first, last = sys.argv[1:7]
folder = os.path.join(work, "folder")
status = os.path.join(work, "status")
os.makedirs(folder, exist_ok=True)
os.makedirs(status, exist_ok=True)
env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=os.path.join(work, "config"),
           XDG_DATA_HOME=os.path.join(work, "data"), LANG="C.UTF-8", LC_ALL="C.UTF-8")

with open(os.path.join(work, "vdirsyncer.conf"), "w", encoding="utf-8") as f:
    f.write("""[general]
status_path = "%s/"

[pair hinoteku]
a = "server"
b = "folder"
collections = null
conflict_resolution = "a wins"

[storage server]
type = "caldav"
url = "%s"
username = "%s"
password.fetch = ["command", "cat", "%s"]

[storage folder]
type = "filesystem"
path = "%s/"
fileext = ".ics"
""" % (status, url, user, password_file, folder))

with open(os.path.join(work, "khal.conf"), "w", encoding="utf-8") as f:
    f.write("""[calendars]
[[hinoteku]]
path = %s/

[locale]
timeformat = %%H%%M
dateformat = %%Y%%m%%d
longdateformat = %%Y%%m%%d
datetimeformat = %%Y%%m%%d %%H%%M
longdatetimeformat = %%Y%%m%%d %%H%%M
local_timezone = Asia/Tokyo
default_timezone = Asia/Tokyo

[sqlite]
path = %s/khal.db
""" % (folder, work))


def run(args):
    p = subprocess.run(args, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       timeout=600)
    if p.returncode != 0:
        sys.exit("%s failed (%d):\n%s%s" % (args[0], p.returncode, p.stdout, p.stderr))
    return p.stdout


conf = os.path.join(work, "vdirsyncer.conf")
run(["/usr/bin/vdirsyncer", "-c", conf, "discover", "hinoteku"])
run(["/usr/bin/vdirsyncer", "-c", conf, "sync", "hinoteku"])


def text(value):
    if value is None:
        return ""
    return value.to_ical().decode() if hasattr(value, "to_ical") else str(value)


lines = []
for name in sorted(os.listdir(folder)):
    if not name.endswith(".ics"):
        continue
    with open(os.path.join(folder, name), "rb") as f:
        cal = icalendar.Calendar.from_ical(f.read())
    for ev in cal.walk("VEVENT"):
        fields = [name, str(ev.get("UID")), text(ev.get("DTSTART")), text(ev.get("DTEND")),
                  str(ev.get("SUMMARY"))]
        if ev.get("RECURRENCE-ID") is not None:
            fields.insert(2, text(ev.get("RECURRENCE-ID")))
            lines.append("override|" + "|".join(fields))
        else:
            lines.append("resource|" + "|".join(fields))

out = run(["/usr/bin/khal", "-c", os.path.join(work, "khal.conf"), "list",
           "--format", "khal|{start}|{end}|{title}", "--day-format", "", first, last])
# An event over several days is listed on each of them: once is enough here.
lines += sorted(set(l for l in out.splitlines() if l.startswith("khal|")))
for line in sorted(lines):
    print(line)

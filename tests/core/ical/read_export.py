#!/usr/bin/python3
"""Reads a calendar with python3-icalendar and recurring_ical_events, a parser
that is not ours, and prints every occurrence between two dates on the
clock of a zone, one a line, sorted:

    timed YYYYMMDDHHMM YYYYMMDDHHMM summary|description|flag
    allday YYYYMMDD YYYYMMDD summary|description|flag   (end exclusive)

    read_export.py FILE ZONE FROM TO       (dates as YYYYMMDD)
"""
import datetime
import sys
import zoneinfo

import icalendar
import recurring_ical_events

path, zone_name, first, last = sys.argv[1:5]
zone = zoneinfo.ZoneInfo(zone_name)
with open(path, 'rb') as f:
    cal = icalendar.Calendar.from_ical(f.read())

day = lambda s: datetime.date(int(s[:4]), int(s[4:6]), int(s[6:8]))
lines = []
for e in recurring_ical_events.of(cal).between(day(first), day(last) + datetime.timedelta(days=1)):
    start = e['DTSTART'].dt
    end = e['DTEND'].dt if 'DTEND' in e else start
    text = '|'.join([str(e.get('SUMMARY', '')), str(e.get('DESCRIPTION', '')),
                     str(e.get('X-HINOTEKU-FLAG', ''))])
    if isinstance(start, datetime.datetime):
        s = start.astimezone(zone) if start.tzinfo else start
        t = end.astimezone(zone) if end.tzinfo else end
        lines.append(f'timed {s:%Y%m%d%H%M} {t:%Y%m%d%H%M} {text}')
    else:
        lines.append(f'allday {start:%Y%m%d} {end:%Y%m%d} {text}')
for line in sorted(lines):
    print(line)

#!/usr/bin/python3
"""Reads a calendar with a parser that is not ours and prints each event
component, then each occurrence between two dates on the clock of a zone,
one a line, sorted:

    event UID rule|single
    timed UID YYYYMMDDHHMM YYYYMMDDHHMM summary|location
    allday UID YYYYMMDD YYYYMMDD summary|location      (end exclusive)

    read_events.py icalendar|vobject FILE ZONE FROM TO       (dates as YYYYMMDD)

With icalendar the occurrences come from recurring_ical_events; with vobject
from its own rruleset. Exits 77 when the module is missing.
"""
import datetime
import sys
import zoneinfo

reader, path, zone_name, first, last = sys.argv[1:6]
zone = zoneinfo.ZoneInfo(zone_name)
day = lambda s: datetime.date(int(s[:4]), int(s[4:6]), int(s[6:8]))
begin, end = day(first), day(last) + datetime.timedelta(days=1)


def line(uid, start, stop, summary, location):
    text = f'{summary}|{location}'
    if isinstance(start, datetime.datetime):
        s = start.astimezone(zone) if start.tzinfo else start
        t = stop.astimezone(zone) if stop.tzinfo else stop
        return f'timed {uid} {s:%Y%m%d%H%M} {t:%Y%m%d%H%M} {text}'
    return f'allday {uid} {start:%Y%m%d} {stop:%Y%m%d} {text}'


lines = []
try:
    if reader == 'icalendar':
        import icalendar
        import recurring_ical_events
    else:
        import vobject
except ImportError:
    sys.exit(77)

with open(path, 'rb') as f:
    data = f.read()

if reader == 'icalendar':
    cal = icalendar.Calendar.from_ical(data)
    for e in cal.walk('VEVENT'):
        if 'RECURRENCE-ID' in e:
            continue
        lines.append(f"event {e['UID']} {'rule' if 'RRULE' in e else 'single'}")
    for e in recurring_ical_events.of(cal).between(begin, end):
        start = e['DTSTART'].dt
        stop = e['DTEND'].dt if 'DTEND' in e else start + e['DURATION'].dt if 'DURATION' in e else start
        lines.append(line(e['UID'], start, stop, e.get('SUMMARY', ''), e.get('LOCATION', '')))
else:
    cal = vobject.readOne(data.decode('utf-8'))
    for e in cal.vevent_list:
        if hasattr(e, 'recurrence_id'):
            continue
        uid = e.uid.value
        lines.append(f"event {uid} {'rule' if hasattr(e, 'rrule') else 'single'}")
        start = e.dtstart.value
        length = (e.dtend.value - start) if hasattr(e, 'dtend') else (
            e.duration.value if hasattr(e, 'duration') else datetime.timedelta())
        summary = e.summary.value if hasattr(e, 'summary') else ''
        location = e.location.value if hasattr(e, 'location') else ''
        starts = list(e.getrruleset(addRDate=True)) if hasattr(e, 'rrule') else [start]
        for s in starts:
            key = s.date() if isinstance(s, datetime.datetime) and not isinstance(start, datetime.datetime) else s
            on = key.date() if isinstance(key, datetime.datetime) else key
            if isinstance(key, datetime.datetime):
                on = (key.astimezone(zone) if key.tzinfo else key).date()
            if begin <= on < end:
                lines.append(line(uid, key, key + length, summary, location))
for l in sorted(lines):
    print(l)

#!/usr/bin/python3
"""Writes the test calendars that come from python3-icalendar's own writer,
so that not every fixture is shaped by our hands or our exporter.

    tests/core/ical/write_fixtures.py tests/data/ical
"""
import datetime
import sys

import icalendar
import pytz

out_dir = sys.argv[1]
cal = icalendar.Calendar()
cal.add('prodid', '-//python3-icalendar//fixture//EN')
cal.add('version', '2.0')


def event(uid, summary, start, end=None, **extra):
    e = icalendar.Event()
    e.add('uid', uid)
    e.add('dtstamp', datetime.datetime(2024, 6, 1, tzinfo=pytz.utc))
    e.add('summary', summary)
    e.add('dtstart', start)
    if end is not None:
        e.add('dtend', end)
    for key, value in extra.items():
        e.add(key.replace('_', '-'), value)
    cal.add_component(e)


la = pytz.timezone('America/Los_Angeles')
event('py-1', 'ロサンゼルスの昼', la.localize(datetime.datetime(2024, 3, 8, 12, 0)),
      la.localize(datetime.datetime(2024, 3, 8, 13, 45)))
event('py-2', 'UTC の夕方', datetime.datetime(2024, 3, 9, 9, 10, tzinfo=pytz.utc),
      datetime.datetime(2024, 3, 9, 10, 40, tzinfo=pytz.utc),
      description='カンマ, セミコロン; バックスラッシュ \\ 改行\n二行目')
event('py-3', '三日間', datetime.date(2024, 3, 20), datetime.date(2024, 3, 23))
event('py-4', '月二回', datetime.datetime(2024, 4, 1, 18, 30), datetime.datetime(2024, 4, 1, 19, 0),
      rrule={'freq': 'monthly', 'byday': ['1MO', '3MO'], 'count': 4})

with open(f'{out_dir}/python_written.ics', 'wb') as f:
    f.write(cal.to_ical())

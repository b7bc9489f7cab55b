#!/usr/bin/env python3
"""The other client of the sync tests: python3-caldav on one calendar.

  caldav_peer.py URL USER PASSWORD list             one line per resource:
                                                     UID|DTSTART|DTEND|SUMMARY
  caldav_peer.py URL USER PASSWORD put FILE          adds or replaces an event
  caldav_peer.py URL USER PASSWORD summary UID TEXT  changes an event's summary
  caldav_peer.py URL USER PASSWORD delete UID        deletes an event
  caldav_peer.py URL USER PASSWORD count             resources in the calendar
  caldav_peer.py URL USER PASSWORD show UID          the resource of an event as stored
  caldav_peer.py URL USER PASSWORD instances UID FROM TO
                                                     its occurrences between two dates
                                                     (YYYYMMDD), by recurring_ical_events,
                                                     in Asia/Tokyo: YYYYMMDDHHMM-HHMM|SUMMARY
URL is the calendar's address.
"""
import sys

import caldav


def events(cal):
    return cal.events()


def main():
    url, user, password, command = sys.argv[1:5]
    args = sys.argv[5:]
    client = caldav.DAVClient(url, username=user, password=password)
    cal = caldav.Calendar(client=client, url=url)
    if command in ("list", "count"):
        lines = []
        for ev in events(cal):
            comp = ev.icalendar_instance.walk("VEVENT")
            for c in comp:
                if c.get("RECURRENCE-ID") is not None:
                    continue
                start = c.get("DTSTART").to_ical().decode()
                end = c.get("DTEND").to_ical().decode() if c.get("DTEND") is not None else ""
                lines.append("%s|%s|%s|%s" % (c.get("UID"), start, end, c.get("SUMMARY")))
        if command == "count":
            print(len(events(cal)))
        else:
            for line in sorted(lines):
                print(line)
    elif command == "put":
        with open(args[0], encoding="utf-8") as f:
            cal.save_event(f.read())
    elif command == "summary":
        ev = cal.event_by_uid(args[0])
        ev.icalendar_instance.walk("VEVENT")[0]["SUMMARY"] = args[1]
        ev.data = ev.icalendar_instance.to_ical().decode()
        ev.save()
    elif command == "show":
        print(cal.event_by_uid(args[0]).data, end="")
    elif command == "instances":
        import datetime
        import zoneinfo
        import icalendar
        import recurring_ical_events
        zone = zoneinfo.ZoneInfo("Asia/Tokyo")
        day = lambda s: datetime.date(int(s[:4]), int(s[4:6]), int(s[6:8]))
        data = icalendar.Calendar.from_ical(cal.event_by_uid(args[0]).data)
        lines = []
        for e in recurring_ical_events.of(data).between(day(args[1]), day(args[2])):
            start = e["DTSTART"].dt.astimezone(zone)
            end = e["DTEND"].dt.astimezone(zone)
            lines.append("%s-%s|%s" % (start.strftime("%Y%m%d%H%M"), end.strftime("%H%M"), e.get("SUMMARY")))
        for line in sorted(lines):
            print(line)
    elif command == "delete":
        cal.event_by_uid(args[0]).delete()
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()

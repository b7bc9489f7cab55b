#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "store/eventidentity.h"

namespace hinoteku::ical {

// What goes out of a repeating event whose rows may have changed since its
// components came in.
struct SeriesOut {
  // The VEVENTs of the series and its RECURRENCE-ID changes, then the
  // VTIMEZONEs they name that the components held, each line folded and
  // ending in CR LF. Empty when no occurrence is left: the event is gone.
  std::string components;
  // Whether anything differs from the components as they came in.
  bool changed = false;
  // The occurrences that are RECURRENCE-ID changes from now on because
  // their rows changed.
  std::set<std::string> overridden;
  // Rows that go out as events of their own: those of an occurrence that
  // are no longer one span (a middle day of a trip deleted), which the
  // series then excludes.
  std::vector<std::int64_t> alone;
};

// The components of a repeating event as its rows now are. components is
// what the book stored of it (the series, its changes and their zones, or a
// whole calendar as a server sent it); rows are its links (SeriesRow), those
// of a later version only. Occurrences whose rows are as written stay the
// rule's or their change's; an occurrence without rows left becomes an
// EXDATE (its change goes); one whose rows changed but are still one span
// (isOneSpan()) becomes a RECURRENCE-ID change with the rows' times, text
// and notes on zone's clock. A component that is changed gets the next
// SEQUENCE, stamp as DTSTAMP and LAST-MODIFIED. An occurrence whose rows are
// no longer one span is excluded and its rows go alone. Nothing when the
// rows cannot be said so (no series in the components, a row of no
// occurrence, a change of this and later occurrences touched): the caller
// sends the rows as they are.
// The VEVENTs and VTIMEZONEs of a text of components, or of a whole
// calendar, as seriesOut() gives them: the calendar around them left out.
std::string componentsOf(const std::string& text);

std::optional<SeriesOut> seriesOut(const std::string& components, const std::vector<SeriesRow>& rows,
                                   const std::string& zone, std::chrono::sys_seconds stamp);

}  // namespace hinoteku::ical

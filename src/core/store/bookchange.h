#pragma once

#include <QMetaType>

#include <algorithm>
#include <string>
#include <vector>

namespace hinoteku {

// What a write to the book touched, for the windows to redraw.
struct BookChange {
  // The date keys (YYYYMMDD) whose rows changed, ascending, each once.
  std::vector<std::string> dates;
  // A colour key changed: every cell and row may look different.
  bool colours = false;
  // Another program changed the file in a way the change log does not tell
  // (an older version of this program, or a tool): anything may be new.
  bool everything = false;
  // Made by another process rather than by this one.
  bool external = false;

  bool touches(const std::string& date) const {
    return everything || std::binary_search(dates.begin(), dates.end(), date);
  }
  bool empty() const { return dates.empty() && !colours && !everything; }
  bool operator==(const BookChange&) const = default;
};

}  // namespace hinoteku

Q_DECLARE_METATYPE(hinoteku::BookChange)

#include "ical/icalptr.h"

namespace hinoteku::ical {

icaltimezone* zoneNamed(const std::string& olsonName) {
  if (olsonName == "UTC" || olsonName == "Etc/UTC" || olsonName == "Z") {
    return icaltimezone_get_utc_timezone();
  }
  if (icaltimezone* zone = icaltimezone_get_builtin_timezone(olsonName.c_str())) return zone;
  // The name libical itself gives such a zone, prefix and all.
  return icaltimezone_get_builtin_timezone_from_tzid(olsonName.c_str());
}

}  // namespace hinoteku::ical

#pragma once

#include <libical/ical.h>

#include <memory>
#include <string>

namespace hinoteku::ical {

// Owners of what libical hands out, each freed by libical's own call.
struct ComponentFree {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
struct PropertyFree {
  void operator()(icalproperty* p) const { icalproperty_free(p); }
};
struct StringFree {
  void operator()(char* s) const { icalmemory_free_buffer(s); }
};
struct RecurFree {
  void operator()(icalrecur_iterator* i) const { icalrecur_iterator_free(i); }
};
struct ParserFree {
  void operator()(icalparser* p) const { icalparser_free(p); }
};

using ComponentPtr = std::unique_ptr<icalcomponent, ComponentFree>;
using PropertyPtr = std::unique_ptr<icalproperty, PropertyFree>;
using StringPtr = std::unique_ptr<char, StringFree>;
using RecurPtr = std::unique_ptr<icalrecur_iterator, RecurFree>;
using ParserPtr = std::unique_ptr<icalparser, ParserFree>;

// The zone of an Olson name ("Asia/Tokyo", or libical's own prefixed TZID)
// from the system's zone information; nullptr when the system has no such
// zone. "UTC" gives libical's UTC zone.
icaltimezone* zoneNamed(const std::string& olsonName);

}  // namespace hinoteku::ical

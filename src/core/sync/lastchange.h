#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "store/syncstate.h"

namespace hinoteku::sync {

// A sync with nothing changed costs a server like Radicale most of its time
// in the token query, which reads every resource. The calendar's own
// DAV:getlastmodified is cheap to ask for, and on a server whose collection
// last-modified moves whenever a member changes, an unchanged value since a
// full query that found nothing means nothing changed since. The rules
// below say when that value may stand in for the token query.

// One answer to the question of the calendar's last change (PROPFIND
// Depth 0 of DAV:getlastmodified).
struct LastChangeSeen {
  // Whether the server answered with a multistatus for the calendar.
  bool answered = false;
  // The calendar's getlastmodified as the server sent it; none when it gave
  // none or did not answer.
  std::optional<std::string> value;
  // The answer's Date header, as sent.
  std::string date;
  // From the request going out to its answer, the login's challenge included.
  std::chrono::milliseconds roundTrip{0};
};

// An HTTP-date in the IMF-fixdate form ("Sun, 06 Nov 1994 08:49:37 GMT"),
// in whole seconds; nothing for any other text.
std::optional<std::chrono::sys_seconds> httpDate(const std::string& text);

// The value to keep for a later comparison, or nothing when it is not safe
// to: it must be at least 2 seconds older than the answer's Date and the
// round trip under a second. A member changed after the answer then has a
// newer whole second than the value, even one changed in the same second
// the question was asked.
std::optional<std::string> valueToKeep(const LastChangeSeen& seen);

// How long a chain of syncs that skip the token query may run before one
// asks it again.
inline constexpr std::chrono::hours kTrustFor{1};

// What an earlier sync that ran the full token query and found nothing to
// do left for the next: the value it kept (valueToKeep) and when that query
// ran.
struct LastChangeMark {
  std::optional<std::string> value;
  std::chrono::sys_seconds queriedAt{};
  bool operator==(const LastChangeMark&) const = default;
};

// Whether the token query may be skipped: the server is known to move the
// calendar's last-modified with its members, the mark kept a safe value
// and the calendar says the same now, and the full query ran less than
// kTrustFor before now. (Whether the book changed is the caller's part.)
bool calendarUnchanged(LastModifiedRule rule, const LastChangeMark& mark, const LastChangeSeen& now,
                       std::chrono::sys_seconds at);

// Whether the question is worth asking at all on a server that follows
// rule.
bool worthAsking(LastModifiedRule rule);

// What a full token query teaches of the server; a server that answers
// the question without a value never gets the shortcut. kept: the value kept with
// the token the query started from (valueToKeep of the answer before that
// token's query); moved: the token moved and the listing named members
// changed or removed since it; before: the value seen just before this
// query; after: the value seen once it answered, asked only when before
// equals kept (nothing when not asked). A server whose value moved with its
// members follows; one whose value stayed through a change that came after
// a safe value does not, for good.
LastModifiedRule learnRule(LastModifiedRule rule, const std::string& kept, bool moved,
                           const LastChangeSeen& before, const std::optional<LastChangeSeen>& after);

// Whether learnRule needs the value once more after the query.
bool needsSecondLook(LastModifiedRule rule, const std::string& kept, bool moved, const LastChangeSeen& before);

}  // namespace hinoteku::sync

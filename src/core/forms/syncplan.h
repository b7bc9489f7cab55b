#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace hinoteku {

// ---- When the main window syncs ----

// What the window's sync is doing, as its caption shows it.
enum class SyncState {
  Off,      // no calendar is set up
  Idle,     // the last sync succeeded, or none ran yet
  Running,  // a sync runs in the background
  Failed,   // the last sync failed
};

// The main window's caption: its own title, then "（同期中）" while a sync
// runs or "（同期失敗）" after one failed.
std::string syncCaption(std::string_view title, SyncState state);

// The pauses the window keeps between syncs.
struct SyncPauses {
  // After a save: each further save within it starts it again, so that a
  // few entries typed one after another make one sync.
  std::chrono::milliseconds afterSave{std::chrono::seconds(10)};
  // A save waits no longer than this for the saves after it.
  std::chrono::milliseconds saveAtMost{std::chrono::seconds(60)};
  // Between two syncs while nothing else asks for one.
  std::chrono::milliseconds every{std::chrono::minutes(15)};
};

// What the window knows when it decides about the next sync.
struct SyncTimes {
  using Time = std::chrono::steady_clock::time_point;
  bool configured = false;
  bool running = false;
  // The person asked for a sync (同期…, or a set-up just stored).
  bool asked = false;
  // When the last sync ended; none before the first, which runs at once.
  std::optional<Time> lastEnded;
  // The first and the last save that no sync has begun to carry yet.
  std::optional<Time> firstSave;
  std::optional<Time> lastSave;
};

// When the next sync begins: now when asked or before the first, a pause
// after the saves (bounded by saveAtMost from the first of them), else
// `every` after the last one ended; none while one runs or nothing is set
// up. A time already past means now.
std::optional<SyncTimes::Time> nextSyncAt(const SyncTimes& times, const SyncPauses& pauses = {});

// ---- The set-up window ----

// The field of the set-up window that a problem concerns.
enum class SyncField { None, Server, User, Password, Calendar };

struct SyncSetupProblem {
  SyncField field = SyncField::None;
  std::string message;  // Japanese; empty when there is none
  bool operator==(const SyncSetupProblem&) const = default;
};

// What the set-up window holds when the person acts.
struct SyncSetupFields {
  std::string server;
  std::string user;
  // Typed into the password field; empty keeps a stored one.
  bool passwordTyped = false;
  // A password is stored for this same server and user.
  bool passwordStored = false;
  bool calendarChosen = false;
};

// What stops a step of the set-up: the server's calendars are looked for
// (needsCalendar false) or the set-up is stored (true). The first field at
// fault, with the message to show; none when the step may go on.
SyncSetupProblem syncSetupProblem(const SyncSetupFields& fields, bool needsCalendar);

// A SHA-256 fingerprint (hex, in any case, with or without colons) as a
// person compares it: upper-case pairs joined by colons, sixteen pairs a
// line. The text as it is when it is no such fingerprint.
std::string fingerprintText(std::string_view hex);

// The question the set-up window asks before it trusts a certificate that
// no authority vouches for.
std::string certificateQuestion(std::string_view server, std::string_view hex);

}  // namespace hinoteku

#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "store/schedule.h"
#include "store/syncstate.h"

namespace hinoteku::sync {

// What the book remembers of one resource since the last sync.
using Link = SyncLink;

// An event of the book as the sync sees it. gone: every row of it was
// deleted since (a linked event whose rows are gone is the delete the
// server has not been told yet).
struct LocalEvent {
  std::string uid;
  std::string contentHash;
  std::string matchKey;
  bool gone = false;
};

// A resource the server holds, read: its event's UID and what its rows
// would be.
struct ServerEvent {
  std::string href;
  std::string etag;
  std::string uid;
  std::string contentHash;
  std::string matchKey;
};

// What the server said it holds. complete: every resource is listed (an
// ETag listing, or a sync from no token); otherwise only the changes since
// the token, and removed names those gone.
struct Listing {
  bool complete = true;
  std::map<std::string, std::string> etags;  // href -> ETag
  std::set<std::string> removed;
};

// The resources whose bodies are needed: new or changed on the server.
std::vector<std::string> hrefsToFetch(const std::vector<Link>& links, const Listing& listing);

enum class Step {
  // The server's version replaces the event's rows (new, changed, or
  // changed there while deleted here: the edit wins).
  Download,
  // The event goes up: with etag as If-Match, or as a new resource
  // (If-None-Match: *) when etag is empty.
  Upload,
  // The event was deleted here: the resource goes, If-Match etag.
  DeleteRemote,
  // The resource was deleted on the server and the event is unchanged here.
  DeleteLocal,
  // Both sides deleted it: only the link goes.
  DropLink,
  // Both sides changed it: the server's version takes the event and the
  // book's is kept beside it as a new event marked as a conflict.
  Conflict,
  // Both sides hold the same event already: the link is stored (or
  // brought up to date), localUid's rows become the server's event.
  Link,
};

struct Action {
  Step step = Step::Download;
  std::string href;
  std::string uid;       // the book's event (for Download of a new one, the server's UID)
  std::string etag;      // If-Match for Upload/DeleteRemote; the server's ETag otherwise
  std::string localUid;  // Link: the book's event that is the server's, when its UID differs
  bool operator==(const Action&) const = default;
};

// The whole decision of one sync, from what the book remembers (links),
// what it holds now (local) and what the server holds (listing, with the
// bodies of hrefsToFetch read into fetched). A changed resource whose body
// could not be fetched is left for the next sync.
std::vector<Action> decide(const std::vector<Link>& links, const std::vector<LocalEvent>& local,
                           const Listing& listing, const std::vector<ServerEvent>& fetched);

// The hash of an event's rows (their order does not count), and the key
// two events are the same by at first contact: dates, times and text.
std::string contentHash(std::vector<StoredEntry> rows);
std::string matchKey(std::vector<StoredEntry> rows);

// The name a new event's resource gets in the calendar at collection.
std::string resourceHref(const std::string& collection, const std::string& uid);

// What the book keeps in place of a sync-token for a calendar that has no
// sync-collection: each sync lists every ETag at once, without asking for
// the report first. No server's token looks like it (theirs are URIs of
// their own).
inline constexpr const char* kNoSyncCollection = "hinoteku:no-sync-collection";

// The text of the book's version of an event kept beside the server's.
std::string conflictText(const std::string& text);
inline constexpr const char* kConflictMark = "（競合）";

}  // namespace hinoteku::sync

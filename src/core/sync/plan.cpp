/*
 * Compares what the book remembers, what it holds now and what the server lists, and turns the
 * differences into a list of actions without carrying any of them out. The events are hashed
 * first, hrefsToFetch then picks the bodies to read, and decide needs those bodies, hashed the
 * same way, as its last argument. Inside decide, linked resources are settled first, then unlinked
 * resources by UID and by content, and what remains of the book goes up. Nothing is kept between
 * calls.
 */
#include "sync/plan.h"

#include <QCryptographicHash>

#include <algorithm>
#include <unordered_map>

namespace hinoteku::sync {

namespace {

using Fields = std::vector<std::string>;

// Rows are sorted as whole field lists, so the same rows in another order give the same hash. With
// the lengths, {"ab","c"} is fed in as 2:ab1:c and {"a","bc"} as 1:a2:bc, which plain joining
// would make equal.
std::string hashOf(std::vector<Fields> rows) {
  std::sort(rows.begin(), rows.end());
  QCryptographicHash h(QCryptographicHash::Sha256);
  for (const Fields& f : rows) {
    for (const std::string& s : f) {
      // Each field with its length first, so that no two rows read alike.
      const std::string len = std::to_string(s.size()) + ":";
      h.addData(QByteArrayView(len.data(), qsizetype(len.size())));
      h.addData(QByteArrayView(s.data(), qsizetype(s.size())));
    }
    h.addData(QByteArrayView("\n", 1));
  }
  return h.result().toHex().toStdString();
}

}  // namespace

std::string contentHash(std::vector<StoredEntry> rows) {
  std::vector<Fields> f;
  for (const StoredEntry& r : rows) f.push_back({r.date, r.start, r.end, r.text, r.notes, r.flag});
  return hashOf(std::move(f));
}

// Notes and flag are left out, so two events that differ only there share a key though their
// content hashes differ.
std::string matchKey(std::vector<StoredEntry> rows) {
  std::vector<Fields> f;
  for (const StoredEntry& r : rows) f.push_back({r.date, r.start, r.end, r.text});
  return hashOf(std::move(f));
}

std::string resourceHref(const std::string& collection, const std::string& uid) {
  std::string name;
  // Works byte by byte: "a b@x" becomes a_b_x, and a character of several UTF-8 bytes becomes as
  // many underscores.
  for (char c : uid) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    name.push_back(plain ? c : '_');
  }
  // A UID made of other characters alone still names a resource of its own.
  if (name.find_first_not_of("_.") == std::string::npos) {
    // An empty UID comes here too. Without the hash, two UIDs of equal length made only of
    // replaced bytes would get the same name.
    name = QCryptographicHash::hash(QByteArray::fromStdString(uid), QCryptographicHash::Sha1)
               .toHex()
               .toStdString();
  }
  std::string out = collection;
  if (out.empty() || out.back() != '/') out.push_back('/');
  return out + name + ".ics";
}

std::string conflictText(const std::string& text) { return kConflictMark + text; }

std::vector<std::string> hrefsToFetch(const std::vector<Link>& links, const Listing& listing) {
  std::unordered_map<std::string, const Link*> byHref;
  for (const Link& l : links) byHref.emplace(l.href, &l);
  std::vector<std::string> out;
  for (const auto& [href, etag] : listing.etags) {
    const auto it = byHref.find(href);
    // Only listed resources are considered, so one named just in removed is never asked for. A
    // link with an empty ETag differs from any real one, so its resource is fetched.
    if (it == byHref.end() || it->second->etag != etag) out.push_back(href);
  }
  return out;
}

std::vector<Action> decide(const std::vector<Link>& links, const std::vector<LocalEvent>& local,
                           const Listing& listing, const std::vector<ServerEvent>& fetched) {
  std::unordered_map<std::string, const LocalEvent*> localByUid;
  for (const LocalEvent& e : local) localByUid.emplace(e.uid, &e);
  std::unordered_map<std::string, const ServerEvent*> fetchedByHref;
  for (const ServerEvent& s : fetched) fetchedByHref.emplace(s.href, &s);
  std::set<std::string> linkedHrefs, linkedUids;
  for (const Link& l : links) {
    linkedHrefs.insert(l.href);
    linkedUids.insert(l.uid);
  }

  std::vector<Action> out;
  for (const Link& l : links) {
    const auto lit = localByUid.find(l.uid);
    // Null both when the book has no such event and when it is marked gone; the branches below
    // treat the two alike.
    const LocalEvent* mine = lit == localByUid.end() || lit->second->gone ? nullptr : lit->second;
    const bool changedHere = mine != nullptr && mine->contentHash != l.contentHash;
    const auto listed = listing.etags.find(l.href);
    // Absence from the listing means deleted only when the listing is complete. In a list of
    // changes it means the resource did not change.
    const bool goneThere = listing.removed.contains(l.href) ||
                           (listing.complete && listed == listing.etags.end());
    if (goneThere) {
      if (mine == nullptr) out.push_back({Step::DropLink, l.href, l.uid, {}, {}});
      else if (changedHere) out.push_back({Step::Upload, l.href, l.uid, {}, {}});
      else out.push_back({Step::DeleteLocal, l.href, l.uid, {}, {}});
      continue;
    }
    const bool changedThere = listed != listing.etags.end() && listed->second != l.etag;
    if (!changedThere) {
      // Never on the server: an upload that did not get there.
      if (mine == nullptr && l.etag.empty()) out.push_back({Step::DropLink, l.href, l.uid, {}, {}});
      else if (mine == nullptr) out.push_back({Step::DeleteRemote, l.href, l.uid, l.etag, {}});
      else if (changedHere) out.push_back({Step::Upload, l.href, l.uid, l.etag, {}});
      continue;
    }
    const auto fit = fetchedByHref.find(l.href);
    // With no body there is nothing to compare, so no action is given and the link is not touched.
    if (fit == fetchedByHref.end()) continue;
    const ServerEvent& theirs = *fit->second;
    // This must come before the conflict test. If the book sent version A, lost the answer and was
    // then edited to B, the server's A is the book's own; it gets an upload of B against A's ETag,
    // not a conflict.
    if (!l.pendingHash.empty() && theirs.contentHash == l.pendingHash) {
      // The server holds what the book sent last, though its answer was never
      // stored: no change made there.
      if (mine == nullptr) out.push_back({Step::DeleteRemote, l.href, l.uid, theirs.etag, {}});
      else if (mine->contentHash != l.pendingHash) out.push_back({Step::Upload, l.href, l.uid, theirs.etag, {}});
      else out.push_back({Step::Link, l.href, l.uid, theirs.etag, {}});
    } else if (mine != nullptr && mine->contentHash == theirs.contentHash) {
      // Both already say the same (an upload whose answer was never stored).
      out.push_back({Step::Link, l.href, l.uid, theirs.etag, {}});
    } else if (changedHere) {
      out.push_back({Step::Conflict, l.href, l.uid, theirs.etag, {}});
    } else {
      out.push_back({Step::Download, l.href, l.uid, theirs.etag, {}});
    }
  }

  // Resources the book has no link for: the same event here (by UID, else
  // by date, times and text), or a new one.
  std::unordered_multimap<std::string, const LocalEvent*> unlinkedByKey;
  // A multimap, since several events may share dates, times and text. Linked events stay out: they
  // already have a resource.
  for (const LocalEvent& e : local) {
    if (!e.gone && !linkedUids.contains(e.uid)) unlinkedByKey.emplace(e.matchKey, &e);
  }
  std::set<std::string> taken;
  std::vector<const ServerEvent*> fresh;
  for (const ServerEvent& s : fetched) {
    if (!linkedHrefs.contains(s.href)) fresh.push_back(&s);
  }
  // UIDs first, so that a match by content never takes an event another
  // resource names by its UID.
  std::vector<const ServerEvent*> byContent;
  for (const ServerEvent* s : fresh) {
    const auto lit = localByUid.find(s->uid);
    // A second resource with a UID already taken in this pass goes on to the content pass.
    if (lit == localByUid.end() || taken.contains(s->uid)) {
      byContent.push_back(s);
      continue;
    }
    const LocalEvent& mine = *lit->second;
    taken.insert(mine.uid);
    if (linkedUids.contains(mine.uid)) continue;  // another resource is that event already
    if (mine.gone || mine.contentHash == s->contentHash) {
      out.push_back({Step::Link, s->href, s->uid, s->etag, {}});
      // An event deleted here but never linked has no rows to link to, so the server's version is
      // brought back.
      if (mine.gone) out.back().step = Step::Download;
    } else {
      out.push_back({Step::Conflict, s->href, s->uid, s->etag, {}});
    }
  }
  for (const ServerEvent* s : byContent) {
    const LocalEvent* match = nullptr;
    const auto [first, last] = unlinkedByKey.equal_range(s->matchKey);
    for (auto it = first; it != last; ++it) {
      // Each book event is matched once at most: of two resources with the same key, the second
      // needs another unlinked event or is downloaded.
      if (!taken.contains(it->second->uid) && !localByUid.contains(s->uid)) {
        match = it->second;
        break;
      }
    }
    if (match != nullptr) {
      taken.insert(match->uid);
      out.push_back({Step::Link, s->href, s->uid, s->etag, match->uid});
    } else {
      out.push_back({Step::Download, s->href, s->uid, s->etag, {}});
    }
  }
  // Has to run last, when taken is complete; earlier, an event about to be linked would also be
  // uploaded and end up twice on the server.
  for (const LocalEvent& e : local) {
    if (e.gone || linkedUids.contains(e.uid) || taken.contains(e.uid)) continue;
    out.push_back({Step::Upload, {}, e.uid, {}, {}});
  }
  return out;
}

}  // namespace hinoteku::sync

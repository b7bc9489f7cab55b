#include "caldavsync.h"

#include <QDateTime>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <set>
#include <unordered_map>

#include "ical/exporter.h"
#include "ical/horizon.h"
#include "ical/seriesout.h"
#include "store/book.h"
#include "store/database.h"
#include "store/dberror.h"
#include "sync/davxml.h"
#include "sync/plan.h"
#include "sync/resource.h"

namespace hinoteku::net {

namespace {

using sync::Action;
using sync::Step;

const QByteArray kXml = QByteArrayLiteral("application/xml; charset=utf-8");

DavTransport::Headers xmlHeaders(const char* depth) {
  DavTransport::Headers h{{"Content-Type", kXml}};
  if (depth != nullptr) h.emplace_back("Depth", depth);
  return h;
}

QUrl withPath(const QUrl& base, const std::string& path) {
  QUrl u = base;
  u.setPath(QString::fromStdString(path), QUrl::DecodedMode);
  u.setQuery(QString());
  u.setFragment(QString());
  return u;
}

std::string pathOf(const QUrl& u) {
  std::string p = u.path(QUrl::FullyDecoded).toStdString();
  return p.empty() ? "/" : p;
}

// Why an answer is a failure (Japanese), empty when it is none.
QString failureOf(const DavReply& r, const char* what) {
  if (!r.answered()) return r.error;
  if (r.status == 401) return QStringLiteral("ユーザー名かパスワードが違います（サーバーが認証を拒否しました）。");
  if (r.status == 403) return QStringLiteral("サーバーが%1を許可しませんでした（403）。").arg(QString::fromUtf8(what));
  if (r.status < 200 || r.status >= 300) {
    return QStringLiteral("サーバーが%1に失敗しました（HTTP %2）。").arg(QString::fromUtf8(what)).arg(r.status);
  }
  return {};
}

sync::Multistatus multistatusOf(const DavReply& r) {
  if (r.status != 207) {
    sync::Multistatus m;
    m.error = QStringLiteral("サーバーの応答が multistatus ではありません（HTTP %1）。").arg(r.status);
    return m;
  }
  return sync::parseMultistatus(r.body, pathOf(r.url));
}

}  // namespace

Discovery discoverCalendars(const QUrl& server, const DavLogin& login, DavLimits limits) {
  Discovery out;
  if (const QString why = addressRefusal(server); !why.isEmpty()) {
    out.error = why;
    return out;
  }
  DavTransport dav(server, login, limits);
  auto fail = [&](const DavReply& r, const QString& why) {
    out.error = why;
    out.untrustedCertificate = r.untrustedCertificate;
    return out;
  };
  QUrl wellKnown = server;
  wellKnown.setPath(QStringLiteral("/.well-known/caldav"));
  std::vector<QUrl> starts;
  if (server.path().isEmpty() || server.path() == QStringLiteral("/")) starts = {wellKnown, server};
  else starts = {server, wellKnown};

  std::optional<std::string> principal;
  QUrl at;
  for (const QUrl& start : starts) {
    const DavReply r = dav.send("PROPFIND", start, sync::principalQuery(), xmlHeaders("0"));
    if (!r.answered() || r.status == 401) return fail(r, failureOf(r, "検索"));
    if (r.status != 207) continue;
    const sync::Multistatus m = multistatusOf(r);
    if (!m.ok()) return fail(r, m.error);
    for (const auto& res : m.resources) {
      if (res.principal) principal = res.principal;
    }
    at = r.url;
    if (principal) break;
  }
  // The address of a calendar, or of a home of calendars, serves as well.
  auto collect = [&](const QUrl& url, const char* depth) -> bool {
    const DavReply r = dav.send("PROPFIND", url, sync::calendarsQuery(), xmlHeaders(depth));
    if (r.status != 207) return false;
    const sync::Multistatus m = multistatusOf(r);
    if (!m.ok()) return false;
    for (const auto& res : m.resources) {
      if (!sync::holdsEvents(res)) continue;
      QString name = res.displayName.value_or(QString());
      if (name.isEmpty()) {
        const QStringList parts = QString::fromStdString(res.href).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        name = parts.isEmpty() ? QString::fromStdString(res.href) : parts.back();
      }
      out.calendars.push_back({withPath(r.url, res.href), name});
    }
    return true;
  };
  std::optional<std::string> home;
  if (principal) {
    const QUrl p = withPath(at, *principal);
    const DavReply r = dav.send("PROPFIND", p, sync::homeSetQuery(), xmlHeaders("0"));
    if (const QString why = failureOf(r, "検索"); !why.isEmpty()) return fail(r, why);
    const sync::Multistatus m = multistatusOf(r);
    if (!m.ok()) return fail(r, m.error);
    for (const auto& res : m.resources) {
      if (res.homeSet) home = res.homeSet;
    }
    if (home) {
      out.home = withPath(r.url, *home);
      if (!collect(out.home, "1")) {
        return fail(r, QStringLiteral("カレンダーの一覧を読めませんでした。"));
      }
      return out;
    }
  }
  if (!collect(server, "0") || out.calendars.empty()) {
    out.calendars.clear();
    out.error = QStringLiteral("このアドレスに CalDAV のカレンダーが見つかりません。");
  }
  return out;
}

std::optional<QUrl> makeCalendar(const QUrl& home, const QString& name, const DavLogin& login,
                                 QString& error, DavLimits limits) {
  DavTransport dav(home, login, limits);
  QString slug;
  for (const QChar c : name) slug += c.isLetterOrNumber() && c.unicode() < 128 ? c.toLower() : QLatin1Char('-');
  if (slug.isEmpty()) slug = QStringLiteral("calendar");
  QUrl url = home;
  QString path = home.path();
  if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
  url.setPath(path + slug + QLatin1Char('/'));
  const DavReply r = dav.send("MKCALENDAR", url, sync::makeCalendarBody(name), xmlHeaders(nullptr));
  if (r.status == 201 || r.status == 200 || r.status == 204) return url;
  if (r.status == 405) {
    error = QStringLiteral("同じ名前のカレンダーがすでにあるか、サーバーがカレンダーを作れません（HTTP 405）。");
  } else {
    error = failureOf(r, "カレンダーの作成");
    if (error.isEmpty()) error = QStringLiteral("カレンダーを作れませんでした（HTTP %1）。").arg(r.status);
  }
  return std::nullopt;
}

QString SyncReport::summary() const {
  if (!ok) return QStringLiteral("同期できませんでした。") + error;
  QStringList parts;
  if (downloaded) parts << QStringLiteral("サーバーから %1 件").arg(downloaded);
  if (uploaded) parts << QStringLiteral("サーバーへ %1 件").arg(uploaded);
  if (deletedHere) parts << QStringLiteral("サーバーで削除された %1 件を削除").arg(deletedHere);
  if (deletedThere) parts << QStringLiteral("こちらで削除した %1 件をサーバーから削除").arg(deletedThere);
  if (linked) parts << QStringLiteral("両方にあった %1 件を結び付け").arg(linked);
  QString text = parts.isEmpty() ? QStringLiteral("同期しました。変更はありません。")
                                 : QStringLiteral("同期しました。") + parts.join(QStringLiteral("、")) +
                                       QStringLiteral("。");
  if (conflicts) {
    text += QStringLiteral("\n%1 件は両方で変更されていたため、サーバーの版を残し、こちらの版を件名に"
                           "「（競合）」を付けて別の予定として残しました。").arg(conflicts);
  }
  if (unreadable) {
    text += QStringLiteral("\nサーバーの %1 件は予定として読めないため、取り込んでいません。").arg(unreadable);
  }
  return text;
}

namespace {

// One sync of one book, round by round.
class SyncRun {
 public:
  SyncRun(Book& book, const SyncAccount& account, const SyncOptions& options)
      : book_(book), account_(account), options_(options),
        calendar_(QUrl(QString::fromStdString(account.calendarUrl))),
        dav_(calendar_,
             DavLogin{QString::fromStdString(account.user), QString::fromStdString(account.password),
                      QString::fromStdString(account.certificatePin)},
             options.limits),
        zone_(book.zone()), token_(ical::uidToken(book)) {}

  SyncReport run() {
    if (const QString why = addressRefusal(calendar_); !why.isEmpty()) return failed(why);
    // A round pushes what the one before left (a conflict's copy, a
    // resource that changed meanwhile); three are plenty.
    bool fullListing = false;
    for (int round = 0; round < 4; ++round) {
      again_ = false;
      if (!oneRound(fullListing)) break;
      if (!again_) break;
      fullListing = fullNext_;
    }
    report_.requests = dav_.requestsSent();
    report_.ok = report_.error.isEmpty();
    if (!report_.ok) report_.quiet.reset();
    return report_;
  }

 private:
  SyncReport failed(const QString& why) {
    if (report_.error.isEmpty()) report_.error = why;
    report_.ok = false;
    return report_;
  }

  bool fail(const DavReply& r, const QString& why) {
    if (report_.error.isEmpty()) {
      report_.error = why;
      report_.untrustedCertificate = r.untrustedCertificate;
    }
    return false;
  }

  // Whether an answer to sync-collection says the calendar has no such
  // report, rather than that the token is no longer valid or that
  // something passing went wrong.
  static bool refusesReport(const DavReply& r) {
    return r.status == 405 || r.status == 501 ||
           (r.status == 403 && r.body.contains("supported-report"));
  }

  // The listing: changes since the stored token, or everything.
  bool list(sync::Listing& listing, std::optional<std::string>& newToken, bool full) {
    const std::string collection = pathOf(calendar_);
    const bool noReport = account_.syncToken == sync::kNoSyncCollection;
    bool refused = false;
    if (!noReport) {
      const std::string stored = full ? std::string() : account_.syncToken;
      DavReply r = dav_.send("REPORT", calendar_, sync::syncCollectionQuery(stored), xmlHeaders("0"));
      if (!r.answered() || r.status == 401) return fail(r, failureOf(r, "一覧の送信"));
      if (!stored.empty() && !refusesReport(r) &&
          (r.status == 403 || r.status == 409 || r.status == 400 || r.status == 412)) {
        // The token is no longer valid: everything, once more.
        r = dav_.send("REPORT", calendar_, sync::syncCollectionQuery({}), xmlHeaders("0"));
        if (!r.answered() || r.status == 401) return fail(r, failureOf(r, "一覧の送信"));
      }
      bool complete = stored.empty() || r.status != 207;
      if (r.status == 207) {
        const sync::Multistatus m = multistatusOf(r);
        if (!m.ok()) return fail(r, m.error);
        if (r.body.contains("valid-sync-token")) complete = true;
        listing.complete = complete;
        for (const auto& res : m.resources) {
          if (res.href == collection || res.href + "/" == collection) continue;
          if (res.status == 404) listing.removed.insert(res.href);
          else if (res.etag && !res.collection) listing.etags[res.href] = *res.etag;
        }
        newToken = m.syncToken;
        return true;
      }
      refused = refusesReport(r);
    }
    // No sync-collection: a listing of every resource's ETag.
    DavReply r = dav_.send("PROPFIND", calendar_, sync::collectionListingQuery(), xmlHeaders("1"));
    if (const QString why = failureOf(r, "一覧の送信"); !why.isEmpty()) return fail(r, why);
    const sync::Multistatus m = multistatusOf(r);
    if (!m.ok()) return fail(r, m.error);
    listing.complete = true;
    std::optional<bool> offered;  // whether the calendar says it has sync-collection
    for (const auto& res : m.resources) {
      if (res.href == collection || res.href + "/" == collection) {
        if (res.reports) {
          offered = std::find(res.reports->begin(), res.reports->end(), "sync-collection") !=
                    res.reports->end();
        }
        continue;
      }
      if (res.collection) continue;
      if (res.etag) listing.etags[res.href] = *res.etag;
    }
    // A calendar that plainly has no sync-collection is listed at once from
    // now on, until it says it has one.
    if (refused || (offered && !*offered)) newToken = sync::kNoSyncCollection;
    else if (offered) newToken = std::string();
    else newToken.reset();
    return true;
  }

  // The bodies of the resources, in batches; each read into what the book
  // would hold.
  bool fetch(const std::vector<std::string>& hrefs) {
    constexpr std::size_t kBatch = 100;
    for (std::size_t at = 0; at < hrefs.size(); at += kBatch) {
      const std::vector<std::string> part(hrefs.begin() + std::ptrdiff_t(at),
                                          hrefs.begin() + std::ptrdiff_t(std::min(hrefs.size(), at + kBatch)));
      const DavReply r = dav_.send("REPORT", calendar_, sync::multigetQuery(part), xmlHeaders("1"));
      if (!r.answered() || r.status == 401) return fail(r, failureOf(r, "予定の受信"));
      if (r.status == 207) {
        const sync::Multistatus m = multistatusOf(r);
        if (!m.ok()) return fail(r, m.error);
        for (const auto& res : m.resources) {
          if (res.calendarData && res.etag) take(res.href, *res.etag, *res.calendarData);
        }
        continue;
      }
      // No multiget: one GET each.
      for (const std::string& href : part) {
        const DavReply g = dav_.send("GET", withPath(calendar_, href));
        if (!g.answered() || g.status == 401) return fail(g, failureOf(g, "予定の受信"));
        if (g.status == 200) take(href, sync::cleanEtag(g.etag.toStdString()), g.body.toStdString());
      }
    }
    return true;
  }

  void take(const std::string& href, const std::string& etag, const std::string& text) {
    sync::ResourceEvent ev = sync::readResource(text, zone_, options_.today);
    if (!ev.fault.isEmpty()) {
      ++report_.unreadable;
      // A resource the book cannot hold is linked with no rows, so that it
      // is neither fetched again nor deleted.
      ev.rows.clear();
      if (ev.uid.empty()) ev.uid = "unreadable:" + href;
    }
    const auto entries = sync::entriesOf(ev.rows);
    fetched_.push_back({href, etag, ev.uid, sync::contentHash(entries), sync::matchKey(entries)});
    bodies_[href] = {std::move(ev), text};
  }

  // The calendar's last-modified (PROPFIND Depth 0), with the time the
  // question took and the answer's Date.
  DavReply askLastChange(sync::LastChangeSeen& seen) {
    const auto t0 = std::chrono::steady_clock::now();
    const DavReply r = dav_.send("PROPFIND", calendar_, sync::lastModifiedQuery(), xmlHeaders("0"));
    seen = {};
    seen.roundTrip = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    seen.date = r.date.toStdString();
    if (r.status != 207) return r;
    const sync::Multistatus m = multistatusOf(r);
    const std::string collection = pathOf(calendar_);
    for (const auto& res : m.resources) {
      if (res.href != collection && res.href + "/" != collection && res.href != collection + "/") continue;
      seen.answered = true;
      seen.value = res.lastModified;
    }
    return r;
  }

  // Whether this sync asks the calendar's last-modified before its token
  // query: it has a mark to compare it with, or keeps its marks for later
  // syncs, and the server is not known to keep it still or to have none.
  bool looksAtLastChange() const {
    return (options_.quiet || options_.watchLastChange) && account_.syncToken != sync::kNoSyncCollection &&
           sync::worthAsking(account_.lastModifiedRule);
  }

  // Whether the mark holds with the token query left out: the book
  // unwritten since, the same day and token, and the calendar's
  // last-modified as the mark kept it, on a server known to move it.
  bool quietByLastChange(std::int64_t bookChanges) const {
    const std::optional<net::QuietMark>& q = options_.quiet;
    return q && lookedAtLastChange_ && q->bookChanges == bookChanges && q->today == options_.today &&
           q->token == account_.syncToken && !account_.syncToken.empty() &&
           sync::calendarUnchanged(account_.lastModifiedRule, q->lastChange, lastChange_, options_.now);
  }

  // The last-modified kept with this sync's token, empty when it may not be.
  std::string keptLastChange() const {
    if (!lookedAtLastChange_) return {};
    return sync::valueToKeep(lastChange_).value_or(std::string());
  }

  // The mark's part for a sync whose token query found nothing to do.
  sync::LastChangeMark lastChangeMark() const {
    sync::LastChangeMark m;
    if (lookedAtLastChange_) m.value = sync::valueToKeep(lastChange_);
    m.queriedAt = options_.now;
    return m;
  }

  // What the first token query's answer says of how the server's
  // last-modified moves; a server found not to follow its members is
  // never asked again.
  void learnLastChange(const sync::Listing& listing, const std::optional<std::string>& newToken, bool full) {
    const bool moved = !full && !account_.syncToken.empty() && newToken && *newToken != account_.syncToken &&
                       !listing.complete && (!listing.etags.empty() || !listing.removed.empty());
    std::optional<sync::LastChangeSeen> after;
    if (sync::needsSecondLook(account_.lastModifiedRule, account_.tokenLastModified, moved, lastChange_)) {
      sync::LastChangeSeen again;
      const DavReply r = askLastChange(again);
      if (r.answered()) after = again;
    }
    const LastModifiedRule rule =
        sync::learnRule(account_.lastModifiedRule, account_.tokenLastModified, moved, lastChange_, after);
    if (rule != account_.lastModifiedRule) {
      book_.storeLastModifiedRule(rule);
      account_.lastModifiedRule = rule;
    }
  }

  void storeToken(const std::string& token, const std::string& lastModified) {
    book_.storeSyncToken(token, lastModified);
    account_.syncToken = token;
    account_.tokenLastModified = lastModified;
  }

  // The rows the book would send for an event: only those that are events.
  bool oneRound(bool full) {
    fetched_.clear();
    bodies_.clear();
    fullNext_ = false;
    // Before anything of the book is read: a write after it counts as news
    // for the next sync.
    const std::int64_t bookChanges = book_.changeCount();
    if (firstRound_ && looksAtLastChange()) {
      const DavReply r = askLastChange(lastChange_);
      if (!r.answered() || r.status == 401) return fail(r, failureOf(r, "一覧の送信"));
      lookedAtLastChange_ = true;
      if (quietByLastChange(bookChanges)) {
        // Nothing written in the book, and the calendar's last change is the
        // one the last full query saw: nothing to ask or read.
        report_.quiet = options_.quiet;
        return true;
      }
    }
    sync::Listing listing;
    std::optional<std::string> newToken;
    if (!list(listing, newToken, full)) return false;
    if (firstRound_ && lookedAtLastChange_) learnLastChange(listing, newToken, full);
    if (firstRound_ && quietSince(bookChanges, listing, newToken)) {
      // Nothing written in the book and nothing changed on the server since
      // a sync that found nothing to do: nothing to read either. A safe
      // last-modified seen now serves the same token as well as one before.
      const std::string kept = keptLastChange();
      if (*newToken != account_.syncToken) storeToken(*newToken, kept);
      else if (!kept.empty() && kept != account_.tokenLastModified) storeToken(*newToken, kept);
      report_.quiet = net::QuietMark{bookChanges, *newToken, options_.today, lastChangeMark()};
      return true;
    }
    const bool first = firstRound_;
    firstRound_ = false;
    links_ = book_.syncLinks();
    const std::vector<SyncLink>& links = links_;
    linkByHref_.clear();
    for (const SyncLink& l : links) linkByHref_[l.href] = l.contentHash;
    // A resource a refused upload named as holding the event's UID is read
    // whether the listing shows it changed or not.
    for (const std::string& href : adoptHrefs_) {
      const bool linked = std::any_of(links.begin(), links.end(), [&](const SyncLink& l) { return l.href == href; });
      if (!linked && !listing.etags.contains(href)) listing.etags[href] = {};
    }
    if (!fetch(sync::hrefsToFetch(links, listing))) return false;

    const std::string empty = sync::contentHash({});
    std::unordered_map<std::string, std::string> linkHash;
    for (const SyncLink& l : links) linkHash[l.uid] = l.contentHash;
    events_.clear();
    std::vector<sync::LocalEvent> local;
    for (SyncEventRows& e : book_.syncEvents(token_)) {
      const std::string hash = sync::contentHash(e.rows);
      const auto lh = linkHash.find(e.uid);
      // An event of no rows is gone only if it had rows when last synced.
      const bool gone = e.rows.empty() && !(lh != linkHash.end() && lh->second == empty);
      local.push_back({e.uid, hash, sync::matchKey(e.rows), gone});
      events_[e.uid] = std::move(e);
    }
    const std::vector<Action> actions = sync::decide(links, local, listing, fetched_);
    if (options_.planned) options_.planned();
    bool pulledAll = true;
    for (std::size_t i = 0; i < actions.size();) {
      if (actions[i].step == Step::Upload) {
        // A run of uploads goes together, a few at once.
        std::size_t end = i;
        while (end < actions.size() && actions[end].step == Step::Upload) ++end;
        if (!uploadAll(actions, i, end)) pulledAll = false;
        i = end;
      } else if (!apply(actions[i++])) {
        pulledAll = false;
      }
      if (!report_.error.isEmpty() && stop_) return false;
    }
    // The token moves on only once every change it covers is in the book.
    std::set<std::string> fetchedHrefs;
    for (const auto& f : fetched_) fetchedHrefs.insert(f.href);
    for (const std::string& h : sync::hrefsToFetch(links, listing)) {
      if (!fetchedHrefs.contains(h)) pulledAll = false;
    }
    if (pulledAll && newToken && newToken->size() < 4096) {
      // The last-modified seen before the first query is older than this
      // round's: still one that a change after the token's query moves.
      storeToken(*newToken, keptLastChange());
      if (first && actions.empty() && report_.error.isEmpty()) {
        report_.quiet = net::QuietMark{bookChanges, *newToken, options_.today, lastChangeMark()};
      }
    }
    return true;
  }

  // Whether the book and the calendar are as the given mark found them.
  bool quietSince(std::int64_t bookChanges, const sync::Listing& listing,
                  const std::optional<std::string>& newToken) const {
    const std::optional<net::QuietMark>& q = options_.quiet;
    return q && q->bookChanges == bookChanges && q->today == options_.today &&
           q->token == account_.syncToken && !account_.syncToken.empty() && newToken &&
           newToken->size() < 4096 && !listing.complete && listing.etags.empty() &&
           listing.removed.empty();
  }

  bool apply(const Action& a) {
    try {
      switch (a.step) {
        case Step::Download: return download(a, false);
        case Step::Conflict: return download(a, true);
        case Step::Link: return link(a);
        case Step::Upload: return false;  // uploadAll() sends them
        case Step::DeleteRemote: return deleteRemote(a);
        case Step::DeleteLocal:
        case Step::DropLink: {
          SyncWrite w;
          w.uid = a.uid;
          w.forgetEvent = true;
          w.unlink = a.href;
          w.expected = seen(a.uid);
          if (!written(book_.applySync(w))) return false;
          if (a.step == Step::DeleteLocal) ++report_.deletedHere;
          return true;
        }
      }
    } catch (const DbError& e) {
      stopOn(e);
    }
    return false;
  }

  // The book's event as this round read it, for a write to check that
  // nothing changed it since.
  SyncEventRows seen(const std::string& uid) const {
    const auto it = events_.find(uid);
    if (it != events_.end()) return it->second;
    return {uid, {}, false};
  }

  // Whether a write went in; one that met a change made meanwhile in the
  // book is decided again in the next round, with that change seen.
  bool written(const ApplyResult& r) {
    if (r.status != ApplyResult::Status::ChangedSince) return true;
    again_ = true;
    return false;
  }

  bool download(const Action& a, bool conflict) {
    const auto b = bodies_.find(a.href);
    if (b == bodies_.end()) return false;
    const sync::ResourceEvent& ev = b->second.event;
    SyncWrite w;
    w.uid = ev.uid;
    w.rows = ev.rows;
    w.component = b->second.text;
    if (conflict) {
      const auto mine = events_.find(a.uid);
      if (mine != events_.end()) {
        w.copies = sync::conflictCopies(mine->second.rows);
        if (!mine->second.known) {
          // A row of no event: it goes, and comes back as the copy.
          w.bindRows.clear();
          for (const StoredEntry& r : mine->second.rows) w.bindRows.push_back(r.id);
        }
      }
      ++report_.conflicts;
      again_ = true;  // the copy goes up in the next round
    } else {
      ++report_.downloaded;
    }
    w.link = SyncLink{a.href, ev.uid, a.etag, sync::contentHash(sync::entriesOf(ev.rows)), {}};
    w.expected = seen(a.uid);
    if (!written(book_.applySync(w))) {
      if (conflict) --report_.conflicts;
      else --report_.downloaded;
      return false;
    }
    return true;
  }

  bool link(const Action& a) {
    const std::string localUid = a.localUid.empty() ? a.uid : a.localUid;
    const auto mine = events_.find(localUid);
    SyncWrite w;
    w.uid = a.uid;
    std::string hash = sync::contentHash({});
    if (mine != events_.end()) {
      hash = sync::contentHash(mine->second.rows);
      for (const StoredEntry& r : mine->second.rows) w.bindRows.push_back(r.id);
      if (localUid != a.uid && mine->second.known) w.dropEvents.push_back(localUid);
    }
    const auto b = bodies_.find(a.href);
    if (b != bodies_.end()) w.component = b->second.text;
    w.link = SyncLink{a.href, a.uid, a.etag, hash, {}};
    w.expected = seen(localUid);
    if (!written(book_.applySync(w))) return false;
    if (!a.localUid.empty() || adopting_.contains(a.uid)) ++report_.linked;
    return true;
  }

  // The ETag of a resource the server did not give one for.
  std::string etagOf(const QUrl& url) {
    const DavReply r = dav_.send("PROPFIND", url, sync::etagListQuery(), xmlHeaders("0"));
    if (r.status == 207) {
      const sync::Multistatus m = multistatusOf(r);
      for (const auto& res : m.resources) {
        if (res.etag) return *res.etag;
      }
    }
    const DavReply g = dav_.send("HEAD", url);
    return sync::cleanEtag(g.etag.toStdString());
  }

  // An event ready to go up: its resource, and what the book notes of it.
  struct Outgoing {
    std::string uid;
    std::string href;
    QUrl url;
    std::string etag;  // If-Match; empty for a new resource
    std::string hash;
    ResourceBody body;
    SyncWrite pending;
  };

  // The upload of an action, or nothing when no row of its event is one.
  std::optional<Outgoing> outgoing(const Action& a) {
    const auto mine = events_.find(a.uid);
    if (mine == events_.end()) return std::nullopt;
    const SyncEventRows& e = mine->second;
    Outgoing o;
    o.body = resourceBody(book_, e, zone_, options_.now);
    if (o.body.text.empty()) return std::nullopt;
    o.uid = e.uid;
    o.href = a.href.empty() ? sync::resourceHref(pathOf(calendar_), e.uid) : a.href;
    o.url = withPath(calendar_, o.href);
    o.etag = a.etag;
    o.hash = sync::contentHash(e.rows);
    // Recorded before it goes: a sync cut off before the answer is stored
    // then knows the server's copy for this one.
    o.pending.uid = e.uid;
    if (!e.known) {
      for (const StoredEntry& row : e.rows) o.pending.bindRows.push_back(row.id);
    }
    SyncLink link{o.href, e.uid, a.etag, {}, o.hash};
    if (const auto l = linkByHref_.find(o.href); l != linkByHref_.end()) link.contentHash = l->second;
    o.pending.link = link;
    return o;
  }

  // Notes the uploads in the book, each in a transaction of its own, the
  // last one waiting for the disk: the log keeps its commits in order, so
  // every note is then on the disk before any of them goes. The server's
  // copy must never outlive the book's note of it, or a power cut after the
  // upload would leave the next sync meeting its own copy as a stranger's.
  void note(const std::vector<Outgoing>& batch) {
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (i + 1 == batch.size()) {
        const FlushedCommits flushed(book_.database());
        book_.applySync(batch[i].pending);
      } else {
        book_.applySync(batch[i].pending);
      }
    }
  }

  DavTransport::Request request(const Outgoing& o) const {
    DavTransport::Headers h{{"Content-Type", "text/calendar; charset=utf-8"}};
    if (o.etag.empty()) h.emplace_back("If-None-Match", "*");
    else h.emplace_back("If-Match", QByteArray::fromStdString(o.etag));
    return {"PUT", o.url, QByteArray::fromStdString(o.body.text), std::move(h)};
  }

  // What the server's answer to an upload means for the book.
  bool uploaded(Outgoing& o, const DavReply& r) {
    if (!r.answered() || r.status == 401) {
      stop_ = true;
      return fail(r, failureOf(r, "予定の送信"));
    }
    if (r.status == 412) {
      // Changed or made there meanwhile: the next round reads it first.
      again_ = true;
      return false;
    }
    if (r.status == 409) {
      const sync::UidConflict held = sync::uidConflictOf(r.body, pathOf(o.url));
      if (held.found) return adopt(r, o.uid, o.href, o.etag, held);
    }
    if (r.status < 200 || r.status >= 300) {
      return fail(r, failureOf(r, "予定の送信"));
    }
    std::string etag = sync::cleanEtag(r.etag.toStdString());
    // A weak ETag says nothing about the bytes: ask for the real one.
    if (etag.empty() || etag.rfind("W/", 0) == 0) etag = etagOf(o.url);
    SyncWrite w;
    w.uid = o.uid;
    // Components the rows could not be said as stay, for the next time.
    if (o.body.asSeries || !o.body.hadComponents) w.component = o.body.text;
    w.link = SyncLink{o.href, o.uid, etag, o.hash, {}};
    book_.applySync(w);
    ++report_.uploaded;
    if (o.body.asSeries) {
      // The rows are what the components sent say, unless they changed
      // meanwhile: then they are a change still to go up.
      SyncWrite sent;
      sent.uid = o.uid;
      sent.sentAsSeries = std::move(o.body.asSeries);
      sent.expected = seen(o.uid);
      book_.applySync(sent);
    }
    return true;
  }

  // The uploads of actions [from, to), a few PUTs out at once: each noted
  // in the book before it goes (in batches, see note()), each answer taken
  // in the order they went, its rows and state in a transaction of its own.
  // A failure that ends the sync sends nothing more; the answers of those
  // already out are still taken. Whether every one went up.
  bool uploadAll(const std::vector<Action>& actions, std::size_t from, std::size_t to) {
    bool all = true;
    constexpr std::size_t kNoteBatch = 32;
    std::size_t at = from;
    std::deque<Outgoing> noted;  // on the disk, not yet sent
    std::deque<Outgoing> out;    // sent, in their order
    const auto next = [&]() -> std::optional<DavTransport::Request> {
      if (stop_) return std::nullopt;
      try {
        if (noted.empty()) {
          std::vector<Outgoing> batch;
          while (at < to && batch.size() < kNoteBatch) {
            const Action& a = actions[at++];
            if (std::optional<Outgoing> o = outgoing(a)) batch.push_back(std::move(*o));
            else if (!events_.contains(a.uid)) all = false;
          }
          note(batch);
          for (Outgoing& o : batch) noted.push_back(std::move(o));
        }
      } catch (const DbError& e) {
        all = false;
        stopOn(e);
        return std::nullopt;
      }
      if (noted.empty()) return std::nullopt;
      out.push_back(std::move(noted.front()));
      noted.pop_front();
      return request(out.back());
    };
    const auto take = [&](const DavReply& r) {
      Outgoing o = std::move(out.front());
      out.pop_front();
      try {
        if (!uploaded(o, r)) all = false;
      } catch (const DbError& e) {
        all = false;
        stopOn(e);
      }
      return !stop_;
    };
    dav_.sendEach(std::size_t(std::max(1, options_.uploadWindow)), next, take);
    // Those never sent are noted, and go up with the next sync.
    return all && at == to && noted.empty() && out.empty();
  }

  void stopOn(const DbError& e) {
    stop_ = true;
    report_.error = QStringLiteral("データファイルに書き込めません。") + QString::fromStdString(describe(e));
  }

  // The server refused a new resource because another one holds the
  // event's UID already (another client made it meanwhile, or the listing
  // did not show it): the book's event becomes that resource, read in the
  // next round, instead of going up a second time.
  bool adopt(const DavReply& r, const std::string& uid, const std::string& href, const std::string& etag,
             const sync::UidConflict& held) {
    if (!etag.empty() || adopting_.contains(uid)) {
      return fail(r, QStringLiteral("サーバーの別の予定が同じ UID を使っているため、予定を送れませんでした。"));
    }
    if (held.href) {
      std::string collection = pathOf(calendar_);
      if (collection.back() != '/') collection.push_back('/');
      if (held.href->rfind(collection, 0) != 0 || held.href->size() == collection.size()) {
        return fail(r, QStringLiteral("同じ UID の予定がサーバーの別の場所（%1）にあるため、予定を送れませんでした。")
                           .arg(QString::fromStdString(*held.href)));
      }
      adoptHrefs_.insert(*held.href);
    } else {
      fullNext_ = true;
    }
    adopting_.insert(uid);
    SyncWrite w;
    w.uid = uid;
    w.unlink = href;
    book_.applySync(w);
    again_ = true;
    return false;
  }

  bool deleteRemote(const Action& a) {
    const DavReply r = dav_.send("DELETE", withPath(calendar_, a.href), {},
                                 {{"If-Match", QByteArray::fromStdString(a.etag)}});
    if (!r.answered() || r.status == 401) {
      stop_ = true;
      return fail(r, failureOf(r, "予定の削除"));
    }
    if (r.status == 412) {
      // Changed there meanwhile: the edit wins, the next round fetches it.
      again_ = true;
      return false;
    }
    if ((r.status < 200 || r.status >= 300) && r.status != 404 && r.status != 410) {
      return fail(r, failureOf(r, "予定の削除"));
    }
    SyncWrite w;
    w.uid = a.uid;
    w.forgetEvent = true;
    w.unlink = a.href;
    w.expected = seen(a.uid);
    if (!written(book_.applySync(w))) {
      // Brought back meanwhile (an undo of the delete): the server's copy is
      // gone, the event stays and goes up again as a new resource.
      SyncWrite keep;
      keep.unlink = a.href;
      book_.applySync(keep);
      return false;
    }
    ++report_.deletedThere;
    return true;
  }

  struct Body {
    sync::ResourceEvent event;
    std::string text;
  };

  Book& book_;
  SyncAccount account_;
  SyncOptions options_;
  QUrl calendar_;
  DavTransport dav_;
  std::string zone_;
  std::string token_;
  SyncReport report_;
  std::vector<SyncLink> links_;
  std::unordered_map<std::string, std::string> linkByHref_;  // href -> its content hash
  std::vector<sync::ServerEvent> fetched_;
  std::unordered_map<std::string, Body> bodies_;
  std::unordered_map<std::string, SyncEventRows> events_;
  // Events whose upload met another resource holding their UID, and the
  // resources named so.
  std::set<std::string> adopting_;
  std::set<std::string> adoptHrefs_;
  // The calendar's last-modified as asked before the first token query.
  sync::LastChangeSeen lastChange_;
  bool lookedAtLastChange_ = false;
  bool again_ = false;
  bool firstRound_ = true;
  bool fullNext_ = false;
  bool stop_ = false;
};

}  // namespace


ResourceBody resourceBody(Book& book, const SyncEventRows& e, const std::string& zone,
                          std::chrono::sys_seconds now) {
  ResourceBody body;
  if (e.known) {
    if (const auto grouped = book.groupedEvent(e.uid); grouped && !grouped->component.empty()) {
      body.hadComponents = true;
      const auto out = ical::seriesOut(grouped->component, grouped->links, zone, now);
      if (out && out->alone.empty() && !out->components.empty()) {
        body.text = ical::calendarOfComponents(out->components);
        body.asSeries = out->overridden;
      }
    }
  }
  if (body.text.empty()) body.text = ical::eventCalendar(e.uid, e.rows, zone, now);
  return body;
}

SyncReport syncBook(Book& book, const SyncOptions& options) {
  const std::optional<SyncAccount> account = book.syncAccount();
  if (!account) {
    SyncReport r;
    r.error = QStringLiteral("同期するサーバーが設定されていません。");
    return r;
  }
  // A sync's commits do not each wait for the disk: a power cut that loses
  // the last of them leaves the book as a sync cut off there, each
  // resource's rows and state together or not at all, which the next sync
  // finishes as after a kill.
  const UnflushedCommits unflushed(book.database());
  // The series reach today's horizon before they are compared with the
  // server's, whose are read to it; a first series gets its year recorded.
  const auto extend = [&] {
    try {
      ical::extendHorizon(book, options.today);
    } catch (const DbError&) {
      // The sync meets a failing file itself.
    }
  };
  extend();
  SyncReport report = SyncRun(book, *account, options).run();
  extend();
  try {
    book.storeSyncResult(
        QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString(),
        report.summary().toStdString());
  } catch (const DbError&) {
    // The outcome is told anyway; only its record is missing.
  }
  return report;
}

}  // namespace hinoteku::net

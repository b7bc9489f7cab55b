#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace hinoteku::sync {

// The bodies of the WebDAV and CalDAV requests the client sends.
QByteArray principalQuery();     // PROPFIND: current-user-principal
QByteArray homeSetQuery();       // PROPFIND: calendar-home-set
QByteArray calendarsQuery();     // PROPFIND Depth 1: what each collection is and holds
QByteArray etagListQuery();      // PROPFIND Depth 1: each resource's ETag
QByteArray lastModifiedQuery();  // PROPFIND Depth 0: a collection's getlastmodified
// PROPFIND Depth 1 of a calendar without sync-collection: each resource's
// ETag, and the reports the calendar offers (to see when it gains one).
QByteArray collectionListingQuery();
QByteArray syncCollectionQuery(const std::string& token);  // REPORT sync-collection
QByteArray multigetQuery(const std::vector<std::string>& hrefs);  // REPORT calendar-multiget
QByteArray makeCalendarBody(const QString& name);  // MKCALENDAR with a name, for events

// One <response> of a multistatus, with the properties a 2xx propstat
// gave. href is the path, percent-decoded, resolved against the request's.
struct DavResource {
  std::string href;
  // The response's own status (a sync-collection's 404 for a removed
  // resource), 0 when it has none.
  int status = 0;
  std::optional<std::string> etag;
  std::optional<std::string> lastModified;  // getlastmodified, as sent
  std::optional<std::string> calendarData;
  std::optional<QString> displayName;
  std::optional<std::string> principal;  // current-user-principal's href
  std::optional<std::string> homeSet;    // calendar-home-set's href
  bool collection = false;
  bool calendar = false;
  // The components a calendar holds; empty when it did not say (all of them).
  std::vector<std::string> components;
  // The reports of its supported-report-set (sync-collection,
  // calendar-multiget...), when the server told them.
  std::optional<std::vector<std::string>> reports;
};

struct Multistatus {
  std::vector<DavResource> resources;
  std::optional<std::string> syncToken;
  // Empty when the body read as a multistatus; else why not (Japanese).
  QString error;
  bool ok() const { return error.isEmpty(); }
};

// Reads a 207 body. basePath is the path the request went to, for
// relative hrefs.
Multistatus parseMultistatus(QByteArrayView body, const std::string& basePath);

// The path an href names, percent-decoded, resolved against basePath.
std::string hrefPath(const QString& href, const std::string& basePath);

// What a 409's body says of a PUT refused because another resource holds
// the event's UID (CALDAV:no-uid-conflict): whether it says so, and that
// resource's path when it names it.
struct UidConflict {
  bool found = false;
  std::optional<std::string> href;
};
UidConflict uidConflictOf(QByteArrayView body, const std::string& basePath);

// Whether a calendar holds events (says VEVENT or says nothing).
bool holdsEvents(const DavResource& r);

// An ETag as the servers send it, weak prefix and all; quotes kept, since
// If-Match takes it back as it came.
std::string cleanEtag(std::string etag);

}  // namespace hinoteku::sync

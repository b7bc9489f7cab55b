/*
 * Writes the XML bodies of the CalDAV requests and reads the servers' answers. Each query is built
 * by body, most of them through propfind, which only names the properties wanted. Answers are read
 * in one forward pass by Reader, whose methods each consume the element they are given, so that
 * the next read starts at its sibling. Paths are held decoded: hrefPath brings a server's hrefs to
 * that form, and multigetQuery encodes them again on the way out.
 */
#include "sync/davxml.h"

#include <QUrl>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <functional>

namespace hinoteku::sync {

namespace {

// Elements are matched by namespace and local name, not by prefix, so a server may write D:, d: or
// no prefix at all.
const QString kDav = QStringLiteral("DAV:");
const QString kCalDav = QStringLiteral("urn:ietf:params:xml:ns:caldav");
const QString kCalServer = QStringLiteral("http://calendarserver.org/ns/");

// A body in the DAV namespace with the CalDAV one beside it.
QByteArray body(const QString& root, const QString& rootNs,
                const std::function<void(QXmlStreamWriter&)>& inner) {
  QByteArray out;
  QXmlStreamWriter w(&out);
  w.writeStartDocument();
  // Declared before the root is opened, so both prefixes land on the root and hold for everything
  // inside it.
  w.writeNamespace(kDav, QStringLiteral("d"));
  w.writeNamespace(kCalDav, QStringLiteral("c"));
  w.writeStartElement(rootNs, root);
  inner(w);
  w.writeEndElement();
  w.writeEndDocument();
  return out;
}

QByteArray propfind(const std::vector<std::pair<QString, QString>>& props) {
  return body(QStringLiteral("propfind"), kDav, [&](QXmlStreamWriter& w) {
    w.writeStartElement(kDav, QStringLiteral("prop"));
    for (const auto& [ns, name] : props) w.writeEmptyElement(ns, name);
    w.writeEndElement();
  });
}

}  // namespace

QByteArray principalQuery() { return propfind({{kDav, QStringLiteral("current-user-principal")}}); }

QByteArray homeSetQuery() { return propfind({{kCalDav, QStringLiteral("calendar-home-set")}}); }

// The resource type tells calendars from other collections, and the component set is what
// holdsEvents goes by.
QByteArray calendarsQuery() {
  return propfind({{kDav, QStringLiteral("resourcetype")},
                   {kDav, QStringLiteral("displayname")},
                   {kCalDav, QStringLiteral("supported-calendar-component-set")}});
}

QByteArray etagListQuery() {
  return propfind({{kDav, QStringLiteral("resourcetype")}, {kDav, QStringLiteral("getetag")}});
}

QByteArray lastModifiedQuery() { return propfind({{kDav, QStringLiteral("getlastmodified")}}); }

QByteArray collectionListingQuery() {
  return propfind({{kDav, QStringLiteral("resourcetype")},
                   {kDav, QStringLiteral("getetag")},
                   {kDav, QStringLiteral("supported-report-set")}});
}

// An empty token makes an empty sync-token element, which in WebDAV sync asks for the whole
// collection as a first sync.
QByteArray syncCollectionQuery(const std::string& token) {
  return body(QStringLiteral("sync-collection"), kDav, [&](QXmlStreamWriter& w) {
    w.writeTextElement(kDav, QStringLiteral("sync-token"), QString::fromStdString(token));
    // Level 1 covers the collection's direct members only.
    w.writeTextElement(kDav, QStringLiteral("sync-level"), QStringLiteral("1"));
    w.writeStartElement(kDav, QStringLiteral("prop"));
    w.writeEmptyElement(kDav, QStringLiteral("getetag"));
    w.writeEndElement();
  });
}

// Takes decoded paths, as hrefPath returns them; one already encoded would be encoded twice.
QByteArray multigetQuery(const std::vector<std::string>& hrefs) {
  return body(QStringLiteral("calendar-multiget"), kCalDav, [&](QXmlStreamWriter& w) {
    w.writeStartElement(kDav, QStringLiteral("prop"));
    w.writeEmptyElement(kDav, QStringLiteral("getetag"));
    w.writeEmptyElement(kCalDav, QStringLiteral("calendar-data"));
    w.writeEndElement();
    for (const std::string& h : hrefs) {
      QUrl u;
      // Decoded mode takes a percent sign literally: "/cal/a b.ics" goes out as "/cal/a%20b.ics",
      // and "/cal/5%.ics" as "/cal/5%25.ics".
      u.setPath(QString::fromStdString(h), QUrl::DecodedMode);
      w.writeTextElement(kDav, QStringLiteral("href"), u.path(QUrl::FullyEncoded));
    }
  });
}

QByteArray makeCalendarBody(const QString& name) {
  return body(QStringLiteral("mkcalendar"), kCalDav, [&](QXmlStreamWriter& w) {
    w.writeStartElement(kDav, QStringLiteral("set"));
    w.writeStartElement(kDav, QStringLiteral("prop"));
    w.writeTextElement(kDav, QStringLiteral("displayname"), name);
    // Restricts the new calendar to events, so holdsEvents accepts it when the server lists the
    // set back.
    w.writeStartElement(kCalDav, QStringLiteral("supported-calendar-component-set"));
    w.writeStartElement(kCalDav, QStringLiteral("comp"));
    w.writeAttribute(QStringLiteral("name"), QStringLiteral("VEVENT"));
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndElement();
  });
}

std::string hrefPath(const QString& href, const std::string& basePath) {
  QUrl base;
  base.setScheme(QStringLiteral("http"));
  base.setHost(QStringLiteral("h"));
  base.setPath(QString::fromStdString(basePath), QUrl::DecodedMode);
  const QUrl resolved = base.resolved(QUrl(href.trimmed(), QUrl::TolerantMode));
  return resolved.path(QUrl::FullyDecoded).toStdString();
}

bool holdsEvents(const DavResource& r) {
  if (!r.calendar) return false;
  // CalDAV lets a server leave the set out, which means that every component type is accepted.
  if (r.components.empty()) return true;
  for (const std::string& c : r.components) {
    // Reader stores the names in upper case, so an exact comparison is enough.
    if (c == "VEVENT") return true;
  }
  return false;
}

// Trims outer white space only. The quotes and a W/ prefix are part of the ETag and stay.
std::string cleanEtag(std::string etag) {
  const auto first = etag.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  etag.erase(0, first);
  // A character other than white space is known to exist here, so the search cannot fail.
  etag.erase(etag.find_last_not_of(" \t\r\n") + 1);
  return etag;
}

namespace {

int statusOf(const QString& line) {
  // "HTTP/1.1 404 Not Found"
  const QStringList parts = line.simplified().split(QLatin1Char(' '));
  // Zero stands for an unreadable status; it lies outside 200 to 299, so a propstat with it is
  // dropped.
  if (parts.size() < 2) return 0;
  bool ok = false;
  const int code = parts[1].toInt(&ok);
  return ok ? code : 0;
}

// The properties of one propstat, kept until its status says whether they count.
struct Props {
  std::optional<std::string> etag, calendarData, principal, homeSet, lastModified;
  std::optional<QString> displayName;
  bool collection = false, calendar = false;
  std::vector<std::string> components;
  // Unset means that the property was not given; an empty list means that it was given and named
  // no report.
  std::optional<std::vector<std::string>> reports;
};

// Each method starts on an open element and leaves the stream at that element's end. Every child
// must therefore be read or skipped, or its own children would be taken for siblings.
class Reader {
 public:
  Reader(QByteArrayView body, const std::string& base) : xml_(body.toByteArray()), base_(base) {}

  Multistatus read() {
    Multistatus out;
    // An answer that is not XML, or is an HTML page, ends here.
    if (!xml_.readNextStartElement() || !is(kDav, "multistatus")) {
      out.error = QStringLiteral("サーバーの応答が WebDAV の multistatus ではありません。");
      return out;
    }
    while (xml_.readNextStartElement()) {
      if (is(kDav, "response")) {
        out.resources.push_back(response());
      } else if (is(kDav, "sync-token")) {
        out.syncToken = xml_.readElementText().trimmed().toStdString();
      } else {
        xml_.skipCurrentElement();
      }
    }
    // A body cut short could pass for a complete list with members missing, so nothing read from
    // it is kept.
    if (xml_.hasError()) {
      out.resources.clear();
      out.syncToken.reset();
      out.error = QStringLiteral("サーバーの応答の XML が壊れています（") + xml_.errorString() +
                  QStringLiteral("）。");
    }
    return out;
  }

 private:
  bool is(const QString& ns, const char* name) const {
    return xml_.namespaceUri() == ns && xml_.name() == QLatin1String(name);
  }

  // readElementText raises a stream error on a child element, so a malformed href makes read()
  // reject the whole answer.
  std::string href() { return hrefPath(xml_.readElementText(), base_); }

  DavResource response() {
    DavResource r;
    while (xml_.readNextStartElement()) {
      if (is(kDav, "href")) {
        r.href = href();
      } else if (is(kDav, "status")) {
        // A status directly under the response speaks for the resource itself, such as 404 for a
        // removed member in a sync-collection answer.
        r.status = statusOf(xml_.readElementText());
      } else if (is(kDav, "propstat")) {
        Props p;
        int status = 0;
        while (xml_.readNextStartElement()) {
          if (is(kDav, "prop")) props(p);
          else if (is(kDav, "status")) status = statusOf(xml_.readElementText());
          else xml_.skipCurrentElement();
        }
        // With getetag under 200 and displayname under 404, only the ETag counts. A propstat
        // without a status keeps 0 and is dropped too.
        if (status >= 200 && status < 300) {
          // Only values present are copied, so that a second successful propstat does not erase
          // what the first one gave.
          if (p.etag) r.etag = p.etag;
          if (p.lastModified) r.lastModified = p.lastModified;
          if (p.calendarData) r.calendarData = p.calendarData;
          if (p.displayName) r.displayName = p.displayName;
          if (p.principal) r.principal = p.principal;
          if (p.homeSet) r.homeSet = p.homeSet;
          r.collection = r.collection || p.collection;
          r.calendar = r.calendar || p.calendar;
          if (!p.components.empty()) r.components = p.components;
          if (p.reports) r.reports = p.reports;
        }
      } else {
        xml_.skipCurrentElement();
      }
    }
    return r;
  }

  // The first href inside the current element.
  std::optional<std::string> innerHref() {
    std::optional<std::string> found;
    while (xml_.readNextStartElement()) {
      // Later hrefs are skipped rather than ending the loop, since the stream must reach the
      // parent's end.
      if (is(kDav, "href") && !found) found = href();
      else xml_.skipCurrentElement();
    }
    return found;
  }

  void props(Props& p) {
    while (xml_.readNextStartElement()) {
      if (is(kDav, "getetag")) {
        p.etag = cleanEtag(xml_.readElementText().toStdString());
      } else if (is(kDav, "getlastmodified")) {
        const QString text = xml_.readElementText().trimmed();
        // An empty element is treated as if the property were not given.
        if (!text.isEmpty()) p.lastModified = text.toStdString();
      } else if (is(kCalDav, "calendar-data")) {
        p.calendarData = xml_.readElementText().toStdString();
      } else if (is(kDav, "displayname")) {
        p.displayName = xml_.readElementText().trimmed();
      } else if (is(kDav, "current-user-principal")) {
        p.principal = innerHref();
      } else if (is(kCalDav, "calendar-home-set")) {
        p.homeSet = innerHref();
      } else if (is(kDav, "resourcetype")) {
        while (xml_.readNextStartElement()) {
          if (is(kDav, "collection")) p.collection = true;
          if (is(kCalDav, "calendar")) p.calendar = true;
          // Runs for matched elements as well, since testing a name does not consume the element.
          xml_.skipCurrentElement();
        }
      } else if (is(kDav, "supported-report-set")) {
        // <supported-report><report><sync-collection/></report></supported-report>
        p.reports.emplace();
        while (xml_.readNextStartElement()) {
          if (!is(kDav, "supported-report")) {
            xml_.skipCurrentElement();
            continue;
          }
          while (xml_.readNextStartElement()) {
            if (!is(kDav, "report")) {
              xml_.skipCurrentElement();
              continue;
            }
            while (xml_.readNextStartElement()) {
              // Keeps the local name alone, for example "sync-collection", without its namespace.
              p.reports->push_back(xml_.name().toString().toStdString());
              xml_.skipCurrentElement();
            }
          }
        }
      } else if (is(kCalDav, "supported-calendar-component-set")) {
        while (xml_.readNextStartElement()) {
          if (is(kCalDav, "comp")) {
            p.components.push_back(
                xml_.attributes().value(QLatin1String("name")).toString().toUpper().toStdString());
          }
          xml_.skipCurrentElement();
        }
      } else {
        xml_.skipCurrentElement();
      }
    }
  }

  QXmlStreamReader xml_;
  std::string base_;
};

}  // namespace

UidConflict uidConflictOf(QByteArrayView body, const std::string& basePath) {
  UidConflict out;
  QXmlStreamReader xml(body.toByteArray());
  // <D:error><C:no-uid-conflict><D:href>/cal/other.ics</D:href></C:no-uid-conflict></D:error>
  if (xml.readNextStartElement() && xml.namespaceUri() == kDav && xml.name() == QLatin1String("error")) {
    while (xml.readNextStartElement()) {
      if (xml.namespaceUri() != kCalDav || xml.name() != QLatin1String("no-uid-conflict")) {
        xml.skipCurrentElement();
        continue;
      }
      out.found = true;
      while (xml.readNextStartElement()) {
        if (xml.namespaceUri() == kDav && xml.name() == QLatin1String("href") && !out.href) {
          const QString href = xml.readElementText().trimmed();
          // An empty href leaves the name unset, so the conflict is reported without the resource
          // it is with.
          if (!href.isEmpty()) out.href = hrefPath(href, basePath);
        } else {
          xml.skipCurrentElement();
        }
      }
    }
  }
  // A body that breaks off still says what it is, without the name.
  if (!out.found && body.toByteArray().contains("no-uid-conflict")) out.found = true;
  // After an XML error the href may be incomplete, so it is dropped while found stays as it is.
  if (xml.hasError()) out.href.reset();
  return out;
}

Multistatus parseMultistatus(QByteArrayView body, const std::string& basePath) {
  return Reader(body, basePath).read();
}

}  // namespace hinoteku::sync

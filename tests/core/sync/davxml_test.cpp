/*
 * Checks the XML side of CalDAV on literal bodies: reading multistatus answers and 409 error
 * bodies, writing request bodies, and the helpers for paths and etags. parseMultistatus takes a
 * body and the path it was asked from, resolves each href against that path and lists the
 * resources in the order of the document. A property that was not given, or that the server
 * answered with 404, stays empty without making the whole answer an error. The bodies bind the
 * same namespaces to different prefixes or to none, so reading cannot depend on a prefix.
 */
#include <gtest/gtest.h>

#include <QXmlStreamReader>

#include "sync/davxml.h"

namespace hinoteku::sync {
namespace {

TEST(Multistatus, ReadsEtagsDataAndTheSyncToken) {
  // The XML declaration follows the opening parenthesis directly, because XML allows nothing
  // before it, not even a line break.
  const char* body = R"(<?xml version="1.0"?>
<multistatus xmlns="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav">
 <response><href>/u/cal/a%20b.ics</href>
  <propstat><prop><getetag>"e1"</getetag><C:calendar-data>BEGIN:VCALENDAR&#13;
END:VCALENDAR</C:calendar-data></prop><status>HTTP/1.1 200 OK</status></propstat>
  <propstat><prop><displayname/></prop><status>HTTP/1.1 404 Not Found</status></propstat>
 </response>
 <response><href>gone.ics</href><status>HTTP/1.1 404 Not Found</status></response>
 <sync-token>http://radicale.org/ns/sync/abc</sync-token>
</multistatus>)";
  const Multistatus m = parseMultistatus(body, "/u/cal/");
  ASSERT_TRUE(m.ok()) << m.error.toStdString();
  ASSERT_EQ(m.resources.size(), 2u);
  // Paths come out resolved and percent-decoded: a%20b.ics becomes "a b.ics", and the bare
  // gone.ics below gains the /u/cal/ it was asked from.
  EXPECT_EQ(m.resources[0].href, "/u/cal/a b.ics");
  EXPECT_EQ(m.resources[0].etag, "\"e1\"");
  // The carriage return survives only because the body writes it as &#13;. An XML reader turns a
  // literal CR LF into a single LF.
  EXPECT_EQ(m.resources[0].calendarData, "BEGIN:VCALENDAR\r\nEND:VCALENDAR");
  EXPECT_FALSE(m.resources[0].displayName);  // its propstat said 404
  EXPECT_EQ(m.resources[1].href, "/u/cal/gone.ics");
  // This 404 stands on the response itself and not in a propstat, which is how a sync report tells
  // that a member was removed.
  EXPECT_EQ(m.resources[1].status, 404);
  EXPECT_EQ(m.syncToken, "http://radicale.org/ns/sync/abc");
}

TEST(Multistatus, ReadsDiscoveryAndCalendars) {
  const char* body = R"(<d:multistatus xmlns:d="DAV:" xmlns:cal="urn:ietf:params:xml:ns:caldav">
 <d:response><d:href>/dav/</d:href><d:propstat><d:prop>
  <d:current-user-principal><d:href>/dav/principals/me/</d:href></d:current-user-principal>
  <cal:calendar-home-set><d:href>https://h.example/dav/cals/me/</d:href></cal:calendar-home-set>
  <d:resourcetype><d:collection/></d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
 <d:response><d:href>/dav/cals/me/work/</d:href><d:propstat><d:prop>
  <d:resourcetype><d:collection/><cal:calendar/></d:resourcetype><d:displayname> 仕事 </d:displayname>
  <cal:supported-calendar-component-set><cal:comp name="VEVENT"/><cal:comp name="VTODO"/></cal:supported-calendar-component-set>
 </d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
 <d:response><d:href>/dav/cals/me/todo/</d:href><d:propstat><d:prop>
  <d:resourcetype><d:collection/><cal:calendar/></d:resourcetype>
  <cal:supported-calendar-component-set><cal:comp name="VTODO"/></cal:supported-calendar-component-set>
 </d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
</d:multistatus>)";
  const Multistatus m = parseMultistatus(body, "/dav/");
  ASSERT_TRUE(m.ok());
  ASSERT_EQ(m.resources.size(), 3u);
  EXPECT_EQ(m.resources[0].principal, "/dav/principals/me/");
  // The server gave a full URL here, and only its path is kept.
  EXPECT_EQ(m.resources[0].homeSet, "/dav/cals/me/");
  // Three ways to answer: the first resource is a collection but no calendar, the second is a
  // calendar that lists VEVENT among its components, and the third is a calendar for VTODO only.
  EXPECT_FALSE(holdsEvents(m.resources[0]));
  // The spaces around the name in the body are trimmed.
  EXPECT_EQ(m.resources[1].displayName, QStringLiteral("仕事"));
  EXPECT_TRUE(holdsEvents(m.resources[1]));
  EXPECT_FALSE(holdsEvents(m.resources[2]));
}

TEST(Multistatus, ReadsTheReportsACalendarOffers) {
  const char* body = R"(<d:multistatus xmlns:d="DAV:">
 <d:response><d:href>/u/cal/</d:href><d:propstat><d:prop>
  <d:resourcetype><d:collection/></d:resourcetype>
  <d:supported-report-set>
   <d:supported-report><d:report><d:expand-property/></d:report></d:supported-report>
   <d:supported-report><d:report><d:sync-collection/></d:report></d:supported-report>
  </d:supported-report-set></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
 <d:response><d:href>/u/cal/a.ics</d:href><d:propstat><d:prop><d:getetag>"1"</d:getetag></d:prop>
  <d:status>HTTP/1.1 200 OK</d:status></d:propstat>
  <d:propstat><d:prop><d:supported-report-set/></d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>
 </d:response>
</d:multistatus>)";
  const Multistatus m = parseMultistatus(body, "/u/cal/");
  ASSERT_TRUE(m.ok()) << m.error.toStdString();
  ASSERT_EQ(m.resources.size(), 2u);
  // The names are those of the elements inside each report, in the order of the document and
  // without their prefix.
  EXPECT_EQ(m.resources[0].reports, (std::vector<std::string>{"expand-property", "sync-collection"}));
  // An empty optional and not an empty list: the element does appear in the body, but in a
  // propstat with status 404, so nothing is known of the reports.
  EXPECT_FALSE(m.resources[1].reports);  // not told
  EXPECT_EQ(m.resources[1].etag, "\"1\"");
}

// What a 409 says of a UID another resource holds.
struct Conflict409 {
  const char* name;
  const char* body;
  // Whether the body names the no-uid-conflict precondition, with or without an href.
  bool found;
  // The decoded path of the resource that holds the UID, or nullopt when the body gives no
  // complete one.
  std::optional<std::string> href;
};
void PrintTo(const Conflict409& c, std::ostream* os) { *os << c.name; }

class UidConflictBody : public ::testing::TestWithParam<Conflict409> {};

TEST_P(UidConflictBody, SaysWhetherAndWhere) {
  // The second argument is a resource and not a collection, so a relative href replaces its last
  // segment: other.ics against /u/cal/new.ics gives /u/cal/other.ics.
  const UidConflict c = uidConflictOf(GetParam().body, "/u/cal/new.ics");
  EXPECT_EQ(c.found, GetParam().found);
  EXPECT_EQ(c.href, GetParam().href);
}

// In broken_off the precondition was read before the body ended, so it counts as found. The href
// has no closing tag and may be only the start of a longer path, so it is not reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, UidConflictBody,
    ::testing::Values(
        Conflict409{"named", R"(<?xml version="1.0"?><D:error xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav">
<C:no-uid-conflict><D:href>/u/cal/%E6%97%A5.ics</D:href></C:no-uid-conflict></D:error>)", true, "/u/cal/日.ics"},
        Conflict409{"relative", R"(<error xmlns="DAV:"><no-uid-conflict xmlns="urn:ietf:params:xml:ns:caldav">
<href xmlns="DAV:">other.ics</href></no-uid-conflict></error>)", true, "/u/cal/other.ics"},
        // Radicale names none.
        Conflict409{"unnamed", R"(<?xml version="1.0"?>
<D:error xmlns:C="urn:ietf:params:xml:ns:caldav" xmlns:D="DAV:"><C:no-uid-conflict /></D:error>)", true, std::nullopt},
        Conflict409{"broken_off", R"(<D:error xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav"><C:no-uid-conflict><D:href>/u/cal/x)",
                    true, std::nullopt},
        Conflict409{"other_precondition", R"(<D:error xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav">
<C:valid-calendar-data/></D:error>)", false, std::nullopt},
        Conflict409{"no_body", "", false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The bodies are, in order: nothing at all, a well-formed page with the wrong root, one that
// breaks off, one with mismatched tags, and one whose nested entities would grow ten letters into
// hundreds of thousands.
TEST(Multistatus, RefusesWhatIsNoMultistatus) {
  for (const char* body : {"", "<html><body>Login</body></html>",
                           "<multistatus xmlns=\"DAV:\"><response><href>/a</href>",
                           "<multistatus xmlns=\"DAV:\"><response></multistatus>",
                           "<!DOCTYPE m [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
                           "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;\">"
                           "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]>"
                           "<multistatus xmlns=\"DAV:\"><response><href>&e;&e;&e;&e;&e;&e;</href>"
                           "</response></multistatus>"}) {
    const Multistatus m = parseMultistatus(body, "/");
    EXPECT_FALSE(m.ok()) << body;
    // The body that breaks off had already given an href, so this also shows that an error leaves
    // no partial list for a caller to take as complete.
    EXPECT_TRUE(m.resources.empty()) << body;
  }
}

// A body is read back by the same reader a server would use.
TEST(Requests, AreWellFormedAndCarryTheirValues) {
  // A sync token is opaque text from the server and may hold markup characters, which must be
  // escaped to keep the body well formed.
  const QByteArray sync = syncCollectionQuery("tok<&>");
  EXPECT_TRUE(sync.contains("tok&lt;&amp;&gt;"));
  const QByteArray get = multigetQuery({"/c/a b.ics", "/c/日.ics"});
  // Paths are passed in decoded and written percent-encoded, the reverse of reading an href: 日 is
  // the UTF-8 bytes E6 97 A5, and the slashes stay.
  EXPECT_TRUE(get.contains("/c/a%20b.ics"));
  EXPECT_TRUE(get.contains("/c/%E6%97%A5.ics"));
  const QByteArray mk = makeCalendarBody(QStringLiteral("Hinoteku"));
  EXPECT_TRUE(mk.contains("name=\"VEVENT\""));
  for (const QByteArray& b : {principalQuery(), homeSetQuery(), calendarsQuery(), etagListQuery(),
                              collectionListingQuery(), sync, get, mk}) {
    QXmlStreamReader r(b);
    while (!r.atEnd()) r.readNext();
    // atEnd() also turns true when the reader stops at an error, so only this check tells a
    // finished body from a malformed one.
    EXPECT_FALSE(r.hasError()) << b.toStdString();
  }
}

TEST(Href, ResolvesAndDecodes) {
  EXPECT_EQ(hrefPath(QStringLiteral("x.ics"), "/c/"), "/c/x.ics");
  EXPECT_EQ(hrefPath(QStringLiteral("/d/%E6%97%A5.ics"), "/c/"), "/d/日.ics");
  // The host is dropped even when it is another one; only the path counts.
  EXPECT_EQ(hrefPath(QStringLiteral("http://other/e/f.ics"), "/c/"), "/e/f.ics");
  // Only the surrounding white space goes. The weak mark W/ and the quotes are part of the etag
  // and stay.
  EXPECT_EQ(cleanEtag(" W/\"a\"\n"), "W/\"a\"");
}

}  // namespace
}  // namespace hinoteku::sync

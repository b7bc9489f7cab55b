#!/usr/bin/env python3
"""A proxy in front of a real CalDAV server that behaves like other servers do.

  davproxy.py --port P --log FILE [--upstream URL --user U --password PW] [behaviour...]

Every request is passed to the upstream server (Basic authentication with U
and PW there) and its answer passed back, except where a behaviour says
otherwise. Each request is logged as one JSON line to FILE: method, path,
depth, the root element of a REPORT's body, the authentication scheme the
client sent (and whether it was right), its If-Match/If-None-Match, and
the status answered.

Behaviours:
  --digest            the client must authenticate with Digest (RFC 7616:
                      MD5, qop=auth) as U/PW; anything else gets a 401
  --also-basic        the 401 offers Basic beside Digest (Basic is accepted)
  --nonce-uses N      a nonce goes stale after N requests (401 stale=true)
  --no-put-etag       an answer to PUT loses its ETag header
  --no-propfind-etag  a PROPFIND of one resource (Depth 0) loses getetag
  --no-sync-collection STATUS
                      REPORT sync-collection is refused with STATUS (403
                      answers DAV:supported-report), and supported-report-set
                      leaves it out
  --no-multiget       REPORT calendar-multiget is refused with 501
  --uid-race          the first PUT of a new resource finds the same event
                      (same UID) put just before by another client, at
                      peer-copy.ics in the same collection
  --race-summary TEXT that other client's copy has this SUMMARY
  --conflict-href [PATH]
                      a 409 no-uid-conflict names the resource holding the UID
                      (or PATH)
  --redirect URL      every request is answered 307 to URL + its path
  --put-once N:WHAT   the Nth PUT the proxy gets (1 for the first): WHAT is
                      a status answered in its place (not passed on), "drop"
                      (the connection closes with no answer, not passed on)
                      or "delay=S" (passed on after S seconds); may be given
                      more than once
  --still-last-modified
                      a collection's getlastmodified stays the first value it
                      had, whatever changes in it
  --no-last-modified  a collection's getlastmodified is not given
"""
import argparse
import base64
import hashlib
import http.client
import http.server
import json
import re
import secrets
import socket
import threading
import time
import urllib.parse
import xml.etree.ElementTree as ET

DAV = "{DAV:}"
REALM = "hinoteku-test"

parser = argparse.ArgumentParser()
parser.add_argument("--port", type=int, required=True)
parser.add_argument("--log", required=True)
parser.add_argument("--upstream")
parser.add_argument("--user", default="")
parser.add_argument("--password", default="")
parser.add_argument("--digest", action="store_true")
parser.add_argument("--also-basic", action="store_true")
parser.add_argument("--nonce-uses", type=int, default=0)
parser.add_argument("--no-put-etag", action="store_true")
parser.add_argument("--no-propfind-etag", action="store_true")
parser.add_argument("--no-sync-collection", type=int, default=0)
parser.add_argument("--no-multiget", action="store_true")
parser.add_argument("--uid-race", action="store_true")
parser.add_argument("--race-summary")
parser.add_argument("--conflict-href", nargs="?", const="")
parser.add_argument("--redirect")
parser.add_argument("--put-once", action="append", default=[])
parser.add_argument("--still-last-modified", action="store_true")
parser.add_argument("--no-last-modified", action="store_true")
ARGS = parser.parse_args()
PUT_ONCE = {int(n): what for n, what in (item.split(":", 1) for item in ARGS.put_once)}
PUTS = [0]   # how many PUTs came

LOCK = threading.Lock()
NONCES = {}  # nonce -> [uses, set of nc seen]
OPAQUE = secrets.token_hex(8)
RACED = []   # the href of the other client's copy, once made
FIRST_MODIFIED = {}  # collection path -> the getlastmodified it had first


def md5(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def log(entry):
    with LOCK:
        with open(ARGS.log, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, ensure_ascii=False) + "\n")


def digest_params(value):
    """The parameters of a Digest Authorization header."""
    out = {}
    for m in re.finditer(r'(\w+)\s*=\s*(?:"((?:[^"\\]|\\.)*)"|([^\s,]+))', value):
        out[m.group(1).lower()] = m.group(2) if m.group(2) is not None else m.group(3)
    return out


def check_digest(method, path, value):
    """'ok', 'stale' or 'bad' for a Digest Authorization header."""
    p = digest_params(value)
    for key in ("username", "realm", "nonce", "uri", "response", "qop", "nc", "cnonce"):
        if key not in p:
            return "bad"
    if p["username"] != ARGS.user or p["realm"] != REALM or p["qop"] != "auth":
        return "bad"
    if p.get("algorithm", "MD5").upper() != "MD5" or p.get("opaque", OPAQUE) != OPAQUE:
        return "bad"
    if p["uri"] != path:
        return "bad"
    ha1 = md5("%s:%s:%s" % (ARGS.user, REALM, ARGS.password))
    ha2 = md5("%s:%s" % (method, p["uri"]))
    expected = md5(":".join([ha1, p["nonce"], p["nc"], p["cnonce"], "auth", ha2]))
    if not secrets.compare_digest(expected, p["response"].lower()):
        return "bad"
    with LOCK:
        state = NONCES.get(p["nonce"])
        if state is None:
            return "stale"
        if p["nc"] in state[1]:
            return "bad"  # a replayed request
        state[1].add(p["nc"])
        state[0] += 1
        if ARGS.nonce_uses and state[0] > ARGS.nonce_uses:
            return "stale"
    return "ok"


def new_nonce():
    nonce = secrets.token_hex(16)
    with LOCK:
        NONCES[nonce] = [0, set()]
    return nonce


def strip_sync_collection(body):
    """A multistatus whose supported-report-set no longer offers sync-collection."""
    try:
        root = ET.fromstring(body)
    except ET.ParseError:
        return body
    for reports in root.iter(DAV + "supported-report-set"):
        for supported in list(reports):
            if supported.find(".//" + DAV + "sync-collection") is not None:
                reports.remove(supported)
    return ET.tostring(root, encoding="utf-8", xml_declaration=True)


def strip_getetag(body):
    try:
        root = ET.fromstring(body)
    except ET.ParseError:
        return body
    for prop in root.iter(DAV + "prop"):
        for etag in prop.findall(DAV + "getetag"):
            prop.remove(etag)
    return ET.tostring(root, encoding="utf-8", xml_declaration=True)


def fix_last_modified(body):
    """A multistatus whose collections' getlastmodified stays as it first was,
    or is gone."""
    try:
        root = ET.fromstring(body)
    except ET.ParseError:
        return body
    for response in root.iter(DAV + "response"):
        href = response.findtext(DAV + "href") or ""
        if not href.endswith("/"):
            continue
        for prop in response.iter(DAV + "prop"):
            for modified in prop.findall(DAV + "getlastmodified"):
                if ARGS.no_last_modified:
                    prop.remove(modified)
                else:
                    with LOCK:
                        modified.text = FIRST_MODIFIED.setdefault(href, modified.text)
    return ET.tostring(root, encoding="utf-8", xml_declaration=True)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, headers=(), body=b""):
        # Logged before it goes, so that a test reading the log once the
        # client has its answer finds the request there.
        self.entry["status"] = status
        log(self.entry)
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def upstream(self, method, path, body, headers):
        u = urllib.parse.urlsplit(ARGS.upstream)
        conn = http.client.HTTPConnection(u.hostname, u.port, timeout=120)
        if ARGS.user:
            token = base64.b64encode(("%s:%s" % (ARGS.user, ARGS.password)).encode()).decode()
            headers["Authorization"] = "Basic " + token
        conn.request(method, path, body=body if body or method == "PUT" else None, headers=headers)
        r = conn.getresponse()
        data = r.read()
        out = [(k, v) for k, v in r.getheaders()
               if k.lower() not in ("connection", "keep-alive", "transfer-encoding",
                                    "content-length", "content-encoding", "date", "server")]
        conn.close()
        return r.status, out, data

    def challenge(self, stale=False):
        offer = 'Digest realm="%s", qop="auth", algorithm=MD5, nonce="%s", opaque="%s"' % (
            REALM, new_nonce(), OPAQUE)
        if stale:
            offer += ", stale=true"
        headers = [("WWW-Authenticate", offer)]
        if ARGS.also_basic:
            headers.insert(0, ("WWW-Authenticate", 'Basic realm="%s"' % REALM))
        self.reply(401, headers)

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        auth = self.headers.get("Authorization") or ""
        scheme = auth.split(" ", 1)[0]
        self.entry = {"method": self.command, "path": self.path, "auth": scheme,
                      "depth": self.headers.get("Depth") or "",
                      "ifMatch": self.headers.get("If-Match") or "",
                      "ifNoneMatch": self.headers.get("If-None-Match") or ""}
        report = ""
        if self.command == "REPORT" and body:
            try:
                report = ET.fromstring(body).tag.split("}")[-1]
            except ET.ParseError:
                report = "?"
        self.entry["report"] = report

        if ARGS.digest:
            if scheme.lower() == "digest":
                verdict = check_digest(self.command, self.path, auth[len(scheme):])
                self.entry["authOk"] = verdict == "ok"
                if verdict != "ok":
                    return self.challenge(stale=verdict == "stale")
            elif scheme.lower() == "basic" and ARGS.also_basic:
                given = base64.b64decode(auth[len(scheme):].strip()).decode("utf-8", "replace")
                self.entry["authOk"] = given == "%s:%s" % (ARGS.user, ARGS.password)
                if not self.entry["authOk"]:
                    return self.challenge()
            else:
                return self.challenge()

        if ARGS.redirect:
            return self.reply(307, [("Location", ARGS.redirect.rstrip("/") + self.path)])

        if not ARGS.upstream:
            return self.reply(404)

        if ARGS.no_sync_collection and report == "sync-collection":
            if ARGS.no_sync_collection == 403:
                error = (b'<?xml version="1.0" encoding="utf-8"?>\n'
                         b'<D:error xmlns:D="DAV:"><D:supported-report/></D:error>')
                return self.reply(403, [("Content-Type", "application/xml; charset=utf-8")], error)
            return self.reply(ARGS.no_sync_collection)

        if ARGS.no_multiget and report == "calendar-multiget":
            return self.reply(501)

        if self.command == "PUT":
            with LOCK:
                PUTS[0] += 1
                what = PUT_ONCE.get(PUTS[0])
            if what is not None:
                self.entry["once"] = what
            if what == "drop":
                self.entry["status"] = 0
                log(self.entry)
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            if what is not None and what.startswith("delay="):
                time.sleep(float(what[len("delay="):]))
            elif what is not None:
                return self.reply(int(what))

        forward = {k: v for k, v in self.headers.items()
                   if k.lower() not in ("authorization", "host", "connection", "keep-alive",
                                        "content-length", "accept-encoding")}
        if (ARGS.uid_race and self.command == "PUT" and not RACED
                and self.headers.get("If-None-Match") == "*"):
            collection = self.path.rsplit("/", 1)[0] + "/"
            copy = body.decode("utf-8")
            if ARGS.race_summary is not None:
                copy = re.sub(r"(?m)^SUMMARY[^:\r\n]*:.*?(\r?)$",
                              lambda m: "SUMMARY:" + ARGS.race_summary + m.group(1), copy)
            status, _, _ = self.upstream("PUT", collection + "peer-copy.ics", copy.encode("utf-8"),
                                         {"Content-Type": "text/calendar; charset=utf-8",
                                          "If-None-Match": "*"})
            RACED.append(collection + "peer-copy.ics")
            self.entry["raced"] = status

        status, headers, data = self.upstream(self.command, self.path, body, forward)
        if self.command == "PUT" and ARGS.no_put_etag:
            headers = [(k, v) for k, v in headers if k.lower() != "etag"]
        if self.command == "PROPFIND" and data:
            if ARGS.no_sync_collection:
                data = strip_sync_collection(data)
            if ARGS.no_propfind_etag and self.headers.get("Depth") == "0":
                data = strip_getetag(data)
            if ARGS.still_last_modified or ARGS.no_last_modified:
                data = fix_last_modified(data)
        if status == 409 and ARGS.conflict_href is not None and RACED and b"no-uid-conflict" in data:
            data = ('<?xml version="1.0" encoding="utf-8"?>\n'
                    '<D:error xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav">'
                    '<C:no-uid-conflict><D:href>%s</D:href></C:no-uid-conflict></D:error>'
                    % (ARGS.conflict_href or RACED[0])).encode("utf-8")
        self.reply(status, headers, data)

    do_PROPFIND = do_REPORT = do_GET = do_PUT = do_DELETE = do_MKCALENDAR = do_HEAD = answer
    do_OPTIONS = do_PROPPATCH = do_MOVE = do_COPY = answer


http.server.ThreadingHTTPServer(("127.0.0.1", ARGS.port), Handler).serve_forever()

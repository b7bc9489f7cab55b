#!/usr/bin/env python3
"""A server that answers every WebDAV request badly, for the sync's fault tests.

  davstub.py PORT MODE
MODE: garbage  a 207 whose XML breaks off
      huge     a 207 of 50 MB
      html     a 200 login page instead of a multistatus
      redirect:URL  a 307 to URL followed by the request's path
"""
import http.server
import sys
import time

MODE = sys.argv[2]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        if MODE.startswith("redirect:"):
            self.send_response(307)
            self.send_header("Location", MODE[len("redirect:"):].rstrip("/") + self.path)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif MODE == "garbage":
            body = b'<?xml version="1.0"?><multistatus xmlns="DAV:"><response><href>/c/a.ics</href><propstat><prop><getetag>"1"'
            self.send_response(207)
            self.send_header("Content-Type", "application/xml")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif MODE == "huge":
            chunk = b"<response><href>/c/x.ics</href></response>" * 1000
            total = 50 * 1024 * 1024
            self.send_response(207)
            self.send_header("Content-Type", "application/xml")
            self.send_header("Connection", "close")
            self.end_headers()
            try:
                self.wfile.write(b'<multistatus xmlns="DAV:">')
                sent = 0
                while sent < total:
                    self.wfile.write(chunk)
                    sent += len(chunk)
            except (BrokenPipeError, ConnectionResetError):
                pass
        elif MODE == "html":
            body = b"<html><body>Please log in</body></html>"
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    do_PROPFIND = do_REPORT = do_GET = do_PUT = do_DELETE = do_MKCALENDAR = do_HEAD = answer


http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()

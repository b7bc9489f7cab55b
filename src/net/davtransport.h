#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace hinoteku::net {

// Who the client is to the server, and which certificate it trusts beyond
// the system's: the SHA-256 (hex) of one the person confirmed.
struct DavLogin {
  QString user;
  QString password;
  QString certificatePin;
};

struct DavReply {
  int status = 0;
  QByteArray body;
  QByteArray etag;
  QByteArray location;
  QByteArray date;  // the Date header
  QUrl url;  // where the request ended up, after redirects
  // Why no answer came (Japanese); empty when the server answered.
  QString error;
  // The SHA-256 of a certificate that no authority vouches for and that is
  // not pinned, for the person to confirm; empty otherwise.
  QString untrustedCertificate;
  bool answered() const { return error.isEmpty(); }
  bool success() const { return answered() && status >= 200 && status < 300; }
};

struct DavLimits {
  // The largest answer read; a larger one fails the request.
  qint64 maxBytes = 32 * 1024 * 1024;
  // How long the server may stay silent.
  int silenceMs = 60000;
  int maxRedirects = 5;
};

// Whether a server address may be used: https, or http to this machine
// only (127.0.0.1, ::1, localhost). An empty text when it may; else why not.
QString addressRefusal(const QUrl& url);

// HTTP for WebDAV on one server: custom verbs, Basic and Digest
// authentication, the TLS rules above, redirects followed by hand with the
// credentials kept to the server they were given for. Each call waits for
// its answer in an event loop of its own; use it on one thread.
class DavTransport {
 public:
  DavTransport(const QUrl& origin, DavLogin login, DavLimits limits = {});
  ~DavTransport();

  using Headers = std::vector<std::pair<QByteArray, QByteArray>>;
  DavReply send(const QByteArray& verb, const QUrl& url, const QByteArray& body = {},
                const Headers& headers = {});

  struct Request {
    QByteArray verb;
    QUrl url;
    QByteArray body;
    Headers headers;
  };
  // Sends the requests next() gives, up to window of them out at once (on
  // connections of their own), until it gives none or take() returns
  // false. take() is handed each answer, as send() would give it, in the
  // order the requests were given, once it and every answer before it are
  // in; after a take() that returns false nothing more is sent, and the
  // answers of the requests already out are still taken. take() may send
  // requests of its own with send().
  void sendEach(std::size_t window, const std::function<std::optional<Request>()>& next,
                const std::function<bool(const DavReply&)>& take);

  // How many requests went out, redirects included (for the tests).
  int requestsSent() const { return sent_; }

 private:
  struct InFlight;
  // A request under way: sent, or refused before it went (error set).
  std::unique_ptr<InFlight> start(Request request);
  // Its answer once finished: a redirect to follow goes out again and gives
  // nothing yet.
  std::optional<DavReply> finish(InFlight& flight);
  void launch(InFlight& flight);
  void readSome(InFlight& flight);

  QUrl origin_;
  DavLogin login_;
  DavLimits limits_;
  std::unique_ptr<QNetworkAccessManager> manager_;
  int sent_ = 0;
};

// Scheme, host and port alike.
bool sameOrigin(const QUrl& a, const QUrl& b);

}  // namespace hinoteku::net

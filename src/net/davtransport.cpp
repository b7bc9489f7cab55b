/*
 * Sends HTTP requests through one QNetworkAccessManager and turns each outcome into a DavReply.
 * start() puts a request on the heap and launch() sends it; the reply's signals gather the body
 * and the certificate result until finish() either gives the answer or sends a redirect out again.
 * send() runs that cycle for one request, while sendEach() runs it for several at once and hands
 * the answers over in request order. Both wait in local event loops, so other events of the
 * thread, except user input, are handled meanwhile.
 */
#include "davtransport.h"

#include <QAuthenticator>
#include <QBuffer>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>

#include <deque>
#include <map>

#include "sync/requestwindow.h"

namespace hinoteku::net {

namespace {

// Nothing is resolved: another name that points to this machine does not count, nor does
// 127.0.0.2. Text that is no IP address gives a null QHostAddress, which equals neither constant.
bool isLoopback(const QString& host) {
  if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress a(host);
  return a == QHostAddress(QHostAddress::LocalHost) || a == QHostAddress(QHostAddress::LocalHostIPv6);
}

QString fingerprint(const QSslCertificate& c) {
  return QString::fromLatin1(c.digest(QCryptographicHash::Sha256).toHex());
}

}  // namespace

QString addressRefusal(const QUrl& url) {
  if (!url.isValid() || url.host().isEmpty()) {
    return QStringLiteral("サーバーのアドレスが正しくありません。");
  }
  const QString scheme = url.scheme().toLower();
  if (scheme == QStringLiteral("https")) return {};
  if (scheme == QStringLiteral("http") && isLoopback(url.host())) return {};
  if (scheme == QStringLiteral("http")) {
    return QStringLiteral("暗号化されない http はこのコンピューターの中のサーバーにだけ使えます。"
                          "https のアドレスを指定してください。");
  }
  return QStringLiteral("サーバーのアドレスは https:// で始めてください。");
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
  // A missing port counts as the scheme's default, so an https address without a port matches the
  // same host with port 443.
  const auto port = [](const QUrl& u) {
    return u.port(u.scheme().toLower() == QStringLiteral("https") ? 443 : 80);
  };
  return a.scheme().toLower() == b.scheme().toLower() &&
         a.host().toLower() == b.host().toLower() && port(a) == port(b);
}

DavTransport::DavTransport(const QUrl& origin, DavLogin login, DavLimits limits)
    : origin_(origin), login_(std::move(login)), limits_(limits),
      manager_(std::make_unique<QNetworkAccessManager>()) {
  // Redirects come back as plain answers, so that finish() can count the hops and launch() can
  // check each new address.
  manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  // Only the origin's server is given the credentials, once a request: a
  // second ask means they were refused.
  QObject::connect(manager_.get(), &QNetworkAccessManager::authenticationRequired, manager_.get(),
                   [this](QNetworkReply* reply, QAuthenticator* auth) {
                     if (!sameOrigin(reply->url(), origin_) || login_.user.isEmpty()) return;
                     // The mark sits on the reply, and a redirect hop gets a new reply, so each
                     // hop has its own single try. Leaving auth unfilled lets the refusal through
                     // as the answer.
                     if (reply->property("hinoteku_auth_tried").toBool()) return;
                     reply->setProperty("hinoteku_auth_tried", true);
                     auth->setUser(login_.user);
                     auth->setPassword(login_.password);
                   });
}

DavTransport::~DavTransport() = default;

// A request under way, and what has come of it so far.
struct DavTransport::InFlight {
  Request request;  // as it goes now, after any redirects
  // Counts over the whole chain of redirects: launch() resets out and tooLarge, but not this.
  int hop = 0;
  QNetworkReply* reply = nullptr;  // none when it was refused before it went
  DavReply out;
  bool tooLarge = false;
  InFlight() = default;
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  ~InFlight() { drop(); }
  // The signals are cut first, because abort() emits finished at once and the handlers hold a
  // pointer to this object. The reply is deleted directly, so this must not run inside one of its
  // signals.
  void drop() {
    if (reply == nullptr) return;
    QObject::disconnect(reply, nullptr, nullptr, nullptr);
    if (!reply->isFinished()) reply->abort();
    delete reply;
    reply = nullptr;
  }
};

std::unique_ptr<DavTransport::InFlight> DavTransport::start(Request request) {
  auto f = std::make_unique<InFlight>();
  f->request = std::move(request);
  launch(*f);
  return f;
}

void DavTransport::launch(InFlight& f) {
  f.out = DavReply{};
  f.tooLarge = false;
  f.out.url = f.request.url;
  if (const QString why = addressRefusal(f.request.url); !why.isEmpty()) {
    f.out.error = why;
    return;
  }
  // Counted after the address check, so a refused request does not show in requestsSent().
  ++sent_;
  const QUrl& url = f.request.url;
  QNetworkRequest request(url);
  // Limits silence, not the whole transfer: a slow answer that keeps bytes coming may take longer.
  request.setTransferTimeout(limits_.silenceMs);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Hinoteku"));
  for (const auto& [name, value] : f.request.headers) request.setRawHeader(name, value);
  if (!sameOrigin(url, origin_)) {
    // Nothing of the login goes to another host, not even one cached.
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute,
                         QNetworkRequest::Manual);
  }
  QNetworkReply* reply = nullptr;
  if (!f.request.body.isEmpty() || f.request.verb == "PUT") {
    auto* data = new QBuffer;
    data->setData(f.request.body);
    data->open(QIODevice::ReadOnly);
    reply = manager_->sendCustomRequest(request, f.request.verb, data);
    // The manager reads the buffer while the upload runs and does not own it; as a child of the
    // reply it lives until drop() deletes that.
    data->setParent(reply);
  } else {
    reply = manager_->sendCustomRequest(request, f.request.verb);
  }
  f.reply = reply;
  // The handlers keep this pointer, so an InFlight must stay at its address while its reply lives;
  // start() allocates it for that reason.
  InFlight* at = &f;
  QObject::connect(reply, &QNetworkReply::sslErrors, reply, [this, at](const QList<QSslError>&) {
    const QSslCertificate peer = at->reply->sslConfiguration().peerCertificate();
    const QString print = fingerprint(peer);
    // An empty pin matches nothing. Without a match the errors stand, the handshake fails, and
    // finish() reports the recorded fingerprint.
    if (!login_.certificatePin.isEmpty() &&
        print.compare(login_.certificatePin, Qt::CaseInsensitive) == 0) {
      at->reply->ignoreSslErrors();
    } else {
      at->out.untrustedCertificate = print;
    }
  });
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [this, at] {
    // Stops an answer that declares itself too large before its body is fetched; one without a
    // Content-Length is left to readSome().
    const QVariant length = at->reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > limits_.maxBytes) {
      at->tooLarge = true;
      at->reply->abort();
    }
  });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [this, at] { readSome(*at); });
}

void DavTransport::readSome(InFlight& f) {
  if (f.tooLarge || f.reply == nullptr) return;
  // Waiting bytes are counted before they are read, so the body never grows past maxBytes; exactly
  // maxBytes still passes.
  if (f.out.body.size() + f.reply->bytesAvailable() > limits_.maxBytes) {
    f.tooLarge = true;
    f.reply->abort();
    return;
  }
  f.out.body += f.reply->readAll();
}

std::optional<DavReply> DavTransport::finish(InFlight& f) {
  if (f.reply == nullptr) return f.out;  // refused before it went
  QNetworkReply* reply = f.reply;
  DavReply& out = f.out;
  // Takes what came after the last readyRead. It can set tooLarge itself, so it has to run before
  // the error is chosen.
  readSome(f);
  out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  out.etag = reply->rawHeader("ETag");
  out.location = reply->rawHeader("Location");
  out.date = reply->rawHeader("Date");
  const auto error = reply->error();
  // Our own abort and an unpinned certificate are tested first, since they would otherwise read as
  // a timeout or a failed handshake. A 404 has a status and so stays an answer without error text.
  if (f.tooLarge) {
    out.error = QStringLiteral("サーバーの応答が大きすぎます（%1 MB まで）。")
                    .arg(limits_.maxBytes / (1024 * 1024));
  } else if (!out.untrustedCertificate.isEmpty()) {
    out.error = QStringLiteral("サーバーの証明書を確かめられません。証明書の SHA-256 指紋: %1")
                    .arg(out.untrustedCertificate);
  } else if (out.status == 0) {
    switch (error) {
      case QNetworkReply::ConnectionRefusedError:
        out.error = QStringLiteral("サーバーに接続できません（接続を拒否されました）。");
        break;
      case QNetworkReply::HostNotFoundError:
        out.error = QStringLiteral("サーバーが見つかりません。");
        break;
      // A transfer timeout can arrive as a cancellation; the aborts for size were handled above.
      case QNetworkReply::TimeoutError:
      case QNetworkReply::OperationCanceledError:
        out.error = QStringLiteral("サーバーが応答しません。");
        break;
      case QNetworkReply::SslHandshakeFailedError:
        out.error = QStringLiteral("サーバーとの暗号化した接続を始められません。");
        break;
      default:
        out.error = QStringLiteral("サーバーとの通信に失敗しました（%1）。").arg(reply->errorString());
    }
  }
  // Finished and out of its signals: it can go at once.
  f.drop();
  const bool redirect = out.answered() && (out.status == 301 || out.status == 302 ||
                                           out.status == 303 || out.status == 307 || out.status == 308);
  if (!redirect || out.location.isEmpty()) return out;
  // With maxRedirects at 5, five redirects are followed and a sixth becomes an error.
  if (f.hop >= limits_.maxRedirects) {
    out.error = QStringLiteral("サーバーの転送が多すぎます。");
    return out;
  }
  ++f.hop;
  // A redirect from https to http is refused by addressRefusal unless it
  // stays on this machine; to another host the credentials stay behind
  // (the authenticator above answers only the origin).
  Request& r = f.request;
  // Other verbs keep method and body on 301 and 302, so a redirected PROPFIND is still a PROPFIND.
  if (out.status == 303 || ((out.status == 301 || out.status == 302) && r.verb == "POST")) {
    r.verb = "GET";
    r.body.clear();
  }
  // Location may be relative: /dav/ replaces the whole path but keeps scheme, host and port.
  r.url = r.url.resolved(QUrl::fromEncoded(out.location));
  launch(f);
  if (f.reply == nullptr) return f.out;  // the new address is refused
  return std::nullopt;
}

DavReply DavTransport::send(const QByteArray& verb, const QUrl& url, const QByteArray& body,
                            const Headers& headers) {
  const std::unique_ptr<InFlight> f = start({verb, url, body, headers});
  for (;;) {
    // A reply that is missing or already finished emits no further signal, and waiting for one
    // would hang.
    if (f->reply != nullptr && !f->reply->isFinished()) {
      QEventLoop loop;
      QObject::connect(f->reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
      loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (std::optional<DavReply> r = finish(*f)) return *r;
  }
}

void DavTransport::sendEach(std::size_t window, const std::function<std::optional<Request>()>& next,
                            const std::function<bool(const DavReply&)>& take) {
  sync::RequestWindow w(window);
  std::map<std::size_t, std::unique_ptr<InFlight>> out;
  std::map<std::size_t, DavReply> answers;
  std::deque<std::size_t> ready;  // to be taken, in order
  QEventLoop loop;
  bool draining = false;
  std::function<void()> drain;
  std::function<void(std::size_t)> watch;
  const auto arrived = [&](std::size_t n) {
    const auto it = out.find(n);
    if (it == out.end()) return;
    // The answer may be ahead of its turn. If the second request finishes first, its reply stays
    // in answers until the first is in; then both numbers go to ready.
    std::optional<DavReply> r = finish(*it->second);
    if (!r) {
      watch(n);  // redirected: under way again
      return;
    }
    answers[n] = std::move(*r);
    out.erase(it);
    for (std::size_t k : w.answered(n)) ready.push_back(k);
    drain();
  };
  watch = [&](std::size_t n) {
    QNetworkReply* reply = out.at(n)->reply;
    if (reply == nullptr || reply->isFinished()) {
      // Refused before it went, or finished already: taken from the loop.
      QTimer::singleShot(0, &loop, [&arrived, n] { arrived(n); });
      return;
    }
    // Queued: the reply is deleted when taken, never inside its own signal.
    QObject::connect(reply, &QNetworkReply::finished, &loop, [&arrived, n] { arrived(n); },
                     Qt::QueuedConnection);
  };
  drain = [&] {
    // A take() that waits for an answer of its own runs the loop again:
    // the answers that come meanwhile wait here until it returns.
    if (draining) return;
    draining = true;
    for (;;) {
      while (!ready.empty()) {
        const std::size_t n = ready.front();
        ready.pop_front();
        // Moved out and erased before take() runs, since a take() that sends can let more answers
        // into these containers.
        const DavReply r = std::move(answers.at(n));
        answers.erase(n);
        if (!take(r)) w.stop();
      }
      while (w.canSend()) {
        std::optional<Request> request = next();
        if (!request) {
          w.stop();
          break;
        }
        const std::size_t n = w.send();
        out[n] = start(std::move(*request));
        watch(n);
      }
      // Looks again because a next() that runs the event loop can let answers in.
      if (ready.empty()) break;
    }
    draining = false;
    if (w.done()) loop.quit();
  };
  drain();
  // quit() has no effect before exec(), so when the first next() gives nothing the loop must not
  // be entered.
  if (!w.done()) loop.exec(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace hinoteku::net

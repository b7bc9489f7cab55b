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

namespace hinoteku::net {

namespace {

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
  const auto port = [](const QUrl& u) {
    return u.port(u.scheme().toLower() == QStringLiteral("https") ? 443 : 80);
  };
  return a.scheme().toLower() == b.scheme().toLower() &&
         a.host().toLower() == b.host().toLower() && port(a) == port(b);
}

DavTransport::DavTransport(const QUrl& origin, DavLogin login, DavLimits limits)
    : origin_(origin), login_(std::move(login)), limits_(limits),
      manager_(std::make_unique<QNetworkAccessManager>()) {
  manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  // Only the origin's server is given the credentials, once a request: a
  // second ask means they were refused.
  QObject::connect(manager_.get(), &QNetworkAccessManager::authenticationRequired, manager_.get(),
                   [this](QNetworkReply* reply, QAuthenticator* auth) {
                     if (!sameOrigin(reply->url(), origin_) || login_.user.isEmpty()) return;
                     if (reply->property("hinoteku_auth_tried").toBool()) return;
                     reply->setProperty("hinoteku_auth_tried", true);
                     auth->setUser(login_.user);
                     auth->setPassword(login_.password);
                   });
}

DavTransport::~DavTransport() = default;

DavReply DavTransport::send(const QByteArray& verb, const QUrl& url, const QByteArray& body,
                            const Headers& headers) {
  QUrl at = url;
  QByteArray method = verb;
  QByteArray payload = body;
  for (int hop = 0;; ++hop) {
    if (const QString why = addressRefusal(at); !why.isEmpty()) {
      DavReply r;
      r.url = at;
      r.error = why;
      return r;
    }
    DavReply r = sendOnce(method, at, payload, headers);
    const bool redirect = r.answered() && (r.status == 301 || r.status == 302 || r.status == 303 ||
                                           r.status == 307 || r.status == 308);
    if (!redirect || r.location.isEmpty()) return r;
    if (hop >= limits_.maxRedirects) {
      r.error = QStringLiteral("サーバーの転送が多すぎます。");
      return r;
    }
    const QUrl next = at.resolved(QUrl::fromEncoded(r.location));
    // A redirect from https to http is refused by addressRefusal unless it
    // stays on this machine; to another host the credentials stay behind
    // (the authenticator above answers only the origin).
    if (r.status == 303 || ((r.status == 301 || r.status == 302) && method == "POST")) {
      method = "GET";
      payload.clear();
    }
    at = next;
  }
}

DavReply DavTransport::sendOnce(const QByteArray& verb, const QUrl& url, const QByteArray& body,
                                const Headers& headers) {
  ++sent_;
  QNetworkRequest request(url);
  request.setTransferTimeout(limits_.silenceMs);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Hinoteku"));
  for (const auto& [name, value] : headers) request.setRawHeader(name, value);
  if (!sameOrigin(url, origin_)) {
    // Nothing of the login goes to another host, not even one cached.
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute,
                         QNetworkRequest::Manual);
  }
  QBuffer* data = nullptr;
  QNetworkReply* reply = nullptr;
  if (!body.isEmpty() || verb == "PUT") {
    data = new QBuffer;
    data->setData(body);
    data->open(QIODevice::ReadOnly);
    reply = manager_->sendCustomRequest(request, verb, data);
    data->setParent(reply);
  } else {
    reply = manager_->sendCustomRequest(request, verb);
  }
  DavReply out;
  out.url = url;
  bool tooLarge = false;
  QObject::connect(reply, &QNetworkReply::sslErrors, reply, [&](const QList<QSslError>&) {
    const QSslCertificate peer = reply->sslConfiguration().peerCertificate();
    const QString print = fingerprint(peer);
    if (!login_.certificatePin.isEmpty() &&
        print.compare(login_.certificatePin, Qt::CaseInsensitive) == 0) {
      reply->ignoreSslErrors();
    } else {
      out.untrustedCertificate = print;
    }
  });
  auto readSome = [&] {
    if (tooLarge) return;
    if (out.body.size() + reply->bytesAvailable() > limits_.maxBytes) {
      tooLarge = true;
      reply->abort();
      return;
    }
    out.body += reply->readAll();
  };
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > limits_.maxBytes) {
      tooLarge = true;
      reply->abort();
    }
  });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, readSome);
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  readSome();
  out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  out.etag = reply->rawHeader("ETag");
  out.location = reply->rawHeader("Location");
  out.date = reply->rawHeader("Date");
  const auto error = reply->error();
  if (tooLarge) {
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
  delete reply;
  return out;
}

}  // namespace hinoteku::net

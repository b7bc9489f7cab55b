#pragma once

// davproxy.py in front of a test's Radicale: a server that authenticates
// with Digest, sends no ETag, has no sync-collection and so on, started on
// a free port of 127.0.0.1 and stopped by its PID. Each request it saw is
// read back from its log.

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <signal.h>

#include <string>
#include <vector>

#include "support/radicale.h"

namespace hinoteku::test {

inline const QString kDavProxy = QStringLiteral(HINOTEKU_TEST_DATA "/../support/davproxy.py");

// One request as the proxy saw it.
struct ProxiedRequest {
  std::string method;
  std::string path;
  std::string depth;
  std::string report;  // a REPORT's root element: sync-collection, calendar-multiget...
  std::string auth;    // the scheme the client sent: Digest, Basic or nothing
  bool authOk = false;
  std::string ifMatch;
  std::string ifNoneMatch;
  int status = 0;
  std::string once;  // what --put-once made of it
};

class DavProxy {
 public:
  // upstream: the server passed to, with the test login there; empty for
  // none (every request that passes authentication then gets a 404).
  DavProxy(const QString& upstream, const QStringList& behaviour) {
    port_ = freePort();
    QStringList args{kDavProxy, QStringLiteral("--port"), QString::number(port_), QStringLiteral("--log"),
                     log(), QStringLiteral("--user"), kUser, QStringLiteral("--password"), kPassword};
    if (!upstream.isEmpty()) args << QStringLiteral("--upstream") << upstream;
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(kPython, args + behaviour);
  }
  ~DavProxy() { stop(); }

  bool started() {
    if (!dir_.isValid() || !process_.waitForStarted(30000)) return false;
    for (int i = 0; i < 600 && !listening(port_); ++i) QThread::msleep(50);
    return listening(port_);
  }

  void stop() {
    if (process_.state() == QProcess::NotRunning) return;
    ::kill(pid_t(process_.processId()), SIGTERM);
    if (!process_.waitForFinished(30000)) process_.kill();
    process_.waitForFinished(30000);
  }

  int port() const { return port_; }
  // The proxy's address for an address of its upstream.
  QString through(const QString& upstreamUrl, const char* host = "127.0.0.1") const {
    QUrl u(upstreamUrl);
    u.setHost(QString::fromLatin1(host));
    u.setPort(port_);
    return u.toString();
  }

  std::vector<ProxiedRequest> requests() const {
    std::vector<ProxiedRequest> out;
    QFile f(log());
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
      if (line.trimmed().isEmpty()) continue;
      const QJsonObject o = QJsonDocument::fromJson(line).object();
      ProxiedRequest r;
      r.method = o.value("method").toString().toStdString();
      r.path = o.value("path").toString().toStdString();
      r.depth = o.value("depth").toString().toStdString();
      r.report = o.value("report").toString().toStdString();
      r.auth = o.value("auth").toString().toStdString();
      r.authOk = o.value("authOk").toBool();
      r.ifMatch = o.value("ifMatch").toString().toStdString();
      r.ifNoneMatch = o.value("ifNoneMatch").toString().toStdString();
      r.status = o.value("status").toInt();
      r.once = o.value("once").toString().toStdString();
      out.push_back(r);
    }
    return out;
  }
  // The requests that got past the login, as "METHOD report": what the
  // client asked of the server, whatever the challenges before.
  Strings asked() const {
    Strings out;
    for (const ProxiedRequest& r : requests()) {
      if (r.status == 401) continue;
      out.push_back(r.report.empty() ? r.method : r.method + " " + r.report);
    }
    return out;
  }
  void clear() const { QFile::remove(log()); }

 private:
  QString log() const { return dir_.path() + QStringLiteral("/requests.log"); }

  QTemporaryDir dir_;
  QProcess process_;
  int port_ = 0;
};

}  // namespace hinoteku::test

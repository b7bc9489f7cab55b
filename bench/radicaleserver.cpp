/*
 * Runs a private Radicale server as a child process for as long as a RadicaleServer object lives.
 * start() writes a login file and a config into dir_, launches the server and polls its port until
 * a connection succeeds. The port chosen there is kept in port_, and url() and home() build on it,
 * so they are of use only after start(). stop() ends the child, and the destructor calls it too.
 */
#include "radicaleserver.h"

#include <QFile>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace hinoteku::bench {

namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");

// A port nobody listens on now.
int freePort() {
  // sin_port stays 0 from the zero initialisation, so bind() lets the kernel choose an unused
  // port, and getsockname() then reads which one it took.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// Probes with a real connection to the loopback address, dropped at once; a refused connection
// means the server is not up yet.
bool listening(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(std::uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// WriteOnly truncates, so files left by an earlier run in the same folder are replaced. A short
// write counts as failure.
bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

}  // namespace

RadicaleServer::RadicaleServer(QString dir) : dir_(std::move(dir)) {}

RadicaleServer::~RadicaleServer() { stop(); }

QString RadicaleServer::user() { return QStringLiteral("ayumi"); }
QString RadicaleServer::password() { return QStringLiteral("kP9#mw2-Lq"); }

QString RadicaleServer::url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port_); }
QString RadicaleServer::home() const { return url() + user() + QLatin1Char('/'); }

bool RadicaleServer::start() {
  QProcess hash;
  // gensalt(4) is bcrypt's lowest cost, 2^4 = 16 rounds, which keeps password checks cheap beside
  // the work being measured.
  hash.start(kPython, {QStringLiteral("-c"),
                       QStringLiteral("import bcrypt,sys; print(bcrypt.hashpw(sys.argv[1].encode(), "
                                      "bcrypt.gensalt(4)).decode())"),
                       password()});
  if (!hash.waitForFinished(60000) || hash.exitCode() != 0) {
    std::fprintf(stderr, "python3-bcrypt is missing: %s\n", hash.readAllStandardError().constData());
    return false;
  }
  // One htpasswd line, user:hash; trimmed() drops the newline that print() adds.
  if (!writeFile(dir_ + "/users", (user() + ":").toUtf8() + hash.readAllStandardOutput().trimmed())) return false;
  port_ = freePort();
  // %2 occurs twice, and one arg(dir_) fills both places.
  const QString config =
      QStringLiteral(
          "[server]\nhosts = 127.0.0.1:%1\nmax_content_length = 100000000\n"
          "[auth]\ntype = htpasswd\nhtpasswd_filename = %2/users\nhtpasswd_encryption = bcrypt\n"
          "[storage]\nfilesystem_folder = %2/collections\n"
          "[rights]\ntype = owner_only\n[web]\ntype = none\n[logging]\nlevel = %3\n")
          .arg(port_)
          .arg(dir_)
          .arg(qEnvironmentVariable("HINOTEKU_RADICALE_LOG", QStringLiteral("warning")));
  if (!writeFile(dir_ + "/config", config.toUtf8())) return false;
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // HINOTEKU_RADICALE_PROFILE=FILE runs it under cProfile, its figures
  // written to FILE when it stops.
  const QString profile = qEnvironmentVariable("HINOTEKU_RADICALE_PROFILE");
  if (profile.isEmpty()) {
    process_.start(QStringLiteral("/usr/bin/radicale"), {QStringLiteral("--config"), dir_ + "/config"});
  } else {
    // Each request runs on a thread of its own: each is profiled, and the
    // figures of all are added up when the server stops.
    const QString script = QStringLiteral(
        "import atexit, cProfile, pstats, socketserver, sys, threading\n"
        "out = sys.argv[1]; del sys.argv[1]\n"
        "lock = threading.Lock(); done = []\n"
        "handle = socketserver.ThreadingMixIn.process_request_thread\n"
        "def profiled(self, request, address):\n"
        "    p = cProfile.Profile(); p.enable()\n"
        "    try: handle(self, request, address)\n"
        "    finally:\n"
        "        p.disable()\n"
        "        with lock: done.append(p)\n"
        "socketserver.ThreadingMixIn.process_request_thread = profiled\n"
        "def dump():\n"
        "    if done:\n"
        "        s = pstats.Stats(done[0])\n"
        "        for p in done[1:]: s.add(p)\n"
        "        s.dump_stats(out)\n"
        "atexit.register(dump)\n"
        "from radicale.__main__ import run\n"
        "run()\n");
    // Under -c, sys.argv[1] is the profile path. The script deletes it, so Radicale sees just
    // --config and its file.
    process_.start(kPython, {QStringLiteral("-c"), script, profile, QStringLiteral("--config"),
                             dir_ + "/config"});
  }
  if (!process_.waitForStarted(30000)) {
    std::fprintf(stderr, "radicale did not start\n");
    return false;
  }
  // Up to 600 waits of 50 ms, about 30 seconds. The loop also ends when time runs out, so the port
  // is probed once more for the result. After false the child may still be running until stop().
  for (int i = 0; i < 600 && !listening(port_); ++i) QThread::msleep(50);
  return listening(port_);
}

void RadicaleServer::stop() {
  if (process_.state() == QProcess::NotRunning) return;
  ::kill(pid_t(process_.processId()), SIGTERM);
  // SIGTERM comes first because SIGKILL would skip Python's atexit functions, and with them the
  // profile dump. The last wait collects a killed child.
  if (!process_.waitForFinished(30000)) process_.kill();
  process_.waitForFinished(30000);
}

}  // namespace hinoteku::bench

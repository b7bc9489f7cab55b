/*
 * Runs a private CalDAV server for one test and works on its calendar through a second client.
 * start() picks the port and writes the login, the config and, with TLS, a certificate into one
 * temporary folder, so it has to succeed before the URLs or the calendar calls are of use.
 * Calendar calls go through peer(), which runs the Python script as a process of its own and waits
 * for it. Lookups by summary read the event lines afresh, and rename() and remove() use them to
 * turn a summary into the UID the script needs.
 */
#pragma once

// Radicale for the sync tests: started on a free port of 127.0.0.1 with a
// storage folder and an htpasswd (bcrypt) login of its own, stopped by its
// PID; python3-caldav (caldav_peer.py) as the other client on its calendar.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace hinoteku::test {

using Strings = std::vector<std::string>;

inline const QString kPython = QStringLiteral("/usr/bin/python3");
inline const QString kPeer = QStringLiteral(HINOTEKU_TEST_DATA "/../support/caldav_peer.py");
inline const QString kUser = QStringLiteral("ayumi");
inline const QString kPassword = QStringLiteral("kP9#mw2-Lq");

// The Python run counts as a failure when the interpreter is missing as well as when an import
// fails, since execute() then returns a negative number.
inline bool haveRadicale() {
  return std::filesystem::exists("/usr/bin/radicale") &&
         QProcess::execute(kPython, {QStringLiteral("-c"), QStringLiteral("import bcrypt, caldav")}) == 0;
}

// A port nobody listens on now.
inline int freePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, which lets bind() take any unused one; getsockname() reads back which.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

inline bool listening(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(std::uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// Returns standard output followed by standard error, so that a failed check can print both. A
// crashed program sets the code to -1.
inline std::string run(const QString& program, const QStringList& args, int* code = nullptr) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(120000);
  if (code != nullptr) *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return (p.readAllStandardOutput() + p.readAllStandardError()).toStdString();
}

// Radicale with htpasswd bcrypt login, stopped by its PID at the end.
class Radicale {
 public:
  explicit Radicale(bool tls = false) : tls_(tls) {}
  // Runs before the members are destroyed, so the server has ended by the time dir_ deletes the
  // folder it stores into.
  ~Radicale() { stop(); }

  bool start() {
    if (!dir_.isValid()) return false;
    const QString d = dir_.path();
    // The password travels as an argument and needs no quoting inside the script. Cost 4 is the
    // lowest bcrypt takes, which keeps logins quick, and the newline from print() ends the line in
    // the users file.
    const std::string hash = run(kPython, {QStringLiteral("-c"),
                                           QStringLiteral("import bcrypt,sys; print(bcrypt.hashpw(sys.argv[1].encode(), "
                                                          "bcrypt.gensalt(4)).decode())"),
                                           kPassword});
    QFile users(d + "/users");
    if (!users.open(QIODevice::WriteOnly)) return false;
    users.write((kUser + ":").toUtf8() + QByteArray::fromStdString(hash));
    users.close();
    port_ = freePort();
    QString config = QStringLiteral("[server]\nhosts = 127.0.0.1:%1\nmax_content_length = 100000000\n").arg(port_);
    if (tls_) {
      int code = 0;
      // Self-signed for the address the tests connect to; -nodes leaves the key without a
      // passphrase, which nobody could type here.
      run(QStringLiteral("openssl"),
          {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
           "-keyout", d + "/key.pem", "-out", d + "/cert.pem"},
          &code);
      if (code != 0) return false;
      // Has to be added while [server] is still the last section; after the text below, these keys
      // would fall into another one.
      config += QStringLiteral("ssl = True\ncertificate = %1/cert.pem\nkey = %1/key.pem\n").arg(d);
    }
    // arg() fills both %1 places with the folder.
    config += QStringLiteral(
                  "[auth]\ntype = htpasswd\nhtpasswd_filename = %1/users\nhtpasswd_encryption = bcrypt\n"
                  "[storage]\nfilesystem_folder = %1/collections\n"
                  "[rights]\ntype = owner_only\n[web]\ntype = none\n[logging]\nlevel = warning\n")
                  .arg(d);
    QFile conf(d + "/config");
    if (!conf.open(QIODevice::WriteOnly)) return false;
    conf.write(config.toUtf8());
    conf.close();
    // Server warnings go straight to the test's own error output.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral("/usr/bin/radicale"), {QStringLiteral("--config"), d + "/config"});
    if (!process_.waitForStarted(30000)) return false;
    // A started process does not accept connections yet, so the port is tried up to 600 times, 50
    // ms apart: about 30 seconds of waiting.
    for (int i = 0; i < 600 && !listening(port_); ++i) QThread::msleep(50);
    return listening(port_);
  }

  void stop() {
    // Without a running process processId() is 0, and kill(0, ...) would signal the test's whole
    // process group.
    if (process_.state() == QProcess::NotRunning) return;
    ::kill(pid_t(process_.processId()), SIGTERM);
    // SIGTERM lets the server shut down by itself; after 30 seconds it is killed. The second wait
    // returns at once if it has already ended.
    if (!process_.waitForFinished(30000)) process_.kill();
    process_.waitForFinished(30000);
  }

  QString url() const {
    return QStringLiteral("%1://127.0.0.1:%2/").arg(tls_ ? "https" : "http").arg(port_);
  }
  QString calendar() const { return url() + kUser + QStringLiteral("/hinoteku/"); }
  // The file exists only after a start() with TLS; a client needs it to accept the self-signed
  // server.
  QString certificate() const { return dir_.path() + "/cert.pem"; }

  // The other client on the calendar.
  std::string peer(QStringList args, int* code = nullptr) const {
    // Prepended back to front: the script receives calendar URL, user, password and then the
    // caller's arguments, such as "list".
    args.prepend(kPassword);
    args.prepend(kUser);
    args.prepend(calendar());
    args.prepend(kPeer);
    return run(kPython, args, code);
  }
  // UID|DTSTART|DTEND|SUMMARY of every event, sorted.
  Strings events() const {
    int code = 0;
    const QString out = QString::fromStdString(peer({QStringLiteral("list")}, &code));
    // EXPECT, because ASSERT cannot be used in a function that returns a value; after a failure
    // the output is still split and returned.
    EXPECT_EQ(code, 0) << out.toStdString();
    Strings lines;
    for (const QString& l : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) lines.push_back(l.toStdString());
    return lines;
  }
  Strings summaries() const {
    Strings out;
    for (const std::string& e : events()) out.push_back(e.substr(e.rfind('|') + 1));
    std::sort(out.begin(), out.end());
    return out;
  }
  // The first event with exactly this summary wins; with no match the UID is empty.
  std::string uidOf(const std::string& summary) const {
    for (const std::string& e : events()) {
      if (e.substr(e.rfind('|') + 1) == summary) return e.substr(0, e.find('|'));
    }
    return {};
  }
  void put(const std::string& ics) const {
    QTemporaryDir tmp;
    QFile f(tmp.path() + "/e.ics");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromStdString(ics));
    // Closing writes the buffered text out before the other process reads the file; tmp must live
    // until peer() has returned.
    f.close();
    int code = 0;
    const std::string out = peer({QStringLiteral("put"), f.fileName()}, &code);
    ASSERT_EQ(code, 0) << out;
  }
  void rename(const std::string& summary, const std::string& to) const {
    int code = 0;
    const std::string out =
        peer({QStringLiteral("summary"), QString::fromStdString(uidOf(summary)), QString::fromStdString(to)}, &code);
    ASSERT_EQ(code, 0) << out;
  }
  void remove(const std::string& summary) const {
    int code = 0;
    const std::string out = peer({QStringLiteral("delete"), QString::fromStdString(uidOf(summary))}, &code);
    ASSERT_EQ(code, 0) << out;
  }

 private:
  bool tls_;
  QTemporaryDir dir_;
  QProcess process_;
  int port_ = 0;
};


}  // namespace hinoteku::test

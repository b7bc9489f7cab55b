#pragma once

// Radicale for the sync benchmark: started on a free port of 127.0.0.1 with
// a storage folder and an htpasswd (bcrypt) login of its own, stopped by its
// PID, as the sync tests start it.

#include <QProcess>
#include <QString>

namespace hinoteku::bench {

class RadicaleServer {
 public:
  // Its files go under dir, which must exist.
  explicit RadicaleServer(QString dir);
  ~RadicaleServer();
  RadicaleServer(const RadicaleServer&) = delete;
  RadicaleServer& operator=(const RadicaleServer&) = delete;

  // Starts it and waits until it listens; false, with the reason on
  // stderr, when it does not.
  bool start();
  void stop();

  QString url() const;                 // http://127.0.0.1:PORT/
  QString home() const;                // the user's calendar home
  static QString user();
  static QString password();
  qint64 pid() const { return process_.processId(); }

 private:
  QString dir_;
  QProcess process_;
  int port_ = 0;
};

}  // namespace hinoteku::bench

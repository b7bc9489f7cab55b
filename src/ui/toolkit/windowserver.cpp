#include "toolkit/windowserver.h"

#include <QEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <optional>

#include "platform/handover.h"

namespace hinoteku {

namespace {

constexpr int kConnectMs = 1000;
constexpr int kAnswerMs = 5000;
constexpr char kTaken = '+';
constexpr qsizetype kLongestMessage = 8192;

}  // namespace

bool handToRunningWindow(const QString& name, const QString& file) {
  QLocalSocket socket;
  socket.connectToServer(name);
  if (!socket.waitForConnected(kConnectMs)) return false;
  socket.write(handOverMessage(file));
  if (!socket.waitForBytesWritten(kAnswerMs)) return false;
  // The window answers once it has the message; a window that is closing
  // does not, and this start then opens one of its own.
  while (socket.bytesAvailable() < 1) {
    if (!socket.waitForReadyRead(kAnswerMs)) return false;
  }
  return socket.read(1) == QByteArray(1, kTaken);
}

WindowServer::WindowServer(QString name, QObject* parent)
    : QObject(parent), name_(std::move(name)), server_(new QLocalServer(this)) {
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &WindowServer::accept);
}

WindowServer::~WindowServer() = default;

bool WindowServer::listen() {
  if (server_->listen(name_)) return true;
  if (server_->serverError() != QAbstractSocket::AddressInUseError) return false;
  // In use: by a window that answers, or by a socket file a program left
  // when it ended. Only the latter is removed.
  QLocalSocket probe;
  probe.connectToServer(name_);
  if (probe.waitForConnected(kConnectMs)) return false;
  QLocalServer::removeServer(name_);
  return server_->listen(name_);
}

void WindowServer::close() { server_->close(); }

void WindowServer::closeWith(QWidget* window) {
  window_ = window;
  window->installEventFilter(this);
}

bool WindowServer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::Hide && !window_->isVisible()) close();
  return QObject::eventFilter(watched, event);
}

void WindowServer::accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // A connection that says nothing complete soon is dropped.
    QTimer::singleShot(kAnswerMs, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (socket->bytesAvailable() > kLongestMessage) {
        socket->abort();
        return;
      }
      if (!socket->canReadLine()) return;
      const QByteArray all = socket->peek(socket->bytesAvailable());
      // The header line, then the file line.
      if (all.count('\n') < 2) return;
      const std::optional<QString> file = handedOverFile(socket->readAll());
      if (!file || !server_->isListening()) {
        socket->abort();
        return;
      }
      socket->write(QByteArray(1, kTaken));
      socket->flush();
      socket->disconnectFromServer();
      emit handedOver(*file);
    });
  }
}

void bringToFront(QWidget* window) {
  window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace hinoteku

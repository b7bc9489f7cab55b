#include "toolkit/windowserver.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <unistd.h>

namespace hinoteku {
namespace {

using namespace std::chrono_literals;

// The later start runs on a thread of its own, as it runs in a process of
// its own, while this thread serves the window.
bool handOverFromAnotherStart(const QString& name, const QString& file) {
  auto start = std::async(std::launch::async, [&] { return handToRunningWindow(name, file); });
  while (start.wait_for(10ms) != std::future_status::ready) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return start.get();
}

QString uniqueName(const char* what) {
  return QStringLiteral("hinoteku-test-%1-%2").arg(::getpid()).arg(QLatin1String(what));
}

TEST(WindowServer, TakesHandOversWhileTheWindowIsOpenAndNoneAfterItClosed) {
  const QString name = uniqueName("open");
  QWidget window;
  window.show();
  WindowServer server(name);
  ASSERT_TRUE(server.listen());
  server.closeWith(&window);
  QStringList handed;
  QObject::connect(&server, &WindowServer::handedOver,
                   [&handed](const QString& file) { handed << file; });

  EXPECT_TRUE(handOverFromAnotherStart(name, QString()));
  EXPECT_TRUE(handOverFromAnotherStart(name, QStringLiteral("/tmp/予定.ics")));
  QCoreApplication::processEvents();
  EXPECT_EQ(handed, (QStringList{QString(), QStringLiteral("/tmp/予定.ics")}));

  // A minimized window still takes them; a closed one, while the program
  // ends, does not: a start then opens a window of its own.
  window.showMinimized();
  QCoreApplication::processEvents();
  EXPECT_TRUE(handOverFromAnotherStart(name, QString()));
  window.close();
  QCoreApplication::processEvents();
  EXPECT_FALSE(handOverFromAnotherStart(name, QString()));
  WindowServer next(name);
  EXPECT_TRUE(next.listen()) << "the name stays taken after the window closed";
}

TEST(WindowServer, AConnectionThatSaysNoMessageHandsNothingOver) {
  const QString name = uniqueName("stray");
  WindowServer server(name);
  ASSERT_TRUE(server.listen());
  int handed = 0;
  QObject::connect(&server, &WindowServer::handedOver, [&handed](const QString&) { ++handed; });
  auto stray = std::async(std::launch::async, [&] {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(5000)) return QByteArray("no connection");
    socket.write("GET / HTTP/1.0\n\n");
    socket.waitForBytesWritten(5000);
    socket.waitForReadyRead(2000);
    return socket.readAll();
  });
  while (stray.wait_for(10ms) != std::future_status::ready) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  EXPECT_EQ(stray.get(), QByteArray());
  EXPECT_EQ(handed, 0);
}

TEST(WindowServer, ASocketLeftByAProgramThatEndedIsTakenOver) {
  const QString name = uniqueName("left");
  // What a killed window leaves: the socket file, with nobody listening.
  {
    QLocalServer gone;
    gone.setSocketOptions(QLocalServer::UserAccessOption);
    ASSERT_TRUE(gone.listen(name));
    const QString file = gone.fullServerName();
    gone.close();
    // close() removes the file; a killed program leaves it, as this does.
    QFile(file).open(QIODevice::WriteOnly);
  }
  EXPECT_FALSE(handOverFromAnotherStart(name, QString()));
  WindowServer server(name);
  EXPECT_TRUE(server.listen());
  EXPECT_TRUE(handOverFromAnotherStart(name, QString()));
}

}  // namespace
}  // namespace hinoteku

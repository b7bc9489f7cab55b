#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QWidget;

namespace hinoteku {

// Hands a file, or only a request to come to the front, to the window already
// open under the name; true when one took it. Fails quickly when there is
// none.
bool handToRunningWindow(const QString& name, const QString& file);

// Waits under a name for later starts of the same book and says what each
// hands over. Only the user's own processes may connect.
class WindowServer : public QObject {
  Q_OBJECT
 public:
  explicit WindowServer(QString name, QObject* parent = nullptr);
  ~WindowServer() override;

  // Starts listening; a socket left by a program that ended is taken over.
  bool listen();
  // Stops listening, so that a start from now on opens a window of its own.
  void close();
  // Stops listening once the window is closed (not when it is minimized).
  void closeWith(QWidget* window);

 signals:
  // A later start handed over a file to offer, or an empty name.
  void handedOver(const QString& file);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void accept();

  QString name_;
  QLocalServer* server_ = nullptr;
  QWidget* window_ = nullptr;
};

// Shows the window and brings it to the front, minimized or not.
void bringToFront(QWidget* window);

}  // namespace hinoteku

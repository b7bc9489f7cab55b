// The floor for the start-up comparison: the least a Qt Widgets program with
// a label and a table takes to show its first frame. It has no database, no
// calendar and no settings, and is the size of the main window.
#include <QApplication>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("floor"));
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new QLabel(QStringLiteral("Sun Mon Tue Wed Thr Fri Sat"), &window));
  layout->addWidget(new QTableWidget(2, 3, &window));
  // The main window's client area: 6495 by 3645 twips.
  window.resize(433, 243);
  window.show();
  return app.exec();
}

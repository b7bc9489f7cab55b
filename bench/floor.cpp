// The floor of the comparisons: the least a Qt Widgets program with a label,
// a table and a button takes to show its first frame and to answer a click.
// It has no database, no calendar and no settings, and is the size of the
// main window; the table and the button lie where the main window has its
// list and its >> button. A click on the button changes the label, so the
// window repaints in answer.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QWidget>

namespace {
// The main window's layout is in twips, 15 to a pixel.
QRect twips(int x, int y, int w, int h) { return QRect(x / 15, y / 15, w / 15, h / 15); }
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("floor"));
  auto* label = new QLabel(QStringLiteral("Sun Mon Tue Wed Thr Fri Sat"), &window);
  label->setGeometry(twips(240, 150, 5160, 255));
  auto* table = new QTableWidget(2, 3, &window);
  table->setGeometry(twips(120, 2160, 6135, 885));
  auto* button = new QPushButton(QStringLiteral(">>"), &window);
  button->setGeometry(twips(5640, 720, 615, 375));
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, label, [label, &clicks] {
    label->setText(QStringLiteral("Sun Mon Tue Wed Thr Fri Sat %1").arg(++clicks));
  });
  // The main window's client area: 6495 by 3645 twips. The floor stands
  // beside the main window, which opens at 0, 0.
  window.resize(433, 243);
  window.move(640, 0);
  window.show();
  return app.exec();
}

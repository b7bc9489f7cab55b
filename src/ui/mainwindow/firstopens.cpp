#include "mainwindow/firstopens.h"

#include <QApplication>
#include <QColorDialog>
#include <QImage>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "editor/form2.h"
#include "mainwindow/form1.h"

namespace hinoteku {

namespace {

// Draws a window that was never shown into an image of the screen's format,
// as its first frame would be drawn, and deletes it.
void drawOnce(QWidget* w) {
  w->ensurePolished();
  QImage image(w->size(), QImage::Format_RGB32);
  w->render(&image);
  delete w;
}

using Steps = std::vector<std::function<void()>>;

void runSteps(QPointer<QWidget> window, std::shared_ptr<Steps> steps, std::size_t next) {
  if (window.isNull() || next >= steps->size()) return;
  (*steps)[next]();
#ifdef __GLIBC__
  // What the drawn window freed goes back to the system before the next is
  // built, so that the two never add up in the program's size.
  malloc_trim(0);
#endif
  QTimer::singleShot(0, window, [window, steps, next] { runSteps(window, steps, next + 1); });
}

}  // namespace

void prepareFirstOpens(Form1& window, std::chrono::milliseconds idle, std::function<void()> done) {
  auto steps = std::make_shared<Steps>();
  steps->push_back([] {
    // The OK and cancel buttons' icons: the icon theme's index is read once a
    // process, and the image plugins are loaded on the way.
    QStyle* style = QApplication::style();
    (void)style->standardIcon(QStyle::SP_DialogOkButton).pixmap(16);
    (void)style->standardIcon(QStyle::SP_DialogCancelButton).pixmap(16);
  });
  steps->push_back([&window] {
    const auto today = window.today();
    drawOnce(new Form2(window.book(), EditorRequest{std::nullopt, today, today, {}}));
  });
  steps->push_back([] {
    auto* dialog = new QColorDialog;
    dialog->adjustSize();
    drawOnce(dialog);
  });
  if (done) steps->push_back(std::move(done));
  QPointer<QWidget> guard(&window);
  QTimer::singleShot(idle, &window, [guard, steps] { runSteps(guard, steps, 0); });
}

}  // namespace hinoteku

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
#include "settings/form3.h"

namespace hinoteku {

namespace {

// Draws a window that was never shown into an image of the screen's format,
// as its first frame would be drawn.
void drawUnseen(QWidget* w) {
  w->ensurePolished();
  QImage image(w->size(), QImage::Format_RGB32);
  w->render(&image);
}

using Steps = std::vector<std::function<void()>>;

void runSteps(QPointer<QWidget> window, std::shared_ptr<Steps> steps, std::size_t next) {
  if (window.isNull() || next >= steps->size()) return;
  (*steps)[next]();
  QTimer::singleShot(0, window, [window, steps, next] { runSteps(window, steps, next + 1); });
}

// What a thrown-away window freed goes back to the system before the next
// is built, so that the two never add up in the program's size.
void returnFreedMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace

void prepareFirstOpens(Form1& window, std::chrono::milliseconds idle, std::function<void()> done) {
  auto steps = std::make_shared<Steps>();

  // The editor, kept for the first open.
  auto editor = std::make_shared<std::unique_ptr<Form2>>();
  steps->push_back([editor, &window] {
    *editor = std::make_unique<Form2>(window.book(), window.today());
  });
  steps->push_back([editor] { drawUnseen(editor->get()); });
  steps->push_back([editor, &window] {
    (void)(*editor)->winId();
    window.keepBuiltAhead(std::move(*editor));
  });
  // A stored entry opens locked, drawn as disabled fields are drawn: one more
  // editor, drawn locked and thrown away, leaves the style's pixmaps of that
  // look made.
  auto locked = std::make_shared<std::unique_ptr<Form2>>();
  steps->push_back([locked, &window] {
    *locked = std::make_unique<Form2>(window.book(), window.today());
    (*locked)->datasec(false);
  });
  steps->push_back([locked] { drawUnseen(locked->get()); });
  steps->push_back([locked] {
    locked->reset();
    returnFreedMemory();
  });

  // 設定 with its colour chooser, kept for the first open.
  auto settings = std::make_shared<std::unique_ptr<Form3>>();
  steps->push_back([settings, &window] {
    *settings = std::make_unique<Form3>(window.book(), Form3::Unread{});
  });
  steps->push_back([settings] { drawUnseen(settings->get()); });
  steps->push_back([] {
    // The OK and cancel buttons' icons: the icon theme's index is read once a
    // process, and the image plugins are loaded on the way.
    QStyle* style = QApplication::style();
    (void)style->standardIcon(QStyle::SP_DialogOkButton).pixmap(16);
    (void)style->standardIcon(QStyle::SP_DialogCancelButton).pixmap(16);
  });
  steps->push_back([settings] { (*settings)->colourDialog()->adjustSize(); });
  steps->push_back([settings] { drawUnseen((*settings)->colourDialog()); });
  steps->push_back([settings, &window] {
    (void)(*settings)->winId();
    window.keepBuiltAhead(std::move(*settings));
    returnFreedMemory();
  });

  if (done) steps->push_back(std::move(done));
  QPointer<QWidget> guard(&window);
  QTimer::singleShot(idle, &window, [guard, steps] { runSteps(guard, steps, 0); });
}

}  // namespace hinoteku

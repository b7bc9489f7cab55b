#include "mainwindow/firstopens.h"

#include <QApplication>
#include <QColorDialog>
#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QRegion>
#include <QStyle>
#include <QTimer>
#include <QWidget>

#include <algorithm>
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

using namespace std::chrono_literals;

// Draws a window that was never shown into an image of the screen's format,
// as its first frame would be drawn: a strip at a time, so that the image
// stays small beside the window.
void drawUnseen(QWidget* w) {
  w->ensurePolished();
  constexpr int kStrip = 64;
  QImage image(w->width(), kStrip, QImage::Format_RGB32);
  for (int y = 0; y < w->height(); y += kStrip) {
    w->render(&image, QPoint(), QRegion(0, y, w->width(), kStrip));
  }
}

// Whether a window other than the main one shows: a person is at work in it,
// and what it holds would add to what the preparation holds.
bool anotherWindowShows(const QWidget* window) {
  const QWidgetList windows = QApplication::topLevelWidgets();
  return std::any_of(windows.begin(), windows.end(),
                     [window](const QWidget* w) { return w != window && w->isVisible(); });
}

// One step: whether it still has something to do (always, when empty), and
// the doing.
struct Step {
  std::function<bool()> wanted;
  std::function<void()> run;
};
using Steps = std::vector<Step>;

void runSteps(QPointer<QWidget> window, std::shared_ptr<Steps> steps, std::size_t next) {
  if (window.isNull() || next >= steps->size()) return;
  if (anotherWindowShows(window)) {
    // Taken up again once the person is back at the main window alone.
    QTimer::singleShot(250ms, window, [window, steps, next] { runSteps(window, steps, next); });
    return;
  }
  Step& step = (*steps)[next];
  if (!step.wanted || step.wanted()) step.run();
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
  // Once a window has been opened, its first open is past: nothing is built
  // for it.
  const auto forEditor = [&window] { return !window.hasOpenedEditor(); };
  const auto forSettings = [&window] { return !window.hasOpenedSettings(); };

  // A stored entry opens locked, drawn as disabled fields are drawn: an
  // editor drawn locked and thrown away leaves the style's pixmaps of that
  // look made.
  auto locked = std::make_shared<std::unique_ptr<Form2>>();
  steps->push_back({forEditor, [locked, &window] {
                      const auto today = window.today();
                      *locked = std::make_unique<Form2>(window.book(), today);
                      // A new entry on today's date shows digits in the date lists.
                      (*locked)->load(EditorRequest{std::nullopt, today, today, {}});
                      (*locked)->datasec(false);
                    }});
  steps->push_back({[locked] { return *locked != nullptr; }, [locked] { drawUnseen(locked->get()); }});
  steps->push_back({[locked] { return *locked != nullptr; }, [locked] {
                      locked->reset();
                      returnFreedMemory();
                    }});
  // The editor, kept for the first open.
  auto editor = std::make_shared<std::unique_ptr<Form2>>();
  steps->push_back({forEditor, [editor, &window] {
                      *editor = std::make_unique<Form2>(window.book(), window.today());
                    }});
  steps->push_back({[editor] { return *editor != nullptr; }, [editor] { drawUnseen(editor->get()); }});
  steps->push_back({[editor] { return *editor != nullptr; }, [editor, &window] {
                      if (!window.hasOpenedEditor()) window.keepBuiltAhead(std::move(*editor));
                      editor->reset();
                    }});

  // The OK and cancel buttons' icons: the icon theme's index is read once a
  // process, and the image plugins are loaded on the way.
  steps->push_back({{}, [] {
                      QStyle* style = QApplication::style();
                      (void)style->standardIcon(QStyle::SP_DialogOkButton).pixmap(16);
                      (void)style->standardIcon(QStyle::SP_DialogCancelButton).pixmap(16);
                    }});
  // 設定 with its colour chooser, kept for the first open.
  auto settings = std::make_shared<std::unique_ptr<Form3>>();
  const auto haveSettings = [settings] { return *settings != nullptr; };
  steps->push_back({forSettings, [settings, &window] {
                      *settings = std::make_unique<Form3>(window.book(), Form3::Unread{});
                    }});
  steps->push_back({haveSettings, [settings] { drawUnseen(settings->get()); }});
  steps->push_back({haveSettings, [settings] { (*settings)->colourDialog()->adjustSize(); }});
  steps->push_back({haveSettings, [settings] { drawUnseen((*settings)->colourDialog()); }});
  steps->push_back({haveSettings, [settings, &window] {
                      if (!window.hasOpenedSettings()) window.keepBuiltAhead(std::move(*settings));
                      settings->reset();
                      returnFreedMemory();
                    }});

  if (done) steps->push_back({{}, std::move(done)});
  QPointer<QWidget> guard(&window);
  QTimer::singleShot(idle, &window, [guard, steps] { runSteps(guard, steps, 0); });
}

}  // namespace hinoteku

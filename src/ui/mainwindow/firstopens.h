#pragma once

#include <chrono>
#include <functional>

namespace hinoteku {

class Form1;

// Prepares, once the main window has been idle for a moment after its first
// frame, what the process's first open of the editor, of 設定 and of 設定's
// colour chooser would otherwise do while a person waits. The editor and 設定
// with its chooser are built, drawn once into an image and kept unseen for
// the main window's next open of each (keepBuiltAhead); they get no window
// on the screen's side until they open, so that a screen reader finds
// nothing more in the program. One more editor is drawn locked, as a stored
// entry opens, and deleted: what stays of it is the style's pixmaps of that
// look. On the way the fonts at the sizes these windows use, their glyphs,
// the dialog buttons' icons, the icon theme's index and the image plugins are
// loaded. One small step per turn of the event loop, and none while another
// window shows, so that a click waits for one step at most and what is built
// never adds to a window a person has open; nothing is shown, focused or read
// from the book. Nothing is built for a window whose first open is past.
// Stops when the window goes. `idle` is how long the window is left alone
// first; `done` is called after the last step.
void prepareFirstOpens(Form1& window, std::chrono::milliseconds idle = std::chrono::seconds(1),
                       std::function<void()> done = {});

}  // namespace hinoteku

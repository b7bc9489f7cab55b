#pragma once

#include <chrono>
#include <functional>

namespace hinoteku {

class Form1;

// Prepares, once the main window has been idle for a moment after its first
// frame, what the process's first open of the editor and of 設定's colour
// chooser would otherwise load while a person waits: the fonts at the sizes
// they use, the glyphs of their captions, the dialog buttons' icons and the
// image plugins behind them. Each window is built without being shown, drawn
// into an image and deleted again, one per turn of the event loop; what
// stays is shared by the whole program (font engines, glyph caches, the icon
// theme's index, the style's pixmaps). Stops when the window goes.
// `idle` is how long the window is left alone first; `done` is called after
// the last step.
void prepareFirstOpens(Form1& window, std::chrono::milliseconds idle = std::chrono::seconds(1),
                       std::function<void()> done = {});

}  // namespace hinoteku

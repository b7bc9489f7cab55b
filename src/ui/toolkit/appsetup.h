#pragma once

#include "platform/paths.h"

class QApplication;
class QFont;
class QString;

namespace hinoteku {

// The name of the program's desktop entry, icon and metainfo.
inline constexpr char kApplicationId[] = "io.github.hinoteku.Hinoteku";

// Reads the font configuration and its caches, which Qt otherwise does on the
// main thread at the first text it measures (docs/performance.md has the
// cost). Safe on any thread and before the application exists; Qt then finds
// it done.
void loadFontConfiguration();

// The program's name for Qt (configuration directory), its Japanese
// translation, the font substitution for "ＭＳ Ｐゴシック", the desktop entry
// it belongs to and the windows' icon.
void setUpApplication(QApplication& app);

// The user interface font at the given size in points: "ＭＳ Ｐゴシック", or
// its stand-in IPAPGothic where it is not installed.
QFont uiFont(double points, bool bold = false);

}  // namespace hinoteku

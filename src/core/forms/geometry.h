#pragma once

#include <QList>
#include <QPoint>
#include <QRect>

#include <optional>
#include <string>

namespace hinoteku {

// The main window keeps its outer size in twips, title bar and borders
// included, as the stored s2h has always meant.
inline constexpr int kFormWidthTwips = 6495;
inline constexpr int kFormMinHeightTwips = 3645;
inline constexpr int kClientWidthTwips = 6375;
inline constexpr int kClientHeightTwips = 3135;
inline constexpr int kFrameHeightTwips = kFormMinHeightTwips - kClientHeightTwips;
// The list takes every twip of height beyond the rest of the window.
inline constexpr int kGridHeightAllowance = 2760;

// A stored edge or height: the decimal text of a single-precision number.
std::optional<double> twipsOfSetting(const std::optional<std::string>& stored);
// The text stored for a length: "1200", or "1200.5" when it has a fraction.
std::string settingOfTwips(double twips);

// The window's height after the size rule: never below the minimum.
int ruledHeight(int heightTwips);
// The list's height for a window height.
int gridHeight(int heightTwips);

// Where a window goes whose outer frame was restored at frame: there, when
// it lies whole on a screen; otherwise moved, and shortened where it is
// taller than that screen, onto the screen that holds most of it, or to the
// primary screen's top-left corner when none holds any. The width is never
// changed.
QRect fitOnScreens(const QRect& frame, const QList<QRect>& screens, const QRect& primary);

}  // namespace hinoteku

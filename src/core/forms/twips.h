#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace hinoteku {

// Layouts are written in twips: 15 to a logical pixel, so that a HiDPI
// screen scales them like everything else Qt draws.
constexpr int kTwipsPerPixel = 15;

constexpr int px(int twips) { return (2 * twips + kTwipsPerPixel) / (2 * kTwipsPerPixel); }
constexpr int twipsOf(int pixels) { return pixels * kTwipsPerPixel; }

inline QRect twipsRect(int x, int y, int w, int h) { return QRect(px(x), px(y), px(w), px(h)); }
inline QPoint twipsPoint(int x, int y) { return QPoint(px(x), px(y)); }
inline QSize twipsSize(int w, int h) { return QSize(px(w), px(h)); }

}  // namespace hinoteku

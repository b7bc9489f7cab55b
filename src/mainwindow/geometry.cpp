/*
 * Converts window measures between settings text and twips, holds heights to a minimum, and picks
 * a position that leaves the title bar within reach.
 */
#include "mainwindow/geometry.h"

#include <QString>

#include <algorithm>
#include <cmath>

namespace hinoteku {

std::optional<double> twipsOfSetting(const std::optional<std::string>& stored) {
  if (!stored) return std::nullopt;
  bool ok = false;
  const float v = QString::fromStdString(*stored).trimmed().toFloat(&ok);
  // Text that is no number, NaN, infinity or a magnitude above 1e7 counts as no setting.
  if (!ok || !std::isfinite(v) || std::fabs(v) > 1e7f) return std::nullopt;
  return double(v);
}

std::string settingOfTwips(double twips) {
  return QString::number(float(twips), 'g', 7).toStdString();
}

int ruledHeight(int heightTwips) { return std::max(heightTwips, kFormMinHeightTwips); }

int gridHeight(int heightTwips) { return ruledHeight(heightTwips) - kGridHeightAllowance; }

QPoint placeOnScreens(QPoint wanted, int width, int titleHeight, const QList<QRect>& screens,
                      const QRect& primary) {
  // Enough of the title bar to grab it with the mouse.
  constexpr int kGrab = 24;
  const QRect title(wanted, QSize(width, std::max(titleHeight, 1)));
  for (const QRect& s : screens) {
    const QRect seen = s.intersected(title);
    // One screen alone must show 24 pixels of the title's width, or all of a narrower one; 20 on
    // each of two screens fails.
    if (seen.width() >= std::min(kGrab, width) && seen.height() >= 1) return wanted;
  }
  return primary.topLeft();
}

}  // namespace hinoteku

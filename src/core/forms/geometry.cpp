/*
 * Reads and writes window lengths as setting texts, derives the list's height from the window's,
 * and places a restored frame on a screen. The list height goes through the minimum rule first, so
 * it never falls below 885 twips.
 */
#include "forms/geometry.h"

#include <QString>

#include <algorithm>
#include <cmath>

namespace hinoteku {

std::optional<double> twipsOfSetting(const std::optional<std::string>& stored) {
  if (!stored) return std::nullopt;
  bool ok = false;
  const float v = QString::fromStdString(*stored).trimmed().toFloat(&ok);
  // Rejects infinities, NaN and magnitudes above ten million as if nothing were stored.
  if (!ok || !std::isfinite(v) || std::fabs(v) > 1e7f) return std::nullopt;
  return double(v);
}

std::string settingOfTwips(double twips) {
  return QString::number(float(twips), 'g', 7).toStdString();
}

int ruledHeight(int heightTwips) { return std::max(heightTwips, kFormMinHeightTwips); }

int gridHeight(int heightTwips) { return ruledHeight(heightTwips) - kGridHeightAllowance; }

QRect fitOnScreens(const QRect& frame, const QList<QRect>& screens, const QRect& primary) {
  QRect target = primary;
  long long most = 0;
  for (const QRect& s : screens) {
    if (s.contains(frame)) return frame;
    const QRect seen = s.intersected(frame);
    const long long area = seen.isEmpty() ? 0 : (long long)seen.width() * seen.height();
    // On a tie the earlier screen stays chosen.
    if (area > most) {
      most = area;
      target = s;
    }
  }
  if (target.isEmpty()) return frame;
  QRect fitted = frame;
  // Off every screen (a monitor removed since): the primary screen's corner.
  if (most == 0) fitted.moveTopLeft(target.topLeft());
  fitted.setHeight(std::min(frame.height(), target.height()));
  // A window wider than the screen keeps its left edge, and so its title, on it.
  const int x =
      std::max(target.left(), std::min(fitted.left(), target.right() + 1 - fitted.width()));
  const int y =
      std::max(target.top(), std::min(fitted.top(), target.bottom() + 1 - fitted.height()));
  fitted.moveTopLeft(QPoint(x, y));
  return fitted;
}

}  // namespace hinoteku

#include "toolkit/appsetup.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>

namespace hinoteku {
namespace {

// Every kind of text the windows show is drawn in the interface font itself
// (the stand-in where "ＭＳ Ｐゴシック" is missing), at each size and weight
// they use, and never in whatever fontconfig would pick for the script.
TEST(UiFont, DrawsEveryScriptOfTheWindowsInTheOneFamily) {
  const QString expected = QFontDatabase::hasFamily(QStringLiteral("ＭＳ Ｐゴシック"))
                               ? QStringLiteral("ＭＳ Ｐゴシック")
                               : QStringLiteral("IPAPGothic");
  ASSERT_TRUE(QFontDatabase::hasFamily(expected)) << "fonts-ipafont-gothic is not installed";

  const struct {
    double points;
    bool bold;
  } fonts[] = {{9, false}, {9, true}, {11.25, false}, {12, false}};
  const QString texts[] = {
      QStringLiteral("Sun Mon Tue Wed Thr Fri Sat 31"),
      QStringLiteral("予定内容【2026年12月20日】"),
      QStringLiteral("ひらがなとカタカナ"),
      QStringLiteral("20:45～22:45 ■ 設定"),
  };
  for (const auto& f : fonts) {
    const QFont font = uiFont(f.points, f.bold);
    EXPECT_EQ(font.family(), expected);
    for (const QString& text : texts) {
      SCOPED_TRACE(text.toStdString() + " at " + std::to_string(f.points) +
                   (f.bold ? " bold" : ""));
      QTextLayout layout(text, font);
      layout.beginLayout();
      layout.createLine();
      layout.endLayout();
      const auto runs = layout.glyphRuns();
      ASSERT_FALSE(runs.isEmpty());
      for (const QGlyphRun& run : runs) {
        EXPECT_EQ(run.rawFont().familyName().compare(expected, Qt::CaseInsensitive), 0)
            << run.rawFont().familyName().toStdString();
      }
    }
  }
}

}  // namespace
}  // namespace hinoteku

#include "store/searchtext.h"

#include <QRegularExpression>
#include <QStringList>

namespace hinoteku {

QString searchFolded(const QString& text) {
  // NFKC maps the full-width forms onto ASCII; case folding then makes
  // Latin letters of either case one.
  return text.normalized(QString::NormalizationForm_KC).toCaseFolded();
}

namespace {

// Whether NFKC or case folding may change a character that starts at p: ASCII
// capitals, and the blocks that hold compatibility forms (Latin-1 and the
// other two-byte scripts, the symbol blocks, the ideographic space and
// voiced marks, enclosed and squared CJK, the full- and half-width forms,
// and everything beyond the BMP). Kana and the unified kanji never change.
bool mayFold(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  if (c < 0xE0) return true;
  if (c == 0xE3) {
    if (p + 2 >= end) return true;
    const unsigned char d = p[1], e = p[2];
    // The ideographic space and the few symbols of U+3000..303F that have a
    // compatibility form; 、。「」 and the like have none.
    if (d == 0x80) return e == 0x80 || e == 0xB6 || (e >= 0xB8 && e <= 0xBA);
    // ゛ ゜ (U+309B, U+309C) and ゟ (U+309F).
    if (d == 0x82) return e == 0x9B || e == 0x9C || e == 0x9F;
    // U+3100..31BF (bopomofo, hangul jamo, kanbun), U+3200..33FF (enclosed and squared forms).
    return (d >= 0x84 && d <= 0x86) || (d >= 0x88 && d <= 0x8F);
  }
  if (c >= 0xE4 && c <= 0xE9) return false;  // U+4000..9FFF: kanji
  return true;
}

}  // namespace

bool searchFolds(std::string_view utf8) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* end = p + utf8.size();
  for (const unsigned char* q = p; q < end; ++q) {
    // Continuation bytes are no character's start.
    if ((*q & 0xC0) != 0x80 && mayFold(q, end)) return true;
  }
  return false;
}

std::string searchFolded(std::string_view utf8) {
  if (!searchFolds(utf8)) return std::string(utf8);
  return searchFolded(QString::fromUtf8(utf8.data(), qsizetype(utf8.size()))).toUtf8().toStdString();
}

std::vector<std::string> searchWords(const std::string& typed) {
  std::vector<std::string> words;
  // Folding first turns the full-width space into a plain one.
  const QString folded = searchFolded(QString::fromStdString(typed));
  for (const QString& word : folded.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
    words.push_back(word.toStdString());
  }
  return words;
}

}  // namespace hinoteku

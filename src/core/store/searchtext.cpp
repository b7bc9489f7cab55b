#include "store/searchtext.h"

#include <QRegularExpression>
#include <QStringList>

namespace hinoteku {

QString searchFolded(const QString& text) {
  // NFKC maps the full-width forms onto ASCII; case folding then makes
  // Latin letters of either case one.
  return text.normalized(QString::NormalizationForm_KC).toCaseFolded();
}

std::string searchFolded(std::string_view utf8) {
  bool ascii = true;
  for (const char c : utf8) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (!ascii) {
    return searchFolded(QString::fromUtf8(utf8.data(), qsizetype(utf8.size()))).toUtf8().toStdString();
  }
  std::string folded(utf8);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return folded;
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

#pragma once

#include <QString>

#include <string>
#include <vector>

namespace hinoteku {

// A text as the search compares it: full-width Latin letters, digits and
// signs become their half-width forms (and half-width katakana full-width
// ones), Latin letters lower case; Japanese stays as typed.
QString searchFolded(const QString& text);
// The same for stored UTF-8; texts of kana, kanji and lower-case ASCII
// alone, which it leaves as they are, are not converted.
std::string searchFolded(std::string_view utf8);
// Whether searchFolded() would change the text at all.
bool searchFolds(std::string_view utf8);

// The words of a search, folded, split at spaces of either width; none for
// a text of spaces alone.
std::vector<std::string> searchWords(const std::string& typed);

}  // namespace hinoteku

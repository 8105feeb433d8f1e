// The width of text on a terminal, for tabledb's plain listings.
//
// Contract: DisplayWidth gives the columns UTF-8 text takes on a terminal:
// one for most characters, two for the wide ones of Chinese, Japanese and
// Korean, none for combining marks (Thai vowel and tone marks, accents
// written apart), as the C library's UTF-8 locale counts them; a byte that
// is not UTF-8 counts one. PadRight pads text with blanks to `width`
// columns (text that is wider is given as it is), so that the columns after
// a field name line up whatever script the name is written in.
#pragma once

#include <string>

namespace tabledb {

int DisplayWidth(const std::string& utf8);
std::string PadRight(const std::string& utf8, int width);

}  // namespace tabledb

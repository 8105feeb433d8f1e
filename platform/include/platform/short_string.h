// platform/short_string.h: the program's short strings.
//
// Contract: ShortString cuts a text to a field's limit, by default the 255
// of the report engine's texts, never between the two halves of a
// surrogate pair (that would leave half a character behind).
#pragma once

#include <QString>

namespace platform {

inline QString ShortString(const QString& s, int max = 255) {
  if (s.size() <= max) return s;
  int n = max;
  if (n > 0 && s.at(n - 1).isHighSurrogate() && s.at(n).isLowSurrogate()) --n;
  return s.left(n);
}

}  // namespace platform

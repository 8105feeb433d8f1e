// The width of text on a terminal: see text_width.h.
#include "text_width.h"

#include <locale.h>

#include <cwchar>

namespace tabledb {
namespace {

// The C library's UTF-8 character classes, whatever the user's locale is.
locale_t Utf8Locale() {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return utf8;
}

}  // namespace

int DisplayWidth(const std::string& utf8) {
  const locale_t loc = Utf8Locale();
  if (loc == static_cast<locale_t>(nullptr)) return static_cast<int>(utf8.size());
  const locale_t old = uselocale(loc);
  int width = 0;
  std::mbstate_t state{};
  const char* p = utf8.data();
  size_t left = utf8.size();
  while (left > 0) {
    wchar_t wc = 0;
    size_t n = std::mbrtowc(&wc, p, left, &state);
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
      state = std::mbstate_t{};  // not UTF-8: the byte takes one column
      n = 1;
      width += 1;
    } else {
      if (n == 0) n = 1;  // a NUL byte
      const int w = wcwidth(wc);
      width += w < 0 ? 1 : w;
    }
    p += n;
    left -= n;
  }
  uselocale(old);
  return width;
}

std::string PadRight(const std::string& utf8, int width) {
  const int have = DisplayWidth(utf8);
  return have >= width ? utf8 : utf8 + std::string(static_cast<size_t>(width - have), ' ');
}

}  // namespace tabledb

// Control characters written out as text: see core/controls.h.
#include "core/controls.h"

#include <locale.h>

#include <cwchar>

namespace engine::core {
namespace {

// The C library's UTF-8 decoding, whatever the user's locale is.
locale_t Utf8Locale() {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return utf8;
}

bool IsControl(wchar_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

void AppendEscaped(std::string_view bytes, std::string* out) {
  static const char* kHex = "0123456789ABCDEF";
  for (unsigned char c : bytes) {
    *out += "\\x";
    *out += kHex[c >> 4];
    *out += kHex[c & 0xF];
  }
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  // Without the C library's UTF-8 (never on Debian) every byte beyond
  // ASCII is written out.
  const locale_t loc = Utf8Locale();
  const bool utf8 = loc != static_cast<locale_t>(nullptr);
  std::string out;
  out.reserve(text.size());
  const locale_t old = utf8 ? uselocale(loc) : static_cast<locale_t>(nullptr);
  std::mbstate_t state{};
  for (size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) {  // ASCII, the usual case
      if (IsControl(static_cast<wchar_t>(c)))
        AppendEscaped(text.substr(at, 1), &out);
      else
        out += static_cast<char>(c);
      ++at;
      continue;
    }
    wchar_t wc = 0;
    size_t n = utf8 ? std::mbrtowc(&wc, text.data() + at, text.size() - at, &state)
                    : static_cast<size_t>(-1);
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
      state = std::mbstate_t{};  // not UTF-8: the byte alone
      AppendEscaped(text.substr(at, 1), &out);
      ++at;
      continue;
    }
    if (IsControl(wc))
      AppendEscaped(text.substr(at, n), &out);
    else
      out.append(text.substr(at, n));
    at += n;
  }
  if (utf8) uselocale(old);
  return out;
}

}  // namespace engine::core

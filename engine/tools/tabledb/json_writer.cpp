// The streaming JSON writer; see json_writer.h.
#include "json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace tabledb {
namespace {

// Bytes that go out as they are without a look at what follows: printable
// ASCII but the quote and the backslash.
constexpr std::array<bool, 256> PlainBytes() {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<size_t>(c)] = c != '"' && c != '\\';
  return t;
}
constexpr std::array<bool, 256> kPlain = PlainBytes();

// The length of the well-formed UTF-8 sequence at p (of n bytes left), or,
// as a negative number, that of its maximal ill-formed subsequence (the
// lead byte and the continuation bytes that could still have begun a
// well-formed one; at least 1).
int Utf8Sequence(const uint8_t* p, size_t n) {
  const uint8_t c = p[0];
  int need;
  uint8_t lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    if (static_cast<size_t>(k) >= n) return -k;
    const uint8_t b = p[k];
    const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) return -k;
  }
  return need + 1;
}

void Escape(std::string& o, uint8_t c) {
  switch (c) {
    case '"':
      o += "\\\"";
      return;
    case '\\':
      o += "\\\\";
      return;
    case '\b':
      o += "\\b";
      return;
    case '\f':
      o += "\\f";
      return;
    case '\n':
      o += "\\n";
      return;
    case '\r':
      o += "\\r";
      return;
    case '\t':
      o += "\\t";
      return;
    default: {
      static const char* hex = "0123456789abcdef";
      const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
      o.append(u, 6);
    }
  }
}

}  // namespace

void JsonWriter::String(std::string_view s) {
  std::string& o = *out_;
  o.push_back('"');
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    size_t j = i;
    while (j < n && kPlain[p[j]]) ++j;
    o.append(s.data() + i, j - i);
    if (j >= n) break;
    i = j;
    if (p[i] < 0x80) {
      Escape(o, p[i]);
      ++i;
      continue;
    }
    const int len = Utf8Sequence(p + i, n - i);
    if (len > 0) {
      o.append(s.data() + i, static_cast<size_t>(len));
      i += static_cast<size_t>(len);
    } else {
      o += "\xEF\xBF\xBD";  // U+FFFD; the byte after the subsequence is read anew
      i += static_cast<size_t>(-len);
    }
  }
  o.push_back('"');
}

void JsonWriter::HexString(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string& o = *out_;
  const size_t at = o.size();
  o.resize(at + 2 * s.size() + 2);
  char* w = o.data() + at;
  *w++ = '"';
  for (unsigned char c : s) {
    *w++ = hex[c >> 4];
    *w++ = hex[c & 15];
  }
  *w = '"';
}

void JsonWriter::Int(int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_->append(buf, r.ptr);
}

void JsonWriter::Double(double v) {
  if (!std::isfinite(v)) {
    Null();
    return;
  }
  // The library's own shortest form, so the digits and their layout
  // ("1.5", "100.0", "1e+21") are those it writes.
  char buf[64];
  char* end = ::nlohmann::detail::to_chars(buf, buf + sizeof buf, v);
  out_->append(buf, end);
}

}  // namespace tabledb

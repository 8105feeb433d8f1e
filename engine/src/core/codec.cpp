// Text conversion between a table's code page and UTF-8 over iconv (see codec.h).
#include "core/codec.h"

#include <iconv.h>

#include <cerrno>

#include "engine/error.h"

namespace engine::core {
namespace {

bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

TextCodec::TextCodec(const std::string& charset) : charset_(charset) {
  iconv_t a = iconv_open("UTF-8", charset.c_str());
  if (a == reinterpret_cast<iconv_t>(-1))
    throw Error(ErrorKind::kUnsupported, "Unknown code page: " + charset);
  // No transliteration: a character the code page lacks becomes one '?', so
  // text written into a fixed-width field keeps its length.
  iconv_t b = iconv_open(charset.c_str(), "UTF-8");
  if (b == reinterpret_cast<iconv_t>(-1)) {
    iconv_close(a);
    throw Error(ErrorKind::kUnsupported, "Unknown code page: " + charset);
  }
  to_utf8_ = a;
  from_utf8_ = b;
}

TextCodec::~TextCodec() {
  iconv_close(static_cast<iconv_t>(to_utf8_));
  iconv_close(static_cast<iconv_t>(from_utf8_));
}

std::string TextCodec::ToUtf8(std::string_view bytes) const {
  if (IsAscii(bytes)) return std::string(bytes);
  auto cd = static_cast<iconv_t>(to_utf8_);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  out.reserve(bytes.size() * 2);
  char buf[256];
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  while (in_left > 0) {
    char* o = buf;
    size_t o_left = sizeof buf;
    size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buf, static_cast<size_t>(o - buf));
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL: show the byte and go on after it.
      static const char* hex = "0123456789ABCDEF";
      unsigned char c = static_cast<unsigned char>(*in);
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
      ++in;
      --in_left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

std::string TextCodec::FromUtf8(std::string_view text) const {
  if (IsAscii(text)) return std::string(text);
  auto cd = static_cast<iconv_t>(from_utf8_);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  char buf[256];
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  while (in_left > 0) {
    char* o = buf;
    size_t o_left = sizeof buf;
    size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buf, static_cast<size_t>(o - buf));
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      out += '?';
      // Skip the character (or the malformed lead byte) and the continuation
      // bytes that belong to it, never the bytes after it.
      unsigned char c = static_cast<unsigned char>(*in);
      size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
      size_t skip = 1;
      while (skip < len && skip < in_left && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80)
        ++skip;
      in += skip;
      in_left -= skip;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

}  // namespace engine::core

// Text conversion between a table's code page and UTF-8, over iconv.
//
// Contract: ToUtf8 never drops bytes silently: a byte that does not decode
// in the table's code page appears as "\xNN" (two upper-case hex digits).
// FromUtf8 maps back; a character the code page cannot hold becomes '?'.
// An unknown code page name is an Error (kUnsupported).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace engine::core {

class TextCodec {
 public:
  explicit TextCodec(const std::string& charset);  // iconv name, e.g. "CP437"
  ~TextCodec();
  TextCodec(const TextCodec&) = delete;
  TextCodec& operator=(const TextCodec&) = delete;

  const std::string& charset() const { return charset_; }
  std::string ToUtf8(std::string_view bytes) const;
  std::string FromUtf8(std::string_view text) const;

 private:
  std::string charset_;
  void* to_utf8_;
  void* from_utf8_;
};

}  // namespace engine::core

// Text conversion between a table's code page and UTF-8, over iconv.
//
// Contract:
//  - ToUtf8 is lossless and unambiguous: a byte that does not decode in the
//    code page (0x81 in CP1252, a lead byte without its trail in GBK)
//    becomes one stand-in character chosen by its number alone: bytes
//    0x80-0x9F the C1 control of the same number (U+0080-U+009F, as the
//    Windows converters do for CP1252), every other byte U+EF00 + byte (a
//    private-use character).  No code page the engine reads decodes a
//    defined byte to the stand-in of another byte, so a stand-in always
//    names its byte.
//  - FromUtf8 maps back: a stand-in of a byte the code page leaves
//    undefined becomes that byte again, so decoding and encoding give the
//    bytes that were read.  Any other character the code page cannot hold
//    becomes one '?', so text written into a fixed-width field keeps its
//    length; malformed UTF-8 loses only its bad bytes.
//  - The *Replacing forms are for converting text to another code page,
//    where nothing may be made up: every byte that does not decode, and
//    every character the code page cannot hold (a stand-in too), becomes
//    the caller's replacement instead, and each is counted with the offset
//    of the first in the input.
//  - Utf8CutTail: how many bytes at the end of `bytes` begin a UTF-8
//    character that they do not finish (a value cut at its field's width
//    inside a character): 1 to 3, or 0 when the text ends whole.
//  - An unknown code page name is an Error (kUnsupported).
//  - A TextCodec is not thread-safe, its const calls neither: its iconv
//    descriptors keep the state of the conversion under way, so one
//    thread at a time may use it.  A thread of its own makes its own
//    TextCodec (opening one is cheap).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace engine::core {

// The stand-in character (a Unicode code point) of an undecodable byte.
constexpr uint32_t StandInOf(uint8_t byte) {
  return byte >= 0x80 && byte <= 0x9F ? byte : 0xEF00u + byte;
}

class TextCodec {
 public:
  explicit TextCodec(const std::string& charset);  // iconv name, e.g. "CP437"
  ~TextCodec();
  TextCodec(const TextCodec&) = delete;
  TextCodec& operator=(const TextCodec&) = delete;

  const std::string& charset() const { return charset_; }
  std::string ToUtf8(std::string_view bytes) const;
  std::string FromUtf8(std::string_view text) const;
  // True when `byte` on its own decodes to a character (false for a byte
  // the code page leaves undefined and for the lead byte of a pair).
  bool DecodesAlone(uint8_t byte) const { return alone_[byte]; }
  // How many bytes of `bytes` do not decode (each became a stand-in).
  size_t CountUndecodable(std::string_view bytes) const;
  bool IsUtf8() const { return utf8_; }

  // What a *Replacing conversion could not take.
  struct Misfits {
    size_t count = 0;
    size_t first = std::string_view::npos;  // offset of the first in the input
  };
  // As ToUtf8, with `replacement` (UTF-8) for each byte that does not decode.
  std::string ToUtf8Replacing(std::string_view bytes, std::string_view replacement,
                              Misfits* misfits) const;
  // As FromUtf8, with `replacement` (bytes of this code page) for each
  // character it cannot hold and each malformed byte.
  std::string FromUtf8Replacing(std::string_view text, std::string_view replacement,
                                Misfits* misfits) const;

 private:
  // Decodes `bytes`, appending to *out (when not null); returns how many
  // bytes were undecodable.  With `replacement` those become it instead of
  // their stand-ins, and *first_bad (when not null) is the first's offset.
  size_t Decode(std::string_view bytes, std::string* out,
                const std::string_view* replacement = nullptr, size_t* first_bad = nullptr) const;
  // Encodes `text`, appending to *out.  Without `replacement` as FromUtf8
  // says; with it, every character that does not encode becomes it.
  void Encode(std::string_view text, std::string* out, const std::string_view* replacement,
              Misfits* misfits) const;

  std::string charset_;
  void* to_utf8_;
  void* from_utf8_;
  bool utf8_ = false;
  std::array<bool, 256> alone_{};
};

// Appends the UTF-8 form of code point `cp` to *out.
void AppendUtf8(uint32_t cp, std::string* out);

size_t Utf8CutTail(std::string_view bytes);

// True when every byte of `s` is below 0x80.
bool IsAscii(std::string_view s);

// The code point of the UTF-8 sequence at the start of `s` (0xFFFFFFFF
// when it is malformed) and, in *len, how many bytes it takes (at least 1).
uint32_t DecodeUtf8(std::string_view s, size_t* len);

}  // namespace engine::core

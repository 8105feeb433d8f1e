// A JSON text appended to a buffer as it is written, with no value built
// first: what `tabledb dump` writes a line of per record.
//
// Contract: every call appends to the caller's string (which keeps its
// capacity from line to line, so a dump allocates nothing per value).  The
// bytes are those nlohmann::json's dump() with the error handler `replace`
// gives for the same value: strings escaped as it escapes them (\" \\ \b
// \f \n \r \t, other bytes below 0x20 as \u00xx, everything else as it is),
// a byte sequence that is not UTF-8 replaced by U+FFFD once per maximal
// ill-formed subsequence, as its decoder replaces it; numbers as it writes
// them (integers in decimal, doubles through its own shortest form, a
// double that is not finite as null).  Callers write the punctuation
// between values themselves (Raw).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tabledb {

class JsonWriter {
 public:
  explicit JsonWriter(std::string* out) : out_(out) {}

  void String(std::string_view s);
  // A string of the bytes of `s` as lower-case hex digits.
  void HexString(std::string_view s);
  void Int(int64_t v);
  void Double(double v);
  void Bool(bool b) { Raw(b ? "true" : "false"); }
  void Null() { Raw("null"); }
  void Raw(std::string_view s) { out_->append(s); }
  void Char(char c) { out_->push_back(c); }

 private:
  std::string* out_;
};

}  // namespace tabledb

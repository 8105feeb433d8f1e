// Findings of a check: the reports' helpers and the sink (core/findings.h).
#include "core/findings.h"

#include <cstdint>

#include "engine/table.h"

namespace engine {

const char* SeverityName(Severity s) {
  switch (s) {
    case Severity::kDamage:
      return "damage";
    case Severity::kHazard:
      return "hazard";
    case Severity::kNote:
      return "note";
  }
  return "damage";
}

bool VerifyReport::ok() const {
  for (const auto& f : findings)
    if (f.severity != Severity::kNote) return false;
  return true;
}

std::string VerifyReport::Text() const {
  std::string out;
  for (const auto& f : findings) out += f.text + "\n";
  return out;
}

bool RepairReport::sound() const {
  for (const auto& f : left)
    if (f.severity != Severity::kNote) return false;
  return true;
}

std::vector<const Finding*> VerifyReport::Of(Severity s) const {
  std::vector<const Finding*> out;
  for (const auto& f : findings)
    if (f.severity == s) out.push_back(&f);
  return out;
}

namespace core {
namespace {

// The length of the valid UTF-8 sequence at s[i], or 0 when there is none
// (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF,
// cut short).
size_t Utf8SequenceAt(const std::string& s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n;
  uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

// Findings quote what the files hold (keys in the table's code page, names
// from headers): bytes that are not UTF-8 are shown as "\xNN", as the text
// codec shows a byte it cannot decode, so a finding is always valid text.
std::string ValidUtf8(std::string text) {
  size_t valid = 0;
  while (valid < text.size()) {
    const size_t n = Utf8SequenceAt(text, valid);
    if (n == 0) break;
    valid += n;
  }
  if (valid == text.size()) return text;
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size();) {
    const size_t n = Utf8SequenceAt(text, i);  // (again from the start: short texts)
    if (n > 0) {
      out.append(text, i, n);
      i += n;
      continue;
    }
    static const char* kHex = "0123456789ABCDEF";
    const auto c = static_cast<unsigned char>(text[i++]);
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

}  // namespace

void Findings::At(Severity s, int64_t record, std::string field, std::string text) const {
  Finding f;
  f.severity = s;
  f.code = code_;
  f.file = file_;
  f.record = record;
  f.field = ValidUtf8(std::move(field));
  f.text = ValidUtf8(std::move(text));
  report_->findings.push_back(std::move(f));
}

}  // namespace core
}  // namespace engine

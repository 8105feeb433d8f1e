// Key encodings of the xBase index formats; see keys.h.
#include "xindex/keys.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace engine::xindex {

namespace {

std::string PadTo(std::string s, int n, char fill) {
  if (n < 0) n = 0;
  s.resize(static_cast<size_t>(n), fill);
  return s;
}

std::string Complement(std::string s) {
  for (char& c : s) c = static_cast<char>(~static_cast<unsigned char>(c));
  return s;
}

std::string Hex(const std::string& s) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Inner (ascending, without the null marker) sort bytes per type.
int InnerLength(const KeySpec& s) {
  int n = s.length - (s.null_marker ? 1 : 0);
  switch (s.type) {
    case 'N':
    case 'D':
      return s.kind == IndexFile::kNtx ? n : 8;
    case 'I': return 4;
    case 'L': return 1;
    default: return n;
  }
}

}  // namespace

int KeySpec::SortLength() const { return InnerLength(*this) + (null_marker ? 1 : 0); }

std::string CdxDouble(double v) {
  if (v == 0 || std::isnan(v)) v = 0;  // -0 is stored as +0
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  if (v >= 0) bits |= 0x8000000000000000ull;
  else bits = ~bits;
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i) {
    out[static_cast<size_t>(i)] = static_cast<char>(bits & 0xFF);
    bits >>= 8;
  }
  return out;
}

double CdxDoubleValue(const std::string& b) {
  uint64_t bits = 0;
  for (size_t i = 0; i < 8 && i < b.size(); ++i) bits = (bits << 8) | static_cast<unsigned char>(b[i]);
  if (bits & 0x8000000000000000ull) bits &= ~0x8000000000000000ull;
  else bits = ~bits;
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

std::string MdxBcd(double v) {
  std::string out(12, '\0');
  if (!std::isfinite(v)) v = 0;
  bool neg = v < 0;
  double a = std::fabs(v);
  // Up to 15 significant digits, as a double holds them.
  int int_digits = a >= 1 ? static_cast<int>(std::floor(std::log10(a))) + 1 : 0;
  int frac = std::max(0, std::min(20, 15 - int_digits));
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed, frac);
  std::string text(buf, res.ec == std::errc() ? res.ptr : buf);
  if (text.empty()) text = "0";
  std::string ip = text.substr(0, text.find('.'));
  std::string fp = text.find('.') == std::string::npos ? "" : text.substr(text.find('.') + 1);
  while (!fp.empty() && fp.back() == '0') fp.pop_back();
  size_t nz = ip.find_first_not_of('0');
  ip = nz == std::string::npos ? "" : ip.substr(nz);
  int exponent = static_cast<int>(ip.size());
  std::string digits = ip + fp;
  if (ip.empty()) {
    size_t lead = fp.find_first_not_of('0');
    if (lead == std::string::npos) {
      digits.clear();
      neg = false;
    } else {
      exponent = -static_cast<int>(lead);
      digits = fp.substr(lead);
    }
  }
  if (digits.size() > 20) digits.resize(20);
  if (digits.empty()) exponent = 0;
  out[0] = static_cast<char>(0x34 + exponent);
  out[1] = static_cast<char>((neg ? 0x80 : 0) | (static_cast<int>(digits.size()) << 2) | 0x01);
  for (size_t i = 0; i < digits.size(); ++i) {
    int d = digits[i] - '0';
    if (i % 2 == 0) out[2 + i / 2] = static_cast<char>(d << 4);
    else out[2 + i / 2] = static_cast<char>(out[2 + i / 2] | d);
  }
  return out;
}

double MdxBcdValue(const std::string& b) {
  if (b.size() < 12) return NAN;
  int exponent = static_cast<unsigned char>(b[0]) - 0x34;
  bool neg = static_cast<unsigned char>(b[1]) & 0x80;
  std::string digits;
  for (int i = 0; i < 20; ++i) {
    unsigned char byte = static_cast<unsigned char>(b[2 + i / 2]);
    int d = i % 2 == 0 ? byte >> 4 : byte & 15;
    if (d > 9) return NAN;
    digits += static_cast<char>('0' + d);
  }
  std::string text = std::string(neg ? "-" : "") + "0." + digits + "e" + std::to_string(exponent);
  return std::strtod(text.c_str(), nullptr);
}

std::string NtxNumber(double v, int length, int decimals) {
  std::string s = FormatStr(v, length, decimals);
  bool neg = false;
  for (char& c : s) {
    if (c == ' ') c = '0';
    else if (c == '-') {
      c = '0';
      neg = true;
    }
  }
  if (neg)
    for (char& c : s)
      if (c >= '0' && c <= '9') c = static_cast<char>(0x2C - (c - '0'));
  return s;
}

std::string SortKey(const KeySpec& spec, const XValue& v) {
  std::string inner;
  int n = InnerLength(spec);
  switch (spec.type) {
    case 'C': inner = PadTo(v.s, n, ' '); break;
    case 'L': inner = v.b ? "T" : "F"; break;
    case 'I': {
      double d = std::nearbyint(v.n);
      if (d < -2147483648.0) d = -2147483648.0;
      if (d > 2147483647.0) d = 2147483647.0;
      uint32_t u = static_cast<uint32_t>(static_cast<int32_t>(d)) ^ 0x80000000u;
      inner = std::string{static_cast<char>(u >> 24), static_cast<char>(u >> 16),
                          static_cast<char>(u >> 8), static_cast<char>(u)};
      break;
    }
    case 'D':
      if (spec.kind == IndexFile::kNtx) {
        // DTOS text; an empty date is blanks.
        std::string s(8, ' ');
        if (v.jdn > 0) {
          int y, m, d;
          FromJulianDay(v.jdn, &y, &m, &d);
          char buf[16];
          std::snprintf(buf, sizeof buf, "%04d%02d%02d", y % 10000, m, d);
          s = buf;
        }
        inner = PadTo(s, n, ' ');
      } else {
        inner = CdxDouble(static_cast<double>(v.type == XType::kDate ? v.jdn : static_cast<int64_t>(v.n)));
      }
      break;
    case 'N':
      if (spec.kind == IndexFile::kNtx) inner = PadTo(NtxNumber(v.n, n, spec.decimals), n, ' ');
      else inner = CdxDouble(v.type == XType::kDate ? static_cast<double>(v.jdn) : v.n);
      break;
    default: inner = PadTo(v.s, n, ' '); break;
  }
  if (spec.null_marker) inner = std::string(1, v.is_null ? '\0' : '\x80') + (v.is_null ? std::string(inner.size(), '\0') : inner);
  return spec.descending ? Complement(inner) : inner;
}

std::string StoredKey(const KeySpec& spec, const std::string& sort) {
  std::string k = spec.descending ? Complement(sort) : sort;
  std::string prefix;
  if (spec.null_marker && !k.empty()) {
    prefix = k.substr(0, 1);
    k = k.substr(1);
  }
  if ((spec.type == 'N' || spec.type == 'D') && spec.kind != IndexFile::kNtx &&
      spec.kind != IndexFile::kCdx) {
    double v = CdxDoubleValue(k);
    if (spec.kind == IndexFile::kMdx && spec.type == 'N') return prefix + MdxBcd(v);
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    std::string out(8, '\0');
    for (int i = 0; i < 8; ++i) out[static_cast<size_t>(i)] = static_cast<char>((bits >> (8 * i)) & 0xFF);
    return prefix + out;
  }
  return prefix + k;
}

std::string SortFromStored(const KeySpec& spec, const std::string& stored) {
  std::string k = stored;
  std::string prefix;
  if (spec.null_marker && !k.empty()) {
    prefix = k.substr(0, 1);
    k = k.substr(1);
  }
  std::string inner;
  if ((spec.type == 'N' || spec.type == 'D') && spec.kind != IndexFile::kNtx &&
      spec.kind != IndexFile::kCdx) {
    double v;
    if (spec.kind == IndexFile::kMdx && spec.type == 'N') {
      v = MdxBcdValue(k);
      if (std::isnan(v)) v = 0;
    } else {
      uint64_t bits = 0;
      for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | (static_cast<size_t>(i) < k.size() ? static_cast<unsigned char>(k[static_cast<size_t>(i)]) : 0);
      std::memcpy(&v, &bits, 8);
    }
    inner = CdxDouble(v);
  } else {
    inner = k;
    // Some writers pad character keys with NUL: they mean blanks (not in
    // the key of a NULL value, which is all NUL).
    const bool null_value = spec.null_marker && !prefix.empty() && prefix[0] == '\0';
    if (spec.type == 'C' && !null_value)
      for (size_t i = inner.size(); i > 0 && inner[i - 1] == '\0'; --i) inner[i - 1] = ' ';
  }
  inner = prefix + inner;
  inner.resize(static_cast<size_t>(spec.SortLength()), spec.type == 'C' ? ' ' : '\0');
  return spec.descending ? Complement(inner) : inner;
}

std::string KeyText(const KeySpec& spec, const std::string& stored) {
  std::string k = stored;
  if (spec.null_marker && !k.empty()) {
    if (k[0] == '\0') return "NULL";
    k = k.substr(1);
  }
  if ((spec.type == 'N' || spec.type == 'D') && spec.kind != IndexFile::kNtx) {
    std::string asc = SortFromStored(spec, stored);
    if (spec.descending) asc = Complement(asc);
    if (spec.null_marker) asc = asc.substr(1);
    double v = CdxDoubleValue(asc);
    char buf[64];
    if (spec.type == 'D') {
      int y, m, d;
      if (!(v > 0)) return "(empty date)";
      if (v >= 1e9) {  // no calendar day: show the number as stored
        std::snprintf(buf, sizeof buf, "%.15g", v);
        return buf;
      }
      FromJulianDay(static_cast<int64_t>(v), &y, &m, &d);
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    } else {
      std::snprintf(buf, sizeof buf, "%.15g", v);
    }
    return buf;
  }
  if (spec.type == 'I') return Hex(k);
  for (unsigned char c : k)
    if (c < 0x20 || c == 0x7F) return Hex(k);
  while (!k.empty() && k.back() == ' ') k.pop_back();
  return "\"" + k + "\"";
}

}  // namespace engine::xindex

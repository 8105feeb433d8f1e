// Key encodings of the xBase index formats; see keys.h.
#include "xindex/keys.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "xindex/expr_number.h"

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
    case 'I':
      return 4;
    case 'L':
      return 1;
    default:
      return n;
  }
}

}  // namespace

int KeySpec::SortLength() const { return InnerLength(*this) + (null_marker ? 1 : 0); }

std::string CdxDouble(double v) {
  if (v == 0 || std::isnan(v)) v = 0;  // -0 is stored as +0
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  if (v >= 0)
    bits |= 0x8000000000000000ull;
  else
    bits = ~bits;
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i) {
    out[static_cast<size_t>(i)] = static_cast<char>(bits & 0xFF);
    bits >>= 8;
  }
  return out;
}

double CdxDoubleValue(const std::string& b) {
  uint64_t bits = 0;
  for (size_t i = 0; i < 8 && i < b.size(); ++i)
    bits = (bits << 8) | static_cast<unsigned char>(b[i]);
  if (bits & 0x8000000000000000ull)
    bits &= ~0x8000000000000000ull;
  else
    bits = ~bits;
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

// The text of a >= 0 rounded to `frac` decimals, as to_chars writes it
// with that precision, except that zeros at the end of the fraction may be
// missing.  The shortest text that reads back as a (much cheaper to make)
// is that text whenever it has at most `frac` decimals and a's ulp is below
// one unit of the last place: a's exact value then lies within half a unit
// of it, so rounding to `frac` decimals gives the same digits.
size_t FixedText(double a, int frac, char* buf, size_t cap) {
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,
                                      1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13,
                                      1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20};
  int exp2 = 0;
  std::frexp(a, &exp2);
  if (a > 0 && frac >= 0 && frac <= 20 && std::ldexp(1.0, exp2 - 53) * kPow10[frac] < 0.5) {
    auto r = std::to_chars(buf, buf + cap, a, std::chars_format::fixed);
    if (r.ec == std::errc()) {
      const size_t len = static_cast<size_t>(r.ptr - buf);
      const char* dot = static_cast<const char*>(std::memchr(buf, '.', len));
      const size_t decimals = dot ? len - static_cast<size_t>(dot - buf) - 1 : 0;
      if (decimals <= static_cast<size_t>(frac)) return len;
    }
  }
  auto r = std::to_chars(buf, buf + cap, a, std::chars_format::fixed, frac);
  return r.ec == std::errc() ? static_cast<size_t>(r.ptr - buf) : 0;
}

void MdxBcdInto(double v, uint8_t* out) {
  std::memset(out, 0, 12);
  if (!std::isfinite(v)) v = 0;
  bool neg = v < 0;
  double a = std::fabs(v);
  // Up to 15 significant digits, as a double holds them: the fixed text
  // with 15 - (integer digits) decimals, its zeros at both ends dropped.
  int int_digits = a >= 1 ? static_cast<int>(std::floor(std::log10(a))) + 1 : 0;
  int frac = std::max(0, std::min(20, 15 - int_digits));
  char text[400];
  size_t len = FixedText(a, frac, text, sizeof text);
  if (len == 0) text[len++] = '0';
  const char* dot = static_cast<const char*>(std::memchr(text, '.', len));
  size_t ip_end = dot ? static_cast<size_t>(dot - text) : len;
  size_t fp_begin = dot ? ip_end + 1 : len, fp_end = len;
  while (fp_end > fp_begin && text[fp_end - 1] == '0') --fp_end;
  size_t ip_begin = 0;
  while (ip_begin < ip_end && text[ip_begin] == '0') ++ip_begin;
  int exponent = static_cast<int>(ip_end - ip_begin);
  // The digits: the integer part's and the fraction's, at most 20.
  char digits[20];
  size_t nd = 0;
  auto take = [&](size_t from, size_t to) {
    for (size_t i = from; i < to && nd < sizeof digits; ++i) digits[nd++] = text[i];
  };
  if (ip_begin < ip_end) {
    take(ip_begin, ip_end);
    take(fp_begin, fp_end);
  } else {
    size_t lead = fp_begin;
    while (lead < fp_end && text[lead] == '0') ++lead;
    if (lead == fp_end) {
      neg = false;
    } else {
      exponent = -static_cast<int>(lead - fp_begin);
      take(lead, fp_end);
    }
  }
  if (nd == 0) exponent = 0;
  out[0] = static_cast<uint8_t>(0x34 + exponent);
  out[1] = static_cast<uint8_t>((neg ? 0x80 : 0) | (static_cast<int>(nd) << 2) | 0x01);
  for (size_t i = 0; i < nd; ++i) {
    int d = digits[i] - '0';
    if (i % 2 == 0)
      out[2 + i / 2] = static_cast<uint8_t>(d << 4);
    else
      out[2 + i / 2] = static_cast<uint8_t>(out[2 + i / 2] | d);
  }
}

std::string MdxBcd(double v) {
  std::string out(12, '\0');
  MdxBcdInto(v, reinterpret_cast<uint8_t*>(out.data()));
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

std::string NtxNumber(const XValue& v, int length, int decimals) {
  // The number as STR() prints it at the key's width, blanks as zeros; a
  // negative one with every digit d as 0x2C - d, so that it sorts first.
  std::string s = expr_internal::NumberText(v, length, decimals);
  size_t i = 0;
  for (; i < s.size() && s[i] == ' '; ++i) s[i] = '0';
  if (i < s.size() && s[i] == '-') {
    s[i] = '0';
    for (char& c : s)
      if (c >= '0' && c <= '9') c = static_cast<char>(0x2C - (c - '0'));
  }
  return s;
}

std::string NtxNumber(double v, int length, int decimals) {
  return NtxNumber(expr_internal::DblNum(v, decimals), length, decimals);
}

void SortKeyInto(const KeySpec& key_def, const XValue& v, std::string* out) {
  out->clear();
  if (key_def.null_marker) out->push_back(v.is_null ? '\0' : '\x80');
  const size_t at = out->size();
  const size_t n = static_cast<size_t>(std::max(0, InnerLength(key_def)));
  switch (key_def.type) {
    case 'L':
      out->push_back(v.b ? 'T' : 'F');
      break;
    case 'I': {
      double d = std::nearbyint(v.n);
      if (d < -2147483648.0) d = -2147483648.0;
      if (d > 2147483647.0) d = 2147483647.0;
      uint32_t u = static_cast<uint32_t>(static_cast<int32_t>(d)) ^ 0x80000000u;
      for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(u >> shift));
      break;
    }
    case 'D':
      if (key_def.kind == IndexFile::kNtx) {
        // DTOS text; an empty date is blanks.
        std::string s(8, ' ');
        if (v.jdn > 0) {
          int y, m, d;
          FromJulianDay(v.jdn, &y, &m, &d);
          char buf[16];
          std::snprintf(buf, sizeof buf, "%04d%02d%02d", y % 10000, m, d);
          s = buf;
        }
        out->append(PadTo(s, static_cast<int>(n), ' '));
      } else {
        out->append(CdxDouble(
            static_cast<double>(v.type == XType::kDate ? v.jdn : static_cast<int64_t>(v.n))));
      }
      break;
    case 'N':
      if (key_def.kind == IndexFile::kNtx)
        out->append(
            PadTo(NtxNumber(v, static_cast<int>(n), key_def.decimals), static_cast<int>(n), ' '));
      else
        out->append(CdxDouble(v.type == XType::kDate ? static_cast<double>(v.jdn) : v.n));
      break;
    default:  // 'C': the bytes, cut or blank-padded to the key length
      out->append(v.s, 0, std::min(v.s.size(), n));
      out->resize(at + n, ' ');
      break;
  }
  if (key_def.null_marker && v.is_null)
    std::fill(out->begin() + static_cast<std::ptrdiff_t>(at), out->end(), '\0');
  if (key_def.descending)
    for (char& c : *out) c = static_cast<char>(~static_cast<unsigned char>(c));
}

std::string SortKey(const KeySpec& key_def, const XValue& v) {
  std::string out;
  SortKeyInto(key_def, v, &out);
  return out;
}

void StoredKeyInto(const KeySpec& key_def, const uint8_t* sort, size_t len, std::string* out) {
  const uint8_t flip = key_def.descending ? 0xFF : 0x00;
  const bool converted = (key_def.type == 'N' || key_def.type == 'D') &&
                         key_def.kind != IndexFile::kNtx && key_def.kind != IndexFile::kCdx &&
                         key_def.kind != IndexFile::kNsx;
  if (!converted) {  // stored as sorted, ascending
    out->resize(len);
    for (size_t i = 0; i < len; ++i) (*out)[i] = static_cast<char>(sort[i] ^ flip);
    return;
  }
  // Numbers and dates: the sort form is CdxDouble's 8 bytes.
  const size_t pre = key_def.null_marker && len > 0 ? 1 : 0;
  uint64_t bits = 0;
  for (size_t i = 0; i < 8 && pre + i < len; ++i) bits = (bits << 8) | (sort[pre + i] ^ flip);
  if (bits & 0x8000000000000000ull)
    bits &= ~0x8000000000000000ull;
  else
    bits = ~bits;
  const bool bcd = key_def.kind == IndexFile::kMdx && key_def.type == 'N';
  out->resize(pre + (bcd ? 12 : 8));
  uint8_t* o = reinterpret_cast<uint8_t*>(out->data());
  if (pre) o[0] = sort[0] ^ flip;
  if (bcd) {
    double v;
    std::memcpy(&v, &bits, 8);
    MdxBcdInto(v, o + pre);
  } else {
    for (int i = 0; i < 8; ++i)
      o[pre + static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (8 * i));
  }
}

std::string StoredKey(const KeySpec& key_def, const std::string& sort) {
  std::string out;
  StoredKeyInto(key_def, reinterpret_cast<const uint8_t*>(sort.data()), sort.size(), &out);
  return out;
}

std::string SortFromStored(const KeySpec& key_def, const std::string& stored) {
  std::string out;
  SortFromStoredInto(key_def, stored, &out);
  return out;
}

void SortFromStoredInto(const KeySpec& key_def, const std::string& stored, std::string* out) {
  out->clear();
  size_t at = 0;  // where the value's bytes begin
  bool null_value = false;
  if (key_def.null_marker && !stored.empty()) {
    out->push_back(stored[0]);
    null_value = stored[0] == '\0';
    at = 1;
  }
  if ((key_def.type == 'N' || key_def.type == 'D') && key_def.kind != IndexFile::kNtx &&
      key_def.kind != IndexFile::kCdx && key_def.kind != IndexFile::kNsx) {
    double v;
    if (key_def.kind == IndexFile::kMdx && key_def.type == 'N') {
      v = at == 0 ? MdxBcdValue(stored) : MdxBcdValue(stored.substr(at));
      if (std::isnan(v)) v = 0;
    } else {
      uint64_t bits = 0;
      for (int i = 7; i >= 0; --i) {
        const size_t b = at + static_cast<size_t>(i);
        bits = (bits << 8) | (b < stored.size() ? static_cast<unsigned char>(stored[b]) : 0);
      }
      std::memcpy(&v, &bits, 8);
    }
    out->append(CdxDouble(v));
  } else {
    const size_t from = out->size();
    out->append(stored, at, std::string::npos);
    // Some writers pad dBASE character keys with NUL: they mean blanks, as
    // the NULs that pad a character field do (the record's key reads them
    // so, xindex/expr_eval.h), but not in the key of a NULL value, which is
    // all NUL.  The other formats' programs keep the bytes.
    if (key_def.type == 'C' && BlanksForNuls(key_def.kind) && !null_value)
      for (size_t i = out->size(); i > from && (*out)[i - 1] == '\0'; --i) (*out)[i - 1] = ' ';
  }
  out->resize(static_cast<size_t>(key_def.SortLength()), key_def.type == 'C' ? ' ' : '\0');
  if (key_def.descending)
    for (char& c : *out) c = static_cast<char>(~static_cast<unsigned char>(c));
}

std::string KeyText(const KeySpec& key_def, const std::string& stored) {
  std::string k = stored;
  if (key_def.null_marker && !k.empty()) {
    if (k[0] == '\0') return "NULL";
    k = k.substr(1);
  }
  if ((key_def.type == 'N' || key_def.type == 'D') && key_def.kind != IndexFile::kNtx) {
    std::string asc = SortFromStored(key_def, stored);
    if (key_def.descending) asc = Complement(asc);
    if (key_def.null_marker) asc = asc.substr(1);
    double v = CdxDoubleValue(asc);
    char buf[64];
    if (key_def.type == 'D') {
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
  if (key_def.type == 'I') return Hex(k);
  for (unsigned char c : k)
    if (c < 0x20 || c == 0x7F) return Hex(k);
  while (!k.empty() && k.back() == ' ') k.pop_back();
  return "\"" + k + "\"";
}

}  // namespace engine::xindex

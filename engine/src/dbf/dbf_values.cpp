// Decoding and encoding of dBASE-family field values; see dbf_values.h.
#include "dbf/dbf_values.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/byte_order.h"
#include "core/calendar.h"
#include "core/decimal_text.h"
#include "engine/dbf_writer.h"  // the value helpers
#include "engine/error.h"

namespace engine::dbf {
namespace {

// Trims blanks and NULs from both ends, so padding on either side is accepted. A field of nothing
// but padding gives an empty string, which ParseNumber and ParseDate turn into null.
std::string Strip(const uint8_t* p, int n) {
  int a = 0, b = n;
  while (a < b && (p[a] == ' ' || p[a] == 0)) ++a;
  while (b > a && (p[b - 1] == ' ' || p[b - 1] == 0)) --b;
  return std::string(reinterpret_cast<const char*>(p + a), static_cast<size_t>(b - a));
}

// Also true when n is 0 or less.
bool AllZero(const uint8_t* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// Copies the bits with memcpy because reading a uint64_t through a double pointer would break the
// aliasing rules. Byte order is settled beforehand by the callers' Be64 or Le64.
double BitsToDouble(uint64_t b) {
  double d;
  std::memcpy(&d, &b, 8);
  return d;
}
uint64_t DoubleToBits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

Value Null() { return Value(); }
Value Text(std::string s) {
  Value v;
  v.kind = Value::kText;
  v.s = std::move(s);
  return v;
}
// The explicit length keeps NUL bytes inside the value. The decoders fall back on this for bytes
// they cannot interpret, so the reader still gets the raw content.
Value Binary(const uint8_t* p, size_t n) {
  Value v;
  v.kind = Value::kBinary;
  v.s.assign(reinterpret_cast<const char*>(p), n);
  return v;
}

// A null `problem` means the caller does not want the text. Nothing here clears an earlier
// message, so the caller must start each field with an empty string.
void SetProblem(std::string* problem, const std::string& text) {
  if (problem) *problem = text;
}

// Fills the date and time parts but not v.kind, which the callers set. ms_of_day must lie within 0
// to 86399999; 45296789, for example, splits into 12 h, 34 min, 56 s and 789 ms.
void SetDateTime(Value& v, int64_t day_number, int64_t ms_of_day) {
  core::CivilFromDayNumber(day_number, &v.y, &v.m, &v.day);
  v.h = static_cast<int>(ms_of_day / 3600000);
  v.mi = static_cast<int>(ms_of_day / 60000 % 60);
  v.sec = static_cast<int>(ms_of_day / 1000 % 60);
  v.ms = static_cast<int>(ms_of_day % 1000);
}

// Expects text already stripped. The result is null, an exact integer, a double, or the original
// text with a problem set, so unreadable input stays visible.
Value ParseNumber(const DbfField& f, const std::string& t, std::string* problem) {
  if (t.empty()) return Null();
  // A writer that could not fit the number fills the field with '*'
  // (Excel with '#'): the value is lost, and other readers give null.
  if (t.find_first_not_of('*') == std::string::npos ||
      t.find_first_not_of('#') == std::string::npos) {
    SetProblem(problem, "numeric overflow \"" + t + "\": the writer could not fit the number");
    return Null();
  }
  std::string s = t;
  // A single comma with no point is taken as the decimal separator: "12,5" becomes "12.5". With
  // several commas, or a comma and a point, nothing is replaced and the parse below fails at the
  // comma.
  if (s.find('.') == std::string::npos) {
    auto c = s.find(',');
    if (c != std::string::npos && s.find(',', c + 1) == std::string::npos) s[c] = '.';
  }
  bool integral = s.find_first_of(".eE") == std::string::npos;
  // Whole numbers in a field without decimals stay exact 64-bit integers. One too large for that
  // sets errno and falls through to strtod, which gives a double and may round it.
  if (integral && f.decimals == 0) {
    errno = 0;
    char* end = nullptr;
    long long n = std::strtoll(s.c_str(), &end, 10);
    if (end && *end == '\0' && errno == 0 && end != s.c_str()) {
      Value v;
      v.kind = Value::kInt;
      v.i = n;
      return v;
    }
  }
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  // strtod also accepts hexadecimal, "nan" and "inf", none of which is a number in a table field;
  // their letters x, n and i give them away.
  bool hexlike = s.find_first_of("xXnNiI") != std::string::npos;
  if (end == s.c_str() || *end != '\0' || hexlike || !std::isfinite(d)) {
    SetProblem(problem, "not a number: \"" + t + "\"");
    return Text(t);
  }
  Value v;
  v.kind = Value::kDouble;
  v.d = d;
  return v;
}

// N and F for a reader that keeps every digit: the stored number in the
// canonical decimal spelling.
Value ExactNumber(const std::string& t, std::string* problem) {
  if (t.empty()) return Null();
  if (t.find_first_not_of('*') == std::string::npos ||
      t.find_first_not_of('#') == std::string::npos) {
    SetProblem(problem, "numeric overflow \"" + t + "\": the writer could not fit the number");
    return Null();
  }
  Value v;
  if (!core::CanonicalDecimal(t, &v.s)) {
    SetProblem(problem, "not a number: \"" + t + "\"");
    return Text(t);
  }
  v.kind = Value::kDecimal;
  return v;
}

Value ParseDate(const std::string& t, std::string* problem) {
  if (t.empty() || t.find_first_not_of('0') == std::string::npos) return Null();
  bool digits = t.size() == 8 && t.find_first_not_of("0123456789") == std::string::npos;
  if (digits) {
    int y = std::atoi(t.substr(0, 4).c_str()), m = std::atoi(t.substr(4, 2).c_str()),
        d = std::atoi(t.substr(6, 2).c_str());
    if (core::IsCalendarDate(y, m, d)) return DateValue(y, m, d);
  }
  SetProblem(problem, "not a date: \"" + t + "\"");
  return Text(t);
}

}  // namespace

// Null needs both the field's bit in the _NullFlags field and filler bytes. Bit 10, for example,
// is bit 2 of that field's second byte. A negative null_bit or null_flags_index means there is no
// such bit to consult.
bool IsNullInRecord(const DbfLayout& L, const DbfField& f, const uint8_t* rec) {
  if (f.null_bit < 0 || L.null_flags_index < 0) return false;
  const DbfField& nf = L.fields[L.null_flags_index];
  if (!((rec[nf.offset + f.null_bit / 8] >> (f.null_bit % 8)) & 1)) return false;
  // A null value's bytes are filler.  Tools that do not know _NullFlags can
  // leave the bit set under real data; the data then stays visible.
  for (int i = 0; i < f.length; ++i)
    if (rec[f.offset + i] != ' ' && rec[f.offset + i] != 0) return false;
  return true;
}

namespace {

// The bytes at the end of a UTF-8 value of `width` bytes, `n` of them
// used, that begin a character the field had no room to finish.
size_t CutTail(const uint8_t* p, int n, int width, const core::TextCodec& codec) {
  if (!codec.IsUtf8() || n != width || n == 0) return 0;
  return core::Utf8CutTail(std::string_view(reinterpret_cast<const char*>(p), n));
}

// Text without its trailing blanks and NULs (and, in UTF-8, without a
// character cut at the field's end); all blank is null.
Value TrimmedText(const uint8_t* p, int n, int width, const core::TextCodec& codec) {
  int e = n;
  while (e > 0 && (p[e - 1] == ' ' || p[e - 1] == 0)) --e;
  e -= static_cast<int>(CutTail(p, e, width, codec));
  if (e == 0) return Null();
  return Text(codec.ToUtf8(std::string_view(reinterpret_cast<const char*>(p), e)));
}

}  // namespace

// V and Q: the whole field, or, with its length bit set in _NullFlags, as
// many bytes as its last byte says.
int VarLength(const DbfLayout& L, const DbfField& f, const uint8_t* rec) {
  const uint8_t* p = rec + f.offset;
  const int n = f.length;
  // With the bit set, the last byte holds the length and is not content, so the result is capped
  // at n - 1. In a 10-byte field a last byte of 4 gives 4, and one of 200 gives 9.
  if (f.varlen_bit >= 0 && L.null_flags_index >= 0) {
    const DbfField& nf = L.fields[L.null_flags_index];
    if ((rec[nf.offset + f.varlen_bit / 8] >> (f.varlen_bit % 8)) & 1)
      return n > 0 ? (p[n - 1] < n ? p[n - 1] : n - 1) : 0;
  }
  return n;
}

namespace {

Value DecodeLogical(const uint8_t* p, int n, std::string* problem) {
  if (n < 1) return Null();
  switch (p[0]) {
    case 'T':
    case 't':
    case 'Y':
    case 'y': {
      Value v;
      v.kind = Value::kBool;
      v.b = true;
      return v;
    }
    case 'F':
    case 'f':
    case 'N':
    case 'n': {
      Value v;
      v.kind = Value::kBool;
      v.b = false;
      return v;
    }
    // These stand for a logical value not yet filled in and give null silently. Other unknown
    // bytes also give null, but with a problem set.
    case ' ':
    case '?':
    case 0:
      return Null();
    default:
      SetProblem(problem, std::string("not a logical value: '") + static_cast<char>(p[0]) + "'");
      return Null();
  }
}

// I (little-endian) and dBASE 7's I and + (big-endian, sign bit flipped,
// all zero is null).
Value DecodeInteger(const DbfLayout& L, const uint8_t* p, int n) {
  if (n != 4) return Binary(p, n);
  Value v;
  v.kind = Value::kInt;
  if (L.dbase7) {
    // Zero itself is stored as 80 00 00 00, which leaves the all-zero pattern free for null. After
    // the flip, 80 00 00 05 reads as 5 and 7F FF FF FF as -1.
    if (AllZero(p, 4)) return Null();
    v.i = static_cast<int32_t>(core::Be32(p) ^ 0x80000000u);
  } else {
    v.i = static_cast<int32_t>(core::Le32(p));
  }
  return v;
}

// dBASE 7's O: a big-endian double, sign-transformed so bytes sort as numbers.
Value DecodeDbase7Double(const uint8_t* p, int n) {
  if (n != 8) return Binary(p, n);
  if (AllZero(p, 8)) return Null();
  uint64_t b = core::Be64(p);
  // A set top bit marks a non-negative number, which only needs that bit cleared; a negative one
  // was stored with all its bits inverted. So BF F0 followed by zeros becomes 3F F0 and zeros,
  // which is 1.0.
  b = (b & 0x8000000000000000ull) ? (b & 0x7FFFFFFFFFFFFFFFull) : ~b;
  Value v;
  v.kind = Value::kDouble;
  v.d = BitsToDouble(b);
  return v;
}

// FoxPro's B: a little-endian double.
Value DecodeFoxDouble(const uint8_t* p, int n) {
  if (n != 8) return Binary(p, n);
  Value v;
  v.kind = Value::kDouble;
  v.d = BitsToDouble(core::Le64(p));
  return v;
}

// FoxPro's Y: a 64-bit count of ten-thousandths, as exact decimal text.
Value DecodeCurrency(const uint8_t* p, int n) {
  if (n != 8) return Binary(p, n);
  int64_t raw = static_cast<int64_t>(core::Le64(p));
  bool neg = raw < 0;
  // Negates in unsigned arithmetic, because the lowest int64_t has no positive counterpart. A raw
  // -12345 gives a magnitude of 12345 and the text "-1.2345"; a raw 5 gives "0.0005".
  uint64_t mag = neg ? 0 - static_cast<uint64_t>(raw) : static_cast<uint64_t>(raw);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s%llu.%04llu", neg ? "-" : "",
                static_cast<unsigned long long>(mag / 10000),
                static_cast<unsigned long long>(mag % 10000));
  Value v;
  v.kind = Value::kDecimal;
  v.s = buf;
  return v;
}

// FoxPro's T: a Julian day and the milliseconds of the day.
Value DecodeFoxDateTime(const uint8_t* p, int n, std::string* problem) {
  if (n != 8) return Binary(p, n);
  if (AllZero(p, 8)) return Null();
  int64_t jdn = static_cast<int32_t>(core::Le32(p));
  int64_t ms = static_cast<int32_t>(core::Le32(p + 4));
  if (jdn == 0 && ms == 0) return Null();
  // SetDateTime relies on this check for a time inside one day. The signed 32-bit reads above turn
  // huge stored values negative, so they are caught here too, and the raw bytes are returned.
  if (jdn < 1721426 || jdn > 5373484 || ms < 0 || ms >= 86400000) {
    SetProblem(problem, "not a date-time");
    return Binary(p, n);
  }
  Value v;
  v.kind = Value::kDateTime;
  SetDateTime(v, jdn - core::kJulianDayOfDayZero, ms);
  return v;
}

// dBASE 7's @: a big-endian double of milliseconds whose whole days are
// the day count of core/calendar.h (0001-01-01 is day 1).
Value DecodeDbase7Timestamp(const uint8_t* p, int n, std::string* problem) {
  if (n != 8) return Binary(p, n);
  if (AllZero(p, 8)) return Null();
  double ms = BitsToDouble(core::Be64(p));
  // The finiteness test is needed since a NaN would pass both comparisons. The lower limit is one
  // whole day, because day 1 is the first date.
  if (!std::isfinite(ms) || ms < 86400000.0 || ms > 3.2e17) {
    SetProblem(problem, "not a timestamp");
    return Binary(p, n);
  }
  int64_t total = static_cast<int64_t>(std::llround(ms));
  Value v;
  v.kind = Value::kDateTime;
  // The quotient is the day number and the remainder the time: 90000000 is day 1 plus 3600000 ms,
  // thus 0001-01-01 01:00.
  SetDateTime(v, total / 86400000, total % 86400000);
  return v;
}

}  // namespace

Value DecodeField(const DbfLayout& L, const DbfField& f, const uint8_t* rec,
                  const core::TextCodec& codec, std::string* problem, bool exact_numbers) {
  const uint8_t* p = rec + f.offset;
  const int n = f.length;
  if (IsNullInRecord(L, f, rec)) return Null();
  switch (f.type) {
    case 'C':
      return TrimmedText(p, n, n, codec);
    case 'V':
      return TrimmedText(p, VarLength(L, f, rec), n, codec);
    case 'Q': {
      const int len = VarLength(L, f, rec);
      return len == 0 ? Null() : Binary(p, len);
    }
    case 'N':
    case 'F':
      if (exact_numbers) return ExactNumber(Strip(p, n), problem);
      return ParseNumber(f, Strip(p, n), problem);
    case 'D':
      return ParseDate(Strip(p, n), problem);
    case 'L':
      return DecodeLogical(p, n, problem);
    case 'I':
    case '+':
      return DecodeInteger(L, p, n);
    case 'O':
      return DecodeDbase7Double(p, n);
    case 'B':
      if (!L.vfp) break;  // dBASE binary memo: handled as a memo
      return DecodeFoxDouble(p, n);
    case 'Y':
      return DecodeCurrency(p, n);
    case 'T':
      return DecodeFoxDateTime(p, n, problem);
    case '@':
      return DecodeDbase7Timestamp(p, n, problem);
    default:
      break;
  }
  if (f.memo) return Null();  // memo pointers: see MemoPointer
  return AllZero(p, n) && n > 0 ? Null() : (n == 0 ? Null() : Binary(p, n));
}

namespace {

// Whether the n bytes at p, blanks and NULs around them aside, are empty
// or an optional sign, digits and at most one point with a digit somewhere:
// text ParseNumber always reads as a number (or as no value), with no problem.
bool PlainDecimal(const uint8_t* p, int n) {
  int a = 0, b = n;
  while (a < b && (p[a] == ' ' || p[a] == 0)) ++a;
  while (b > a && (p[b - 1] == ' ' || p[b - 1] == 0)) --b;
  if (a == b) return true;
  if (p[a] == '-' || p[a] == '+') ++a;
  bool digit = false, point = false;
  for (int i = a; i < b; ++i) {
    if (p[i] >= '0' && p[i] <= '9')
      digit = true;
    else if (p[i] == '.' && !point)
      point = true;
    else
      return false;
  }
  return digit;
}

// Whether a D field's n bytes are eight digits of a calendar date, which
// ParseDate reads with no problem: most dates, checked without making
// their text.
bool PlainDate(const uint8_t* p, int n) {
  if (n != 8) return false;
  int v[8];
  for (int i = 0; i < 8; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    v[i] = p[i] - '0';
  }
  return core::IsCalendarDate(v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3], v[4] * 10 + v[5],
                              v[6] * 10 + v[7]);
}

}  // namespace

void FieldProblem(const DbfLayout& L, const DbfField& f, const uint8_t* rec,
                  const core::TextCodec& codec, std::string* problem) {
  // The types whose decoding above can set a problem.
  switch (f.type) {
    case 'N':
    case 'F':
      if (PlainDecimal(rec + f.offset, f.length)) return;
      DecodeField(L, f, rec, codec, problem);
      return;
    case 'D':
      if (PlainDate(rec + f.offset, f.length)) return;
      DecodeField(L, f, rec, codec, problem);
      return;
    case 'L':
    case 'T':
    case '@':
      DecodeField(L, f, rec, codec, problem);
      return;
    default:
      return;
  }
}

size_t CutCharacterBytes(const DbfLayout& L, const DbfField& f, const uint8_t* rec,
                         const core::TextCodec& codec) {
  if ((f.type != 'C' && f.type != 'V') || IsNullInRecord(L, f, rec)) return 0;
  const int n = f.type == 'V' ? VarLength(L, f, rec) : f.length;
  return CutTail(rec + f.offset, n, f.length, codec);
}

std::string FieldNameText(const std::string& raw_name, const core::TextCodec& codec) {
  const size_t cut = codec.IsUtf8() ? core::Utf8CutTail(raw_name) : 0;
  return codec.ToUtf8(std::string_view(raw_name).substr(0, raw_name.size() - cut));
}

// False means there is no memo to read, either because the field is null, blank or zero, or
// because the pointer is malformed; only the last sets `problem`. Use `block` only when the result
// is true. Four-byte fields hold a little-endian number, other lengths decimal digits.
bool MemoPointer(const DbfLayout& L, const DbfField& f, const uint8_t* rec, uint64_t* block,
                 std::string* problem) {
  const uint8_t* p = rec + f.offset;
  if (IsNullInRecord(L, f, rec)) return false;
  if (f.length == 4) {
    *block = core::Le32(p);
    return *block != 0;
  }
  // Digits between blanks; parsed in place, as this runs for every record
  // of a pack.
  int a = 0, b = f.length;
  while (a < b && (p[a] == ' ' || p[a] == 0)) ++a;
  while (b > a && (p[b - 1] == ' ' || p[b - 1] == 0)) --b;
  if (a == b) return false;
  uint64_t v = 0;
  // Eighteen digits stay below 10^18, so v cannot overflow. Longer runs are reported as bad
  // pointers, as are blanks or letters between the digits.
  bool digits = b - a <= 18;
  for (int i = a; digits && i < b; ++i) {
    digits = p[i] >= '0' && p[i] <= '9';
    v = v * 10 + static_cast<uint64_t>(p[i] - '0');
  }
  if (!digits) {
    SetProblem(problem, "bad memo pointer \"" + Strip(p, f.length) + "\"");
    return false;
  }
  *block = v;
  return *block != 0;
}

// Tells the padding style from the first byte, in the form SetMemoPointer takes as `style_zero`.
// Four-byte pointers are excluded because they are binary, and a byte equal to '0' there is part
// of the number.
bool MemoPointerZeroPadded(const DbfField& f, const uint8_t* rec) {
  return f.length > 4 && rec[f.offset] == '0';
}

void SetMemoPointer(const DbfLayout& L, const DbfField& f, uint8_t* rec, uint64_t block,
                    bool style_zero) {
  (void)L;
  uint8_t* p = rec + f.offset;
  // Only the low 32 bits are stored, so `block` must fit in them.
  if (f.length == 4) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>((block >> (8 * i)) & 0xFF);
    return;
  }
  // Zero means no memo and MemoPointer reads both paddings that way. It needs its own branch
  // because the digit loop below produces no digit for 0.
  if (block == 0) {
    std::memset(p, style_zero ? '0' : ' ', f.length);
    return;
  }
  // Right-aligned decimal digits, padded with blanks or zeros (as printf's
  // "%*llu" / "%0*llu" would; a number longer than the field keeps its
  // leading digits).  Written by hand: pack does this for every memo.
  char digits[20];
  // Digits come out lowest first and are reversed when copied. For block 345 in a 10-byte field,
  // `digits` holds "543" and positions 7 to 9 receive '3', '4' and '5'. Twenty places hold the
  // largest 64-bit number.
  int nd = 0;
  for (uint64_t v = block; v > 0; v /= 10) digits[nd++] = static_cast<char>('0' + v % 10);
  const int n = f.length;
  if (nd >= n) {
    for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(digits[nd - 1 - i]);
    return;
  }
  std::memset(p, style_zero ? '0' : ' ', static_cast<size_t>(n - nd));
  for (int i = 0; i < nd; ++i) p[n - nd + i] = static_cast<uint8_t>(digits[nd - 1 - i]);
}

Value MemoValue(const DbfLayout& L, const DbfField& f, const std::string& data,
                const core::TextCodec& codec) {
  (void)L;
  // A memo's bytes are its content: trailing blanks and NULs stay, as the
  // programs that wrote them read them back.
  if (data.empty()) return Null();
  // Only an M field without flag bit 0x04 is converted from the table's code page. Every other
  // memo is returned byte for byte, since conversion would corrupt binary content.
  if (f.type == 'M' && !(f.vfp_flags & 0x04)) return Text(codec.ToUtf8(data));
  return Binary(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

void EncodeField(const DbfLayout& L, const DbfField& f, const Value& v, uint8_t* rec,
                 const core::TextCodec& codec) {
  uint8_t* p = rec + f.offset;
  const int n = f.length;
  auto too_long = [&](const std::string& what) {
    throw Error(ErrorKind::kInvalid,
                fmt::format("Value {} does not fit field {} ({})", what, f.name, n));
  };
  bool null = v.kind == Value::kNull;
  switch (f.type) {
    case 'C': {
      std::memset(p, ' ', n);
      if (null) return;
      std::string bytes = v.kind == Value::kText ? codec.FromUtf8(v.s) : v.s;
      if (static_cast<int>(bytes.size()) > n) too_long("\"" + v.s + "\"");
      std::memcpy(p, bytes.data(), bytes.size());
      return;
    }
    case 'N':
    case 'F': {
      std::memset(p, ' ', n);
      if (null) return;
      char buf[64];
      if (v.kind == Value::kInt && f.decimals == 0)
        std::snprintf(buf, sizeof buf, "%*lld", n, static_cast<long long>(v.i));
      else if (v.kind == Value::kInt || v.kind == Value::kDouble)
        std::snprintf(buf, sizeof buf, "%*.*f", n, f.decimals,
                      v.kind == Value::kInt ? static_cast<double>(v.i) : v.d);
      else
        throw Error(ErrorKind::kInvalid, "Field " + f.name + " takes a number");
      if (static_cast<int>(std::strlen(buf)) > n) too_long(buf);
      std::memcpy(p, buf, n);
      return;
    }
    case 'D': {
      std::memset(p, ' ', n);
      if (null) return;
      if (v.kind != Value::kDate && v.kind != Value::kDateTime)
        throw Error(ErrorKind::kInvalid, "Field " + f.name + " takes a date");
      char buf[16];
      std::snprintf(buf, sizeof buf, "%04d%02d%02d", v.y % 10000, v.m % 100, v.day % 100);
      std::memcpy(p, buf, 8);
      return;
    }
    case 'L':
      p[0] = null ? ' ' : (v.b || (v.kind == Value::kInt && v.i) ? 'T' : 'F');
      return;
    case 'I': {
      int32_t x =
          null ? 0
               : static_cast<int32_t>(v.kind == Value::kDouble ? v.d : static_cast<double>(v.i));
      uint32_t u = static_cast<uint32_t>(x);
      if (L.dbase7) {
        u ^= 0x80000000u;
        for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (24 - 8 * i));
        if (null) std::memset(p, 0, 4);
      } else {
        for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
      }
      return;
    }
    case 'B':
    case 'O': {
      if (f.type == 'B' && !L.vfp) break;
      double d = null ? 0.0 : (v.kind == Value::kInt ? static_cast<double>(v.i) : v.d);
      uint64_t b = DoubleToBits(d);
      if (f.type == 'O') {
        b = (b & 0x8000000000000000ull) ? ~b : (b | 0x8000000000000000ull);
        for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(b >> (56 - 8 * i));
        if (null) std::memset(p, 0, 8);
      } else {
        for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(b >> (8 * i));
      }
      return;
    }
    case 'Y': {
      int64_t raw = 0;
      if (!null) {
        if (v.kind == Value::kInt)
          raw = v.i * 10000;
        else if (v.kind == Value::kDecimal)
          raw = std::llround(std::strtod(v.s.c_str(), nullptr) * 10000.0);
        else
          raw = std::llround(v.d * 10000.0);
      }
      for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(static_cast<uint64_t>(raw) >> (8 * i));
      return;
    }
    case 'T': {
      std::memset(p, 0, n);
      if (null) return;
      int64_t jdn = core::JulianDay(v.y, v.m, v.day);
      int64_t ms = ((v.h * 60 + v.mi) * 60 + v.sec) * 1000LL + v.ms;
      for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(static_cast<uint32_t>(jdn) >> (8 * i));
      for (int i = 0; i < 4; ++i)
        p[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(ms) >> (8 * i));
      return;
    }
    default:
      break;
  }
  if (f.memo) return;  // pointers are set by the writer
  throw Error(ErrorKind::kUnsupported,
              "The table writer cannot write fields of type " + std::string(1, f.type));
}

}  // namespace engine::dbf

// Numbers as Clipper and Harbour hold and print them.  See expr_number.h.
//
// The digits are those Harbour's own conversion finds, step by step in
// doubles: the whole part a digit at a time from the right (each step
// divides by ten, with a small allowance so a digit is never one short),
// the decimals a digit at a time by multiplying the fraction by ten.  Only
// 16 significant digits count; those beyond are zeros.  The digit after the
// last printed one rounds (5 and more up; a 4 followed by nines up to the
// last significant place also, so 8.995, which a double holds as
// 8.99499999..., prints as 9.00 with two decimals).  Checked against
// Harbour's STR() through hbcheck (tests/engine/xindex).
#include "xindex/expr_number.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "xindex/expr_tree.h"

namespace engine::xindex::expr_internal {
namespace {

constexpr int kPrecision = 16;  // significant digits a double prints with

int IntegerWidth(double v) { return v < -999999999.0 || v > 9999999999.0 ? 20 : 10; }

// Where the digits go: the whole part in [0, whole), the point at `whole`,
// the decimals after it.
struct Layout {
  int size, decimals, whole;
  Layout(int s, int d) : size(s), decimals(d), whole(d > 0 ? s - d - 1 : s) {}
};

// An integer: exact digits, a sign before them, zeros for the decimals.
bool PrintInteger(int64_t value, const Layout& L, std::string* out) {
  const bool negative = value < 0;
  uint64_t left = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  int pos = L.whole;
  do {
    if (pos <= 0) return false;
    (*out)[static_cast<size_t>(--pos)] = static_cast<char>('0' + left % 10);
    left /= 10;
  } while (left != 0);
  if (negative) {
    if (pos <= 0) return false;
    (*out)[static_cast<size_t>(--pos)] = '-';
  }
  for (int i = L.whole + 1; i < L.size; ++i) (*out)[static_cast<size_t>(i)] = '0';
  return true;
}

// The digit the next step of a fraction gives, and the fraction left.
int NextFractionDigit(double* fraction) {
  double digit;
  *fraction = std::modf(*fraction * 10, &digit);
  return static_cast<int>(digit + 0.01);
}

// A double, digit by digit as described at the top of the file.
bool PrintDouble(double value, const Layout& L, std::string* out) {
  if (!std::isfinite(value)) return false;
  const bool negative = value < 0;
  double whole_part;
  double fraction = std::modf(std::fabs(value), &whole_part);
  int first = -1;  // the leftmost significant digit's place (a decimal's: the place before it)
  int pos = L.whole;
  for (;;) {
    if (pos <= 0) return false;
    double rest;
    const double digit = std::modf(whole_part / 10 + 0.01, &rest) * 10;
    whole_part = rest;
    char& c = (*out)[static_cast<size_t>(--pos)];
    c = static_cast<char>('0' + static_cast<int>(digit + 0.01));
    if (c != '0') first = pos;
    if (whole_part < 1) break;
  }
  for (int p = L.whole + 1; p < L.size; ++p) {
    const char c = static_cast<char>('0' + NextFractionDigit(&fraction));
    (*out)[static_cast<size_t>(p)] = c;
    if (first < 0) {
      if (c != '0') first = p - 1;
    } else if (p - first >= kPrecision) {
      break;  // the places after it are zeros below
    }
  }
  // Places beyond the significant digits are zeros; the digit after the
  // last place decides the rounding.
  int zeros = first < 0 ? 0 : L.size - first - kPrecision - (L.decimals > 0 ? 1 : 0);
  int last = NextFractionDigit(&fraction);
  if (last == 4 && zeros < 0) {
    int k = -zeros;
    for (; k > 0; --k) {
      const int d = NextFractionDigit(&fraction);
      if (d < 9 && (k != 1 || d < 2)) break;
    }
    if (k == 0) last = 5;
  }
  bool up = last >= 5;
  int p = L.size;
  while (p-- > 0) {
    if (L.decimals > 0 && p == L.whole) continue;  // the point
    char& c = (*out)[static_cast<size_t>(p)];
    if (zeros > 0) {
      if (L.decimals == 0 || p <= L.whole + 1) up = c >= '5';
      c = '0';
      --zeros;
    } else if (up && c == '9') {
      c = '0';  // and carry on
    } else {
      if (up) {
        if (c < '0') {  // a blank before the digits
          c = '1';
          first = p;
        } else {
          ++c;
          if (first < 0) first = p;
        }
      }
      break;
    }
  }
  if (p < 0) return false;  // carried past the left end
  if (negative && first >= 0) {
    // No place for the sign: it does not fit.
    const int sign = L.decimals > 0 && first >= L.whole ? L.whole - 2 : first - 1;
    if (sign < 0) return false;
    (*out)[static_cast<size_t>(sign)] = '-';
  }
  return true;
}

}  // namespace

XValue IntNum(int64_t v) {
  XValue out = Num(static_cast<double>(v));
  out.integer = true;
  out.whole = v;
  out.width = IntegerWidth(out.n);
  out.decimals = 0;
  return out;
}

XValue IntNum(double v) { return IntNum(static_cast<int64_t>(std::clamp(v, -9.2e18, 9.2e18))); }

XValue IntSum(const XValue& a, const XValue& b, bool subtract) {
  int64_t r;
  if (!(subtract ? __builtin_sub_overflow(a.whole, b.whole, &r)
                 : __builtin_add_overflow(a.whole, b.whole, &r)))
    return IntNum(r);
  return DblNum(subtract ? a.n - b.n : a.n + b.n, 0);
}

XValue IntProduct(const XValue& a, const XValue& b) {
  int64_t r;
  if (!__builtin_mul_overflow(a.whole, b.whole, &r)) return IntNum(r);
  return DblNum(a.n * b.n, 0);
}

XValue DblNum(double v, int decimals) {
  XValue out = Num(v);
  out.integer = false;
  out.decimals = decimals < 0 ? 0 : decimals;
  out.width = IntegerWidth(v) + (out.decimals > 0 ? out.decimals + 1 : 0);
  return out;
}

int DefaultWidth(const XValue& v) {
  if (v.width > 0) return v.width;
  return v.integer ? IntegerWidth(v.n) : IntegerWidth(v.n) + (v.decimals > 0 ? v.decimals + 1 : 0);
}

std::string NumberText(const XValue& v, int size, int decimals) {
  if (size <= 0) return std::string();
  if (decimals < 0) decimals = 0;
  const Layout L(size, decimals);
  std::string out(static_cast<size_t>(size), ' ');
  const bool fits = v.integer ? PrintInteger(v.whole, L, &out) : PrintDouble(v.n, L, &out);
  if (!fits) return std::string(static_cast<size_t>(size), '*');
  if (decimals > 0) out[static_cast<size_t>(L.whole)] = '.';
  return out;
}

std::string StrText(const XValue& v, const XValue* width, const XValue* decimals, Dialect d) {
  int whole, dec;  // the width of the whole part, and the decimals
  if (d == Dialect::kClipper) {
    dec = v.decimals > 0 ? v.decimals : 0;
    whole = DefaultWidth(v) - (dec > 0 ? dec + 1 : 0);
    if (whole > 90) whole = 90;
  } else {
    whole = 10;
    dec = 0;
  }
  if (width) {
    whole = static_cast<int>(WholeNumber(width->n));
    if (whole < 1) whole = 10;
    dec = 0;
  }
  if (decimals && whole > 1) {
    const int64_t want = WholeNumber(decimals->n);
    if (want > 0) {
      dec = static_cast<int>(want > 255 ? 255 : want);
      if (width) whole -= dec > 0 ? dec + 1 : 0;
    }
  }
  if (whole > 255) whole = 255;
  const int size = dec > 0 ? whole + 1 + dec : whole;
  return NumberText(v, size, dec);
}

XValue ValOf(const std::string& text) {
  const size_t len = text.size();
  size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (i < len && space(text[i])) ++i;
  bool negative = false;
  if (i < len && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // Places before the point (blanks and the sign count), decimals after
  // it, and the characters after a point that follows something else.
  int whole = static_cast<int>(i), decimals = 0, after = 0;
  bool point = false;
  uint64_t digits = 0;
  double big = 0;
  bool is_big = false;
  for (; i < len; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      if (is_big || digits > (UINT64_MAX - 9) / 10) {
        big = (is_big ? big : static_cast<double>(digits)) * 10 + (c - '0');
        is_big = true;
      } else {
        digits = digits * 10 + static_cast<uint64_t>(c - '0');
      }
      point ? ++decimals : ++whole;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      if (!point) {
        while (i < len && text[i] != '.') ++i, ++whole;
        if (i < len) {
          point = true;
          after = static_cast<int>(len - i - 1);
        }
      } else {
        after = static_cast<int>(len - i);
      }
      break;
    }
  }
  double value = is_big ? big : static_cast<double>(digits);
  if (decimals > 0) value /= std::pow(10.0, decimals);
  if (negative) value = -value;
  const bool dbl = point || is_big;
  int width;
  if (whole > 10)
    width = IntegerWidth(value);
  else if (decimals + after == 0)
    width = static_cast<int>(len);
  else if (whole == 0)
    width = 1;
  else if (negative && whole == 1 && value != 0)
    width = 2;
  else
    width = whole;
  const int dec = decimals + after;
  XValue out =
      dbl ? DblNum(value, dec) : IntNum(static_cast<int64_t>(negative ? 0 - digits : digits));
  if (width > 0 && width < 255) out.width = width + (dbl && dec > 0 ? dec + 1 : 0);
  return out;
}

}  // namespace engine::xindex::expr_internal

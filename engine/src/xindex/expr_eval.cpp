// The evaluator of the xBase expression language: a record's field
// values, the comparisons, the operators and the functions.  See
// expr_eval.h for the contract.
#include "xindex/expr_eval.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/trim.h"
#include "xindex/expr_dates.h"
#include "xindex/expr_functions.h"
#include "xindex/expr_number.h"

namespace engine::xindex::expr_internal {

namespace {

// Plain decimal text (a sign, at most 15 digits, one point) is an exact
// integer over an exact power of ten, and the one division rounds it to
// the double strtod gives, without strtod's cost.  False for anything else.
bool ParsePlainDecimal(const char* s, int n, double* out) {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  int i = 0;
  bool neg = false;
  if (i < n && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  uint64_t m = 0;
  int digits = 0, frac = 0;
  bool point = false;
  for (; i < n; ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      m = m * 10 + static_cast<uint64_t>(c - '0');
      if (++digits > 15) return false;
      if (point) ++frac;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  if (digits == 0) return false;
  const double v = static_cast<double>(m) / kPow10[frac];
  *out = neg ? -v : v;
  return true;
}

double ReadNumberText(const uint8_t* p, int len) {
  char buf[64];
  int n = 0;
  for (int i = 0; i < len && n < 63; ++i) {
    char c = static_cast<char>(p[i]);
    if (c == ' ' || c == '\0') continue;
    if (c == ',') c = '.';
    buf[n++] = c;
  }
  buf[n] = 0;
  if (n == 0) return 0;
  double v;
  if (ParsePlainDecimal(buf, n, &v)) return v;
  char* end = nullptr;
  v = std::strtod(buf, &end);
  if (!std::isfinite(v)) return 0;
  return v;
}

// The exact value of a whole number's text (a field of more digits than a
// double holds); `approx` where the text is not plain digits.
int64_t ReadWholeText(const uint8_t* p, int len, double approx) {
  int i = 0;
  while (i < len && (p[i] == ' ' || p[i] == '\0')) ++i;
  bool neg = false;
  if (i < len && (p[i] == '-' || p[i] == '+')) neg = p[i++] == '-';
  uint64_t v = 0;
  int digits = 0;
  for (; i < len && p[i] >= '0' && p[i] <= '9'; ++i, ++digits) {
    if (v > (UINT64_MAX - 9) / 10) return static_cast<int64_t>(approx);
    v = v * 10 + (p[i] - '0');
  }
  while (i < len && (p[i] == ' ' || p[i] == '\0')) ++i;
  if (i != len || digits == 0 || v > uint64_t{INT64_MAX}) return static_cast<int64_t>(approx);
  return neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
}

uint64_t LoadLE(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
uint64_t LoadBE(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

XValue FieldValue(const EvalEnv& env, int idx) {
  const XField& f = (*env.fields)[idx];
  const uint8_t* p = env.rec + f.offset;
  XValue v;
  if (f.null_bit >= 0 && env.nullflags_field >= 0) {
    const XField& nf = (*env.fields)[env.nullflags_field];
    int byte = f.null_bit / 8;
    if (byte < nf.length && (env.rec[nf.offset + byte] >> (f.null_bit % 8)) & 1) v.is_null = true;
  }
  switch (f.type) {
    case 'C':
      v.type = XType::kChar;
      v.s.assign(reinterpret_cast<const char*>(p), f.length);
      // dBASE's programs read the NULs some writers pad a field with as
      // blanks; Clipper's and FoxPro's keep the bytes.
      if (env.dialect == Dialect::kDbase)
        for (size_t i = v.s.size(); i > 0 && v.s[i - 1] == '\0'; --i) v.s[i - 1] = ' ';
      break;
    case 'N':
    case 'F':
      // Clipper and Harbour hold a whole N field as an integer (its text
      // has no point), the rest as doubles; an F field without decimals
      // prints a place narrower.
      v.type = XType::kNum;
      v.n = ReadNumberText(p, f.length);
      v.width = f.type == 'F' && f.decimals == 0 ? std::max(1, f.length - 1) : f.length;
      v.decimals = f.decimals;
      v.integer = f.type == 'N' && f.decimals == 0 && std::fabs(v.n) < 9.2e18 &&
                  std::memchr(p, '.', static_cast<size_t>(f.length)) == nullptr &&
                  std::memchr(p, ',', static_cast<size_t>(f.length)) == nullptr;
      if (v.integer) v.whole = ReadWholeText(p, f.length, v.n);
      break;
    case 'D':
      v.type = XType::kDate;
      v.jdn = ParseDate8(p);
      break;
    case 'L':
      v.type = XType::kLogical;
      v.b = p[0] == 'T' || p[0] == 't' || p[0] == 'Y' || p[0] == 'y';
      break;
    case 'I':
      v.type = XType::kNum;
      v.n = static_cast<double>(static_cast<int32_t>(LoadLE(p, 4)));
      v.width = 11;
      v.integer = true;
      v.whole = static_cast<int32_t>(LoadLE(p, 4));
      break;
    case '+': {
      // dBASE 7 autoincrement: big-endian with the sign bit flipped.
      uint32_t raw = static_cast<uint32_t>(LoadBE(p, 4)) ^ 0x80000000u;
      v.type = XType::kNum;
      v.n = static_cast<double>(static_cast<int32_t>(raw));
      v.width = 11;
      v.integer = true;
      v.whole = static_cast<int32_t>(raw);
      break;
    }
    case 'B': {  // FoxPro double
      uint64_t bits = LoadLE(p, 8);
      double d;
      std::memcpy(&d, &bits, 8);
      v.type = XType::kNum;
      v.n = std::isfinite(d) ? d : 0;
      v.decimals = f.decimals;
      break;
    }
    case 'O': {  // dBASE 7 double: big-endian, sign-transformed
      uint64_t bits = LoadBE(p, 8);
      if (bits & 0x8000000000000000ull)
        bits ^= 0x8000000000000000ull;
      else
        bits = ~bits;
      double d;
      std::memcpy(&d, &bits, 8);
      v.type = XType::kNum;
      v.n = std::isfinite(d) ? d : 0;
      break;
    }
    case 'Y': {  // FoxPro currency: int64 / 10000
      v.type = XType::kNum;
      v.n = static_cast<double>(static_cast<int64_t>(LoadLE(p, 8))) / 10000.0;
      v.decimals = 4;
      break;
    }
    default:
      break;  // rejected at compile time
  }
  return v;
}

// + - * / % ^ of two numbers, with the kind, width and decimals Clipper
// and Harbour give the result: integers stay integers under + - * (while
// they fit); a double sum has the larger of the decimals, a product their
// sum; / % ^ give doubles with two decimals (Clipper's SET DECIMALS).
XValue Arithmetic(uint32_t op, const XValue& a, const XValue& b) {
  const bool ints = a.integer && b.integer;
  const int da = a.integer ? 0 : a.decimals, db = b.integer ? 0 : b.decimals;
  switch (op) {
    case "+"_h:
      return ints ? IntSum(a, b, false) : DblNum(a.n + b.n, std::max(da, db));
    case "-"_h:
      return ints ? IntSum(a, b, true) : DblNum(a.n - b.n, std::max(da, db));
    case "*"_h:
      return ints ? IntProduct(a, b) : DblNum(a.n * b.n, da + db);
    case "/"_h:
      return DblNum(b.n == 0 ? 0 : a.n / b.n, 2);
    case "%"_h:
      return DblNum(b.n == 0 ? 0 : std::fmod(a.n, b.n), 2);
    default: {  // "^"
      const double r = std::pow(a.n, b.n);
      return DblNum(std::isfinite(r) ? r : 0, 2);
    }
  }
}

int Compare(const XValue& a, const XValue& b, bool exact) {
  switch (a.type) {
    case XType::kChar: {
      std::string l = a.s, r = b.s;
      if (!exact) {
        // Inexact '=': the right side's length decides (trailing blanks of the right ignored).
        r = core::TrimPadding(r);
        if (l.size() > r.size()) l.resize(r.size());
      } else {
        l = core::TrimPadding(l);
        r = core::TrimPadding(r);
      }
      int c = l.compare(r);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case XType::kNum:
      return a.n < b.n ? -1 : (a.n > b.n ? 1 : 0);
    case XType::kDate:
      return a.jdn < b.jdn ? -1 : (a.jdn > b.jdn ? 1 : 0);
    case XType::kLogical:
      return (a.b ? 1 : 0) - (b.b ? 1 : 0);
  }
  return 0;
}

}  // namespace

XValue Eval(const ExprNode& n, const EvalEnv& env) {
  switch (n.kind) {
    case ExprNode::kLiteral:
      return n.literal;
    case ExprNode::kField:
      return FieldValue(env, n.field);
    case ExprNode::kCall:
      return CallFunction(n, env);
    case ExprNode::kUnary: {
      XValue a = Eval(*n.args[0], env);
      if (n.code == ".NOT."_h) return Logic(!a.b);
      if (n.code == "-"_h)
        return a.integer ? IntSum(IntNum(int64_t{0}), a, true) : DblNum(-a.n, a.decimals);
      return a;
    }
    case ExprNode::kBinary:
      break;
  }
  const uint32_t op = n.code;
  if (op == ".AND."_h) return Logic(Eval(*n.args[0], env).b && Eval(*n.args[1], env).b);
  if (op == ".OR."_h) return Logic(Eval(*n.args[0], env).b || Eval(*n.args[1], env).b);
  XValue a = Eval(*n.args[0], env);
  XValue b = Eval(*n.args[1], env);
  if (op == "="_h) return Logic(Compare(a, b, false) == 0);
  if (op == "=="_h) return Logic(Compare(a, b, true) == 0);
  if (op == "<>"_h) return Logic(Compare(a, b, false) != 0);
  if (op == "<"_h) return Logic(Compare(a, b, true) < 0);
  if (op == ">"_h) return Logic(Compare(a, b, true) > 0);
  if (op == "<="_h) return Logic(Compare(a, b, true) <= 0);
  if (op == ">="_h) return Logic(Compare(a, b, true) >= 0);
  if (op == "$"_h) return Logic(b.s.find(a.s) != std::string::npos);
  if (a.type == XType::kChar) {
    if (op == "+"_h) return Chr(a.s + b.s);
    // '-': the left side's trailing blanks move to the end.
    std::string l = core::TrimPadding(a.s);
    size_t blanks = a.s.size() - l.size();
    return Chr(l + b.s + std::string(blanks, ' '));
  }
  // The empty date is day 0 like any other: days added to it give a date
  // before the year 0 (DTOS() "00000000"), as in Harbour.
  if (a.type == XType::kDate) {
    if (b.type == XType::kDate) return IntNum(a.jdn - b.jdn);
    int64_t delta = WholeNumber(b.n);
    return DateV(op == "+"_h ? a.jdn + delta : a.jdn - delta);
  }
  if (b.type == XType::kDate) return DateV(b.jdn + WholeNumber(a.n));  // number + date
  return Arithmetic(op, a, b);
  return a;
}

}  // namespace engine::xindex::expr_internal

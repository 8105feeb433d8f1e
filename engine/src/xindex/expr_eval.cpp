// The evaluator of the xBase expression language: a record's field
// values, the comparisons, the operators and the functions.  See
// expr_eval.h for the contract.
#include "xindex/expr_eval.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "xindex/expr_dates.h"

namespace engine::xindex::expr_internal {

namespace {

std::string RTrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}
std::string LTrim(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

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
      break;
    case 'N':
    case 'F':
      v.type = XType::kNum;
      v.n = ReadNumberText(p, f.length);
      v.width = f.length;
      v.decimals = f.decimals;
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
      break;
    case '+': {
      // dBASE 7 autoincrement: big-endian with the sign bit flipped.
      uint32_t raw = static_cast<uint32_t>(LoadBE(p, 4)) ^ 0x80000000u;
      v.type = XType::kNum;
      v.n = static_cast<double>(static_cast<int32_t>(raw));
      v.width = 11;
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

int Compare(const XValue& a, const XValue& b, bool exact) {
  switch (a.type) {
    case XType::kChar: {
      std::string l = a.s, r = b.s;
      if (!exact) {
        // Inexact '=': the right side's length decides (trailing blanks of the right ignored).
        r = RTrim(r);
        if (l.size() > r.size()) l.resize(r.size());
      } else {
        l = RTrim(l);
        r = RTrim(r);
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

std::string Pad(const std::string& s, int64_t n, char fill, bool left) {
  if (n <= 0) return std::string();
  if (static_cast<int64_t>(s.size()) >= n) return left ? s.substr(s.size() - n) : s.substr(0, n);
  std::string padding(static_cast<size_t>(n - s.size()), fill);
  return left ? padding + s : s + padding;
}

std::string AsText(const XValue& v) {
  switch (v.type) {
    case XType::kChar:
      return v.s;
    case XType::kNum:
      return LTrim(FormatStr(v.n, 10, 0));
    case XType::kDate:
      return Dtoc(v.jdn);
    case XType::kLogical:
      return v.b ? "T" : "F";
  }
  return std::string();
}

int64_t ClampLen(double n) {
  if (!(n > 0)) return 0;
  if (n > 65535) return 65535;
  return static_cast<int64_t>(n);
}

XValue CallFn(const ExprNode& n, const EvalEnv& env) {
  const uint32_t f = n.code;
  auto arg = [&](size_t i) { return Eval(*n.args[i], env); };
  if (f == "RECNO"_h) return Num(static_cast<double>(env.recno));
  if (f == "DELETED"_h) return Logic(env.rec[0] == '*');
  if (f == "IIF"_h) return arg(0).b ? arg(1) : arg(2);
  XValue a = arg(0);
  if (f == "UPPER"_h || f == "LOWER"_h) {
    for (char& c : a.s) {
      if (f == "UPPER"_h && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      if (f == "LOWER"_h && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return a;
  }
  if (f == "TRIM"_h || f == "RTRIM"_h) return Chr(RTrim(a.s));
  if (f == "LTRIM"_h) return Chr(LTrim(a.s));
  if (f == "ALLTRIM"_h) return Chr(LTrim(RTrim(a.s)));
  if (f == "DTOS"_h) return Chr(Dtos(a.jdn));
  if (f == "DTOC"_h) return Chr(Dtoc(a.jdn));
  if (f == "CTOD"_h) return DateV(Ctod(a.s));
  if (f == "VAL"_h)
    return Num(ReadNumberText(reinterpret_cast<const uint8_t*>(a.s.data()),
                              static_cast<int>(std::min<size_t>(a.s.size(), 60))));
  if (f == "YEAR"_h || f == "MONTH"_h || f == "DAY"_h) {
    if (a.jdn <= 0) return Num(0);
    int y, m, d;
    FromJulianDay(a.jdn, &y, &m, &d);
    return Num(f == "YEAR"_h ? y : (f == "MONTH"_h ? m : d));
  }
  if (f == "LEN"_h) return Num(static_cast<double>(a.s.size()));
  if (f == "ABS"_h) return Num(std::fabs(a.n));
  if (f == "INT"_h) return Num(std::trunc(a.n));
  if (f == "ROUND"_h) {
    double p = std::pow(10.0, arg(1).n);
    return Num(std::round(a.n * p) / p);
  }
  if (f == "STR"_h || f == "STRZERO"_h) {
    int width = 10, decimals = 0;
    if (n.args.size() >= 2) {
      width = static_cast<int>(ClampLen(arg(1).n));
      if (n.args.size() >= 3) decimals = static_cast<int>(ClampLen(arg(2).n));
    } else if (env.dialect == Dialect::kClipper && a.width > 0) {
      width = a.width;
      decimals = a.decimals;
    }
    std::string s = FormatStr(a.n, width, decimals);
    if (f == "STRZERO"_h) {
      bool neg = s.find('-') != std::string::npos;
      for (char& c : s)
        if (c == ' ' || c == '-') c = '0';
      if (neg && !s.empty()) s[0] = '-';
    }
    return Chr(s);
  }
  if (f == "SUBSTR"_h) {
    int64_t start = WholeNumber(arg(1).n);
    int64_t size = static_cast<int64_t>(a.s.size());
    if (start < 1) start = 1;
    if (start > size) return Chr("");
    int64_t len = n.args.size() >= 3 ? ClampLen(arg(2).n) : size - start + 1;
    return Chr(a.s.substr(static_cast<size_t>(start - 1), static_cast<size_t>(len)));
  }
  if (f == "LEFT"_h) return Chr(a.s.substr(0, static_cast<size_t>(ClampLen(arg(1).n))));
  if (f == "RIGHT"_h) {
    size_t k = static_cast<size_t>(ClampLen(arg(1).n));
    return Chr(k >= a.s.size() ? a.s : a.s.substr(a.s.size() - k));
  }
  if (f == "PADL"_h || f == "PADR"_h) {
    char fill = ' ';
    if (n.args.size() >= 3) {
      std::string fs = arg(2).s;
      if (!fs.empty()) fill = fs[0];
    }
    return Chr(Pad(AsText(a), ClampLen(arg(1).n), fill, f == "PADL"_h));
  }
  if (f == "BINTOC"_h) {
    int size = n.args.size() >= 2 ? static_cast<int>(arg(1).n) : 4;
    int64_t v = static_cast<int64_t>(std::llround(a.n));
    uint64_t bias = 1ull << (size * 8 - 1);
    uint64_t u = static_cast<uint64_t>(v) + bias;
    std::string s(static_cast<size_t>(size), '\0');
    for (int i = size - 1; i >= 0; --i) {
      s[static_cast<size_t>(i)] = static_cast<char>(u & 0xFF);
      u >>= 8;
    }
    return Chr(s);
  }
  if (f == "DESCEND"_h) {
    switch (a.type) {
      case XType::kChar:
        for (char& c : a.s) c = static_cast<char>((256 - static_cast<unsigned char>(c)) & 0xFF);
        return a;
      case XType::kNum:
        return Num(-a.n);
      case XType::kDate:
        return Num(static_cast<double>(5231808 - a.jdn));
      case XType::kLogical:
        return Logic(!a.b);
    }
  }
  if (f == "CHR"_h) {
    return Chr(std::string(1, static_cast<char>(WholeNumber(a.n) & 0xFF)));
  }
  return a;  // unreachable: the parser admits only the functions above
}

}  // namespace

XValue Eval(const ExprNode& n, const EvalEnv& env) {
  switch (n.kind) {
    case ExprNode::kLiteral:
      return n.literal;
    case ExprNode::kField:
      return FieldValue(env, n.field);
    case ExprNode::kCall:
      return CallFn(n, env);
    case ExprNode::kUnary: {
      XValue a = Eval(*n.args[0], env);
      if (n.code == ".NOT."_h) return Logic(!a.b);
      if (n.code == "-"_h) return Num(-a.n);
      return Num(a.n);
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
    std::string l = RTrim(a.s);
    size_t blanks = a.s.size() - l.size();
    return Chr(l + b.s + std::string(blanks, ' '));
  }
  if (a.type == XType::kDate) {
    if (b.type == XType::kDate) return Num(static_cast<double>(a.jdn - b.jdn));
    if (a.jdn <= 0) return a;
    int64_t delta = WholeNumber(b.n);
    return DateV(op == "+"_h ? a.jdn + delta : a.jdn - delta);
  }
  if (b.type == XType::kDate) {  // number + date
    if (b.jdn <= 0) return b;
    return DateV(b.jdn + WholeNumber(a.n));
  }
  if (op == "+"_h) return Num(a.n + b.n);
  if (op == "-"_h) return Num(a.n - b.n);
  if (op == "*"_h) return Num(a.n * b.n);
  if (op == "/"_h) return Num(b.n == 0 ? 0 : a.n / b.n);
  if (op == "%"_h) return Num(b.n == 0 ? 0 : std::fmod(a.n, b.n));
  if (op == "^"_h) {
    double r = std::pow(a.n, b.n);
    return Num(std::isfinite(r) ? r : 0);
  }
  return a;
}

}  // namespace engine::xindex::expr_internal

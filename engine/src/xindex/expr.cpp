// The xBase expression language of index keys and FOR conditions: a
// tokenizer, a recursive-descent parser that types every node while it
// builds the tree, and a tree evaluator.  See expr.h for the contract.
//
// Operator precedence, lowest first: .OR.; .AND.; .NOT.; comparisons
// (= == <> # != < > <= >= $); + -; * / %; ^ **; unary + -.
#include "xindex/expr.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>

#include "core/names.h"
#include "engine/error.h"

namespace engine::xindex {

namespace {

[[noreturn]] void Fail(const std::string& expr, const std::string& why) {
  throw Error(ErrorKind::kUnsupported,
              "Cannot evaluate the index expression \"" + expr + "\": " + why);
}

std::string TypeName(XType t) {
  switch (t) {
    case XType::kChar:
      return "character";
    case XType::kNum:
      return "numeric";
    case XType::kDate:
      return "date";
    case XType::kLogical:
      return "logical";
  }
  return "?";
}

std::string RTrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}
std::string LTrim(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

// --- tokens ---------------------------------------------------------------

enum class Tok { kEnd, kIdent, kNumber, kString, kOp, kLParen, kRParen, kComma, kArrow };

struct Token {
  Tok kind = Tok::kEnd;
  std::string text;  // identifier upper-cased, operator, string contents
  double number = 0;
  int decimals = 0;
};

class Lexer {
 public:
  Lexer(const std::string& src) : src_(src) {}

  std::vector<Token> Run() {
    std::vector<Token> out;
    for (;;) {
      Token t = Next();
      out.push_back(t);
      if (t.kind == Tok::kEnd) return out;
    }
  }

 private:
  Token Next() {
    while (pos_ < src_.size() && std::isspace(static_cast<unsigned char>(src_[pos_]))) ++pos_;
    Token t;
    if (pos_ >= src_.size()) return t;
    char c = src_[pos_];
    auto starts = [&](const char* w) {
      size_t n = std::strlen(w);
      return src_.size() - pos_ >= n && core::EqualsIgnoreCase(src_.substr(pos_, n), w);
    };
    if (c == '.') {
      // .AND. .OR. .NOT. .T. .F. .Y. .N. or a number such as .5
      static const char* kWords[] = {".AND.", ".OR.", ".NOT.", ".T.", ".F.", ".Y.", ".N."};
      for (const char* w : kWords) {
        if (starts(w)) {
          pos_ += std::strlen(w);
          t.kind = Tok::kOp;
          t.text = core::UpperAscii(w);
          return t;
        }
      }
    }
    if (std::isdigit(static_cast<unsigned char>(c)) ||
        (c == '.' && pos_ + 1 < src_.size() &&
         std::isdigit(static_cast<unsigned char>(src_[pos_ + 1])))) {
      size_t start = pos_;
      while (pos_ < src_.size() && std::isdigit(static_cast<unsigned char>(src_[pos_]))) ++pos_;
      int decimals = 0;
      if (pos_ < src_.size() && src_[pos_] == '.' &&
          !(starts(".AND.") || starts(".OR.") || starts(".NOT."))) {
        ++pos_;
        while (pos_ < src_.size() && std::isdigit(static_cast<unsigned char>(src_[pos_]))) {
          ++pos_;
          ++decimals;
        }
      }
      t.kind = Tok::kNumber;
      t.text = src_.substr(start, pos_ - start);
      t.number = std::strtod(t.text.c_str(), nullptr);
      t.decimals = decimals;
      return t;
    }
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t start = pos_;
      while (pos_ < src_.size() &&
             (std::isalnum(static_cast<unsigned char>(src_[pos_])) || src_[pos_] == '_'))
        ++pos_;
      t.kind = Tok::kIdent;
      t.text = core::UpperAscii(src_.substr(start, pos_ - start));
      return t;
    }
    if (c == '"' || c == '\'' || c == '[') {
      char close = c == '[' ? ']' : c;
      size_t end = src_.find(close, pos_ + 1);
      if (end == std::string::npos) throw std::runtime_error("unterminated string");
      t.kind = Tok::kString;
      t.text = src_.substr(pos_ + 1, end - pos_ - 1);
      pos_ = end + 1;
      return t;
    }
    ++pos_;
    switch (c) {
      case '(':
        t.kind = Tok::kLParen;
        return t;
      case ')':
        t.kind = Tok::kRParen;
        return t;
      case ',':
        t.kind = Tok::kComma;
        return t;
      default:
        break;
    }
    t.kind = Tok::kOp;
    auto two = [&](char next) {
      if (pos_ < src_.size() && src_[pos_] == next) {
        ++pos_;
        return true;
      }
      return false;
    };
    switch (c) {
      case '-':
        if (two('>')) {
          t.kind = Tok::kArrow;
          return t;
        }
        t.text = "-";
        return t;
      case '*':
        t.text = two('*') ? "^" : "*";
        return t;
      case '=':
        t.text = two('=') ? "==" : "=";
        return t;
      case '<':
        if (two('>'))
          t.text = "<>";
        else if (two('='))
          t.text = "<=";
        else
          t.text = "<";
        return t;
      case '>':
        t.text = two('=') ? ">=" : ">";
        return t;
      case '!':
        t.text = two('=') ? "<>" : ".NOT.";
        return t;
      case '#':
        t.text = "<>";
        return t;
      case '+':
      case '/':
      case '%':
      case '^':
      case '$':
        t.text = std::string(1, c);
        return t;
      default:
        throw std::runtime_error(std::string("unexpected character '") + c + "'");
    }
  }

  const std::string& src_;
  size_t pos_ = 0;
};

}  // namespace

// --- tree -----------------------------------------------------------------

namespace {
// FNV-1a of an operator or function name.
constexpr uint32_t Fnv(const char* s, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(s[i])) * 16777619u;
  return h;
}
consteval uint32_t operator""_h(const char* s, size_t n) { return Fnv(s, n); }
}  // namespace

struct ExprNode {
  enum Kind { kLiteral, kField, kUnary, kBinary, kCall } kind = kLiteral;
  XType type = XType::kChar;
  XValue literal;
  int field = -1;
  std::string op;     // operator or function name
  uint32_t code = 0;  // Hash(op), so evaluation compares numbers, not text
  std::vector<std::unique_ptr<ExprNode>> args;
};

namespace {

struct EvalEnv {
  const std::vector<XField>* fields;
  const uint8_t* rec;
  int64_t recno;
  Dialect dialect;
  bool foxpro;
  int nullflags_field;
};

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

int64_t ParseDate8(const uint8_t* p) {
  int y = 0, m = 0, d = 0;
  for (int i = 0; i < 8; ++i)
    if (p[i] < '0' || p[i] > '9') return 0;
  for (int i = 0; i < 4; ++i) y = y * 10 + (p[i] - '0');
  m = (p[4] - '0') * 10 + (p[5] - '0');
  d = (p[6] - '0') * 10 + (p[7] - '0');
  if (m < 1 || m > 12 || d < 1 || d > 31 || y < 1) return 0;
  return JulianDay(y, m, d);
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

XValue Num(double n) {
  XValue v;
  v.type = XType::kNum;
  v.n = n;
  return v;
}
XValue Chr(std::string s) {
  XValue v;
  v.type = XType::kChar;
  v.s = std::move(s);
  return v;
}
XValue Logic(bool b) {
  XValue v;
  v.type = XType::kLogical;
  v.b = b;
  return v;
}
XValue DateV(int64_t jdn) {
  XValue v;
  v.type = XType::kDate;
  v.jdn = jdn;
  return v;
}

std::string Dtos(int64_t jdn) {
  if (jdn <= 0) return std::string(8, ' ');
  int y, m, d;
  FromJulianDay(jdn, &y, &m, &d);
  y %= 10000;
  if (y < 0) {  // no such year in a table; printed as the formats' tools print it
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
    return buf;
  }
  // YYYYMMDD without printf: a key expression may call this for every record.
  std::string out(8, '0');
  for (int i = 3; i >= 0; --i, y /= 10)
    out[static_cast<size_t>(i)] = static_cast<char>('0' + y % 10);
  out[4] = static_cast<char>('0' + m / 10 % 10);
  out[5] = static_cast<char>('0' + m % 10);
  out[6] = static_cast<char>('0' + d / 10 % 10);
  out[7] = static_cast<char>('0' + d % 10);
  return out;
}

std::string Dtoc(int64_t jdn) {
  if (jdn <= 0) return "  /  /  ";
  int y, m, d;
  FromJulianDay(jdn, &y, &m, &d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", m, d, y % 100);
  return buf;
}

int64_t Ctod(const std::string& s) {
  int m = 0, d = 0, y = 0;
  if (std::sscanf(s.c_str(), "%d/%d/%d", &m, &d, &y) != 3) return 0;
  if (y < 100) y += 1900;
  if (m < 1 || m > 12 || d < 1 || d > 31) return 0;
  return JulianDay(y, m, d);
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

// A number as a whole number for positions, days and codes: NaN is 0 and
// the value is kept within +-1e15, so converting it is always defined.
int64_t WholeNumber(double n) {
  if (!(n == n)) return 0;
  if (n > 1e15) return static_cast<int64_t>(1e15);
  if (n < -1e15) return static_cast<int64_t>(-1e15);
  return static_cast<int64_t>(n);
}

XValue Eval(const ExprNode& n, const EvalEnv& env);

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

// --- parser ---------------------------------------------------------------

struct FnSig {
  const char* name;
  int min_args, max_args;
};

const FnSig kFunctions[] = {
    {"UPPER", 1, 1},   {"LOWER", 1, 1},  {"STR", 1, 3},     {"STRZERO", 1, 3}, {"DTOS", 1, 1},
    {"DTOC", 1, 1},    {"SUBSTR", 2, 3}, {"LEFT", 2, 2},    {"RIGHT", 2, 2},   {"TRIM", 1, 1},
    {"RTRIM", 1, 1},   {"LTRIM", 1, 1},  {"ALLTRIM", 1, 1}, {"VAL", 1, 1},     {"IIF", 3, 3},
    {"DESCEND", 1, 1}, {"RECNO", 0, 0},  {"DELETED", 0, 0}, {"CTOD", 1, 1},    {"PADL", 2, 3},
    {"PADR", 2, 3},    {"BINTOC", 1, 2}, {"YEAR", 1, 1},    {"MONTH", 1, 1},   {"DAY", 1, 1},
    {"LEN", 1, 1},     {"ABS", 1, 1},    {"INT", 1, 1},     {"ROUND", 2, 2},   {"CHR", 1, 1},
};

class Parser {
 public:
  Parser(const std::string& text, const ExprContext& ctx, std::vector<Token> toks)
      : text_(text), ctx_(ctx), toks_(std::move(toks)) {}

  std::unique_ptr<ExprNode> ParseAll() {
    auto n = Or();
    if (Peek().kind != Tok::kEnd) Fail(text_, "unexpected \"" + Describe(Peek()) + "\"");
    return n;
  }

  std::vector<int> used;

 private:
  const Token& Peek() const { return toks_[pos_]; }
  Token Take() { return toks_[pos_ < toks_.size() - 1 ? pos_++ : pos_]; }
  bool IsOp(const char* op) const { return Peek().kind == Tok::kOp && Peek().text == op; }

  static std::string Describe(const Token& t) {
    switch (t.kind) {
      case Tok::kEnd:
        return "end of expression";
      case Tok::kLParen:
        return "(";
      case Tok::kRParen:
        return ")";
      case Tok::kComma:
        return ",";
      case Tok::kArrow:
        return "->";
      default:
        return t.text;
    }
  }

  void Expect(XType want, const ExprNode& n, const std::string& where) {
    if (n.type != want)
      Fail(text_, where + " needs a " + TypeName(want) + " value, not " + TypeName(n.type));
  }

  std::unique_ptr<ExprNode> Binary(std::string op, std::unique_ptr<ExprNode> l,
                                   std::unique_ptr<ExprNode> r, XType type) {
    auto n = std::make_unique<ExprNode>();
    n->kind = ExprNode::kBinary;
    n->op = std::move(op);
    n->type = type;
    n->args.push_back(std::move(l));
    n->args.push_back(std::move(r));
    return n;
  }

  std::unique_ptr<ExprNode> Or() {
    auto l = And();
    while (IsOp(".OR.")) {
      Take();
      auto r = And();
      Expect(XType::kLogical, *l, ".OR.");
      Expect(XType::kLogical, *r, ".OR.");
      l = Binary(".OR.", std::move(l), std::move(r), XType::kLogical);
    }
    return l;
  }
  std::unique_ptr<ExprNode> And() {
    auto l = Not();
    while (IsOp(".AND.")) {
      Take();
      auto r = Not();
      Expect(XType::kLogical, *l, ".AND.");
      Expect(XType::kLogical, *r, ".AND.");
      l = Binary(".AND.", std::move(l), std::move(r), XType::kLogical);
    }
    return l;
  }
  std::unique_ptr<ExprNode> Not() {
    if (IsOp(".NOT.")) {
      Take();
      if (++depth_ > 200) Fail(text_, "nested too deeply");
      auto a = Not();
      --depth_;
      Expect(XType::kLogical, *a, ".NOT.");
      auto n = std::make_unique<ExprNode>();
      n->kind = ExprNode::kUnary;
      n->op = ".NOT.";
      n->type = XType::kLogical;
      n->args.push_back(std::move(a));
      return n;
    }
    return Comparison();
  }
  std::unique_ptr<ExprNode> Comparison() {
    auto l = Additive();
    static const char* kOps[] = {"=", "==", "<>", "<", ">", "<=", ">=", "$"};
    for (const char* op : kOps) {
      if (IsOp(op)) {
        Take();
        auto r = Additive();
        if (l->type != r->type)
          Fail(text_, std::string("\"") + op + "\" compares a " + TypeName(l->type) + " with a " +
                          TypeName(r->type) + " value");
        if (std::string(op) == "$") Expect(XType::kChar, *l, "\"$\"");
        return Binary(op, std::move(l), std::move(r), XType::kLogical);
      }
    }
    return l;
  }
  std::unique_ptr<ExprNode> Additive() {
    auto l = Multiplicative();
    while (IsOp("+") || IsOp("-")) {
      std::string op = Take().text;
      auto r = Multiplicative();
      XType t;
      if (l->type == XType::kChar && r->type == XType::kChar)
        t = XType::kChar;
      else if (l->type == XType::kNum && r->type == XType::kNum)
        t = XType::kNum;
      else if (l->type == XType::kDate && r->type == XType::kNum)
        t = XType::kDate;
      else if (l->type == XType::kDate && r->type == XType::kDate && op == "-")
        t = XType::kNum;
      else if (l->type == XType::kNum && r->type == XType::kDate && op == "+")
        t = XType::kDate;
      else
        Fail(text_, "\"" + op + "\" cannot combine a " + TypeName(l->type) + " with a " +
                        TypeName(r->type) + " value");
      l = Binary(op, std::move(l), std::move(r), t);
    }
    return l;
  }
  std::unique_ptr<ExprNode> Multiplicative() {
    auto l = Power();
    while (IsOp("*") || IsOp("/") || IsOp("%")) {
      std::string op = Take().text;
      auto r = Power();
      Expect(XType::kNum, *l, "\"" + op + "\"");
      Expect(XType::kNum, *r, "\"" + op + "\"");
      l = Binary(op, std::move(l), std::move(r), XType::kNum);
    }
    return l;
  }
  std::unique_ptr<ExprNode> Power() {
    auto l = Unary();
    while (IsOp("^")) {
      Take();
      auto r = Unary();
      Expect(XType::kNum, *l, "\"^\"");
      Expect(XType::kNum, *r, "\"^\"");
      l = Binary("^", std::move(l), std::move(r), XType::kNum);
    }
    return l;
  }
  std::unique_ptr<ExprNode> Unary() {
    if (IsOp("-") || IsOp("+")) {
      std::string op = Take().text;
      if (++depth_ > 200) Fail(text_, "nested too deeply");
      auto a = Unary();
      --depth_;
      Expect(XType::kNum, *a, "unary \"" + op + "\"");
      auto n = std::make_unique<ExprNode>();
      n->kind = ExprNode::kUnary;
      n->op = op;
      n->type = XType::kNum;
      n->args.push_back(std::move(a));
      return n;
    }
    return Primary();
  }

  std::unique_ptr<ExprNode> FieldNode(const std::string& name) {
    const auto& fields = *ctx_.fields;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (!core::EqualsIgnoreCase(fields[i].name, name)) continue;
      const XField& f = fields[i];
      auto n = std::make_unique<ExprNode>();
      n->kind = ExprNode::kField;
      n->field = static_cast<int>(i);
      switch (f.type) {
        case 'C':
          n->type = XType::kChar;
          break;
        case 'N':
        case 'F':
        case 'I':
        case '+':
        case 'Y':
        case 'O':
          n->type = XType::kNum;
          break;
        case 'B':
          if (!ctx_.foxpro_table) Fail(text_, "the binary field " + name + " has no key value");
          n->type = XType::kNum;
          break;
        case 'D':
          n->type = XType::kDate;
          break;
        case 'L':
          n->type = XType::kLogical;
          break;
        default:
          Fail(text_, "the field " + name + " of type " + std::string(1, f.type) +
                          " cannot be used in an index key");
      }
      if (f.offset < 1 || f.length < 0)
        Fail(text_, "the field " + name + " has no place in the record");
      used.push_back(static_cast<int>(i));
      return n;
    }
    Fail(text_, "the table has no field " + name);
  }

  std::unique_ptr<ExprNode> Call(const std::string& name) {
    // The products accept a function name cut to its first four letters.
    const FnSig* sig = nullptr;
    for (const auto& s : kFunctions)
      if (name == s.name) sig = &s;
    if (!sig && name.size() >= 4)
      for (const auto& s : kFunctions)
        if (std::string(s.name).rfind(name, 0) == 0) {
          sig = &s;
          break;
        }
    if (!sig) Fail(text_, "the function " + name + "() is not supported");
    const std::string fname = sig->name;
    Take();  // '('
    auto n = std::make_unique<ExprNode>();
    n->kind = ExprNode::kCall;
    n->op = fname;
    if (Peek().kind != Tok::kRParen) {
      for (;;) {
        if (++depth_ > 200) Fail(text_, "nested too deeply");
        n->args.push_back(Or());
        --depth_;
        if (Peek().kind == Tok::kComma) {
          Take();
          continue;
        }
        break;
      }
    }
    if (Peek().kind != Tok::kRParen) Fail(text_, "missing \")\" after " + name + "(");
    Take();
    int count = static_cast<int>(n->args.size());
    if (count < sig->min_args || count > sig->max_args)
      Fail(text_,
           name + "() takes " + std::to_string(sig->min_args) +
               (sig->max_args != sig->min_args ? " to " + std::to_string(sig->max_args) : "") +
               " arguments, not " + std::to_string(count));
    TypeCall(*n);
    return n;
  }

  void TypeCall(ExprNode& n) {
    const std::string& f = n.op;
    auto at = [&](size_t i) { return n.args[i]->type; };
    auto need = [&](size_t i, XType t) {
      if (i < n.args.size()) Expect(t, *n.args[i], f + "()");
    };
    if (f == "UPPER" || f == "LOWER" || f == "TRIM" || f == "RTRIM" || f == "LTRIM" ||
        f == "ALLTRIM") {
      need(0, XType::kChar);
      n.type = XType::kChar;
    } else if (f == "STR" || f == "STRZERO") {
      need(0, XType::kNum), need(1, XType::kNum), need(2, XType::kNum);
      n.type = XType::kChar;
    } else if (f == "DTOS" || f == "DTOC") {
      need(0, XType::kDate);
      n.type = XType::kChar;
    } else if (f == "SUBSTR" || f == "LEFT" || f == "RIGHT") {
      need(0, XType::kChar), need(1, XType::kNum), need(2, XType::kNum);
      n.type = XType::kChar;
    } else if (f == "VAL" || f == "LEN") {
      need(0, XType::kChar);
      n.type = XType::kNum;
    } else if (f == "IIF") {
      need(0, XType::kLogical);
      if (at(1) != at(2))
        Fail(text_, "IIF() gives a " + TypeName(at(1)) + " or a " + TypeName(at(2)) + " value");
      n.type = at(1);
    } else if (f == "DESCEND") {
      n.type = at(0) == XType::kDate ? XType::kNum : at(0);
    } else if (f == "RECNO") {
      n.type = XType::kNum;
    } else if (f == "DELETED") {
      n.type = XType::kLogical;
    } else if (f == "CTOD") {
      need(0, XType::kChar);
      n.type = XType::kDate;
    } else if (f == "PADL" || f == "PADR") {
      need(1, XType::kNum), need(2, XType::kChar);
      n.type = XType::kChar;
    } else if (f == "BINTOC") {
      need(0, XType::kNum), need(1, XType::kNum);
      if (n.args.size() >= 2) {
        const ExprNode& s = *n.args[1];
        int64_t size = s.kind == ExprNode::kLiteral ? WholeNumber(s.literal.n) : 0;
        if (size != 1 && size != 2 && size != 4) Fail(text_, "BINTOC() needs a size of 1, 2 or 4");
      }
      n.type = XType::kChar;
    } else if (f == "YEAR" || f == "MONTH" || f == "DAY") {
      need(0, XType::kDate);
      n.type = XType::kNum;
    } else if (f == "ABS" || f == "INT" || f == "ROUND" || f == "CHR") {
      need(0, XType::kNum), need(1, XType::kNum);
      n.type = f == "CHR" ? XType::kChar : XType::kNum;
    }
  }

  std::unique_ptr<ExprNode> Primary() {
    Token t = Peek();
    auto lit = [&](XValue v) {
      auto n = std::make_unique<ExprNode>();
      n->kind = ExprNode::kLiteral;
      n->type = v.type;
      n->literal = std::move(v);
      return n;
    };
    switch (t.kind) {
      case Tok::kNumber: {
        Take();
        XValue v = Num(t.number);
        v.decimals = t.decimals;
        return lit(v);
      }
      case Tok::kString:
        Take();
        return lit(Chr(t.text));
      case Tok::kLParen: {
        Take();
        if (++depth_ > 200) Fail(text_, "nested too deeply");
        auto n = Or();
        --depth_;
        if (Peek().kind != Tok::kRParen) Fail(text_, "missing \")\"");
        Take();
        return n;
      }
      case Tok::kOp:
        if (t.text == ".T." || t.text == ".Y." || t.text == ".F." || t.text == ".N.") {
          Take();
          return lit(Logic(t.text == ".T." || t.text == ".Y."));
        }
        break;
      case Tok::kIdent: {
        Take();
        if (Peek().kind == Tok::kLParen) return Call(t.text);
        if (Peek().kind == Tok::kArrow) {
          Take();
          if (!ctx_.alias.empty() && !core::EqualsIgnoreCase(ctx_.alias, t.text))
            Fail(text_, "it reads the other table " + t.text);
          if (Peek().kind != Tok::kIdent) Fail(text_, "a field name must follow \"->\"");
          return FieldNode(Take().text);
        }
        return FieldNode(t.text);
      }
      default:
        break;
    }
    Fail(text_, "unexpected \"" + Describe(t) + "\"");
  }

  const std::string& text_;
  const ExprContext& ctx_;
  std::vector<Token> toks_;
  size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace

Expression::Expression() = default;
Expression::~Expression() = default;
Expression::Expression(Expression&&) noexcept = default;
Expression& Expression::operator=(Expression&&) noexcept = default;

Expression Expression::Compile(const std::string& text, const ExprContext& ctx) {
  Expression e;
  e.text_ = text;
  static const std::vector<XField> kNoFields;
  ExprContext c = ctx;
  if (!c.fields) c.fields = &kNoFields;
  std::vector<Token> toks;
  try {
    toks = Lexer(text).Run();
  } catch (const std::runtime_error& ex) {
    Fail(text, ex.what());
  }
  if (toks.size() == 1) Fail(text, "it is empty");
  Parser p(text, c, std::move(toks));
  e.root_ = p.ParseAll();
  std::function<void(ExprNode&)> code = [&](ExprNode& n) {
    n.code = Fnv(n.op.data(), n.op.size());
    for (auto& a : n.args) code(*a);
  };
  code(*e.root_);
  e.fields_used_ = p.used;
  if (e.root_->kind == ExprNode::kField) e.single_field_ = e.root_->field;
  e.dialect_ = c.dialect;
  e.foxpro_ = c.foxpro_table;
  e.fields_ = c.fields;
  e.nullflags_ = -1;
  for (size_t i = 0; i < c.fields->size(); ++i)
    if ((*c.fields)[i].type == '0') e.nullflags_ = static_cast<int>(i);
  return e;
}

XType Expression::type() const { return root_->type; }

XValue Expression::Eval(const uint8_t* record, int64_t recno) const {
  EvalEnv env{fields_, record, recno, dialect_, foxpro_, nullflags_};
  return engine::xindex::Eval(*root_, env);
}

std::string FormatStr(double n, int width, int decimals) {
  if (width <= 0) return std::string();
  if (width > 255) width = 255;
  if (decimals < 0) decimals = 0;
  if (decimals > 0 && decimals > width - 2) decimals = std::max(0, width - 2);
  char buf[400];
  if (!std::isfinite(n) || std::fabs(n) >= 1e300)
    return std::string(static_cast<size_t>(width), '*');
  std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, n);
  std::string s = buf;
  if (static_cast<int>(s.size()) > width) return std::string(static_cast<size_t>(width), '*');
  if (s.find_first_not_of(" -0.") == std::string::npos && s.find('-') != std::string::npos) {
    // "-0.00" prints without the sign, as the products do.
    std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, 0.0);
    s = buf;
  }
  return s;
}

}  // namespace engine::xindex

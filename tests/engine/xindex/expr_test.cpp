// The key expression language: values of the expressions index files use,
// evaluated on a record, and the refusals of what cannot be evaluated.
#include "xindex/expr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "engine/error.h"
#include "xindex/keys.h"

namespace {

using namespace engine;
using namespace engine::xindex;

// A record with NAME C(10), CITY C(8), AMT N(8,2), QTY N(4,0), BORN D,
// OK L, and a deleted flag.
struct Rec {
  std::vector<XField> fields{{"NAME", 'C', 10, 0, 1}, {"CITY", 'C', 8, 0, 11},
                             {"AMT", 'N', 8, 2, 19},  {"QTY", 'N', 4, 0, 27},
                             {"BORN", 'D', 8, 0, 31}, {"OK", 'L', 1, 0, 39},
                             {"CNT", 'I', 4, 0, 40}};
  std::string bytes;
  Rec(const char* name, const char* city, const char* amt, const char* qty, const char* born,
      char ok, int32_t cnt = 0, bool deleted = false) {
    bytes = std::string(deleted ? "*" : " ") + Pad(name, 10) + Pad(city, 8) + PadL(amt, 8) +
            PadL(qty, 4) + Pad(born, 8) + std::string(1, ok) + std::string(4, '\0');
    std::memcpy(&bytes[40], &cnt, 4);
  }
  static std::string Pad(const char* s, size_t n) {
    std::string r(s);
    r.resize(n, ' ');
    return r;
  }
  static std::string PadL(const char* s, size_t n) {
    std::string r(s);
    return std::string(n - r.size(), ' ') + r;
  }
  XValue Eval(const std::string& expr, Dialect d = Dialect::kDbase, int64_t recno = 7) const {
    ExprContext ctx;
    ctx.fields = &fields;
    ctx.dialect = d;
    ctx.alias = "CUSTOMER";
    Expression e = Expression::Compile(expr, ctx);
    return e.Eval(reinterpret_cast<const uint8_t*>(bytes.data()), recno);
  }
};

const Rec kRec("Smith", "Berlin", "-12.50", "42", "20240229", 'T', -3);

std::string Text(const XValue& v) {
  switch (v.type) {
    case XType::kChar:
      return "C:" + v.s;
    case XType::kNum: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "N:%.10g", v.n);
      return buf;
    }
    case XType::kDate: {
      if (v.jdn == 0) return "D:empty";
      int y, m, d;
      FromJulianDay(v.jdn, &y, &m, &d);
      char buf[32];
      std::snprintf(buf, sizeof buf, "D:%04d%02d%02d", y, m, d);
      return buf;
    }
    case XType::kLogical:
      return v.b ? "L:T" : "L:F";
  }
  return "?";
}

TEST(XIndexExpr, ValuesOfKeyExpressions) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"NAME", "C:Smith     "},
      {"name+city", "C:Smith     Berlin  "},
      {"customer->NAME", "C:Smith     "},
      {"NAME-CITY", "C:SmithBerlin       "},
      {"UPPER(NAME)", "C:SMITH     "},
      {"LOWER(CITY)", "C:berlin  "},
      {"UPPE(NAME)", "C:SMITH     "},  // four-letter abbreviation
      {"TRIM(NAME)+'/'", "C:Smith/"},
      {"RTRIM(NAME)", "C:Smith"},
      {"LTRIM('  x ')", "C:x "},
      {"ALLTRIM('  x ')", "C:x"},
      {"SUBSTR(NAME,2,3)", "C:mit"},
      {"SUBSTR(NAME,4)", "C:th     "},
      {"SUBSTR(NAME,40,2)", "C:"},
      {"LEFT(CITY,3)", "C:Ber"},
      {"RIGHT(TRIM(CITY),2)", "C:in"},
      {"PADR(TRIM(NAME),7)", "C:Smith  "},
      {"PADL(TRIM(NAME),7,'*')", "C:**Smith"},
      {"PADL(QTY,6)", "C:    42"},
      {"STR(QTY)", "C:        42"},
      {"STR(AMT,8,2)", "C:  -12.50"},
      {"STR(AMT,6,1)", "C: -12.5"},
      {"STR(AMT,2)", "C:**"},
      {"STRZERO(QTY,6)", "C:000042"},
      {"STR(-0.001,5,2)", "C: 0.00"},
      {"DTOS(BORN)", "C:20240229"},
      {"DTOC(BORN)", "C:02/29/24"},
      {"DTOS(BORN+1)", "C:20240301"},
      {"DTOS(CTOD('12/31/1999'))", "C:19991231"},
      {"BORN-CTOD('01/01/2024')", "N:59"},
      {"YEAR(BORN)*100+MONTH(BORN)", "N:202402"},
      {"VAL('12.5x')", "N:12.5"},
      {"AMT*2+QTY", "N:17"},
      {"-AMT", "N:12.5"},
      {"2^10", "N:1024"},
      {"2**3", "N:8"},
      {"7%4", "N:3"},
      {"IIF(OK,NAME,CITY)", "C:Smith     "},
      {"IIF(.NOT.OK,1,2)", "N:2"},
      {"OK .AND. QTY > 40", "L:T"},
      {"!OK .OR. QTY < 40", "L:F"},
      {"NAME = 'Smi'", "L:T"},
      {"NAME == 'Smi'", "L:F"},
      {"NAME <> 'Jones'", "L:T"},
      {"NAME # 'Jones'", "L:T"},
      {"'mit' $ NAME", "L:T"},
      {"BORN >= CTOD('01/01/24')", "L:T"},
      {"RECNO()", "N:7"},
      {"DELETED()", "L:F"},
      {".NOT. DELETED()", "L:T"},
      {"DESCEND(QTY)", "N:-42"},
      {"DESCEND(BORN)", "N:2771438"},
      {"DESCEND(OK)", "L:F"},
      {"CNT", "N:-3"},
      {"BINTOC(CNT)", "C:\x7F\xFF\xFF\xFD"},
      {"BINTOC(1,2)", "C:\x80\x01"},
      {"LEN(TRIM(NAME))", "N:5"},
      {"[a]+\"b\"", "C:ab"},
      {"(QTY)", "N:42"},
      {"INT(AMT)", "N:-12"},
      {"ROUND(AMT,0)", "N:-13"},
      {".T.", "L:T"},
      {"DTOS(CTOD('  /  /  '))", "C:        "},
      {"DTOS(CTOD('02/29/1999'))", "C:        "},  // no such day: an empty date
      {"DTOS(CTOD('02/29/2000'))", "C:20000229"},
  };
  for (const auto& [expr, want] : cases) {
    SCOPED_TRACE(expr);
    EXPECT_EQ(Text(kRec.Eval(expr)), want);
  }
}

TEST(XIndexExpr, StrWithoutWidthFollowsTheProduct) {
  EXPECT_EQ(kRec.Eval("STR(QTY)", Dialect::kDbase).s, "        42");
  EXPECT_EQ(kRec.Eval("STR(QTY)", Dialect::kFoxPro).s, "        42");
  EXPECT_EQ(kRec.Eval("STR(QTY)", Dialect::kClipper).s, "  42");  // the field's own width
  EXPECT_EQ(kRec.Eval("STR(AMT)", Dialect::kClipper).s, "  -12.50");
}

TEST(XIndexExpr, OddRecordBytesGiveNeutralValues) {
  Rec bad("", "", "abc", "", "2024XX01", '?');
  EXPECT_EQ(Text(bad.Eval("AMT")), "N:0");
  EXPECT_EQ(Text(bad.Eval("BORN")), "D:empty");
  EXPECT_EQ(Text(bad.Eval("DTOS(BORN)")), "C:        ");
  EXPECT_EQ(Text(bad.Eval("OK")), "L:F");
  Rec del("x", "y", "1", "1", "20000101", 'F', 0, true);
  EXPECT_EQ(Text(del.Eval("DELETED()")), "L:T");
}

TEST(XIndexExpr, WhatCannotBeEvaluatedIsRefusedWithTheExpression) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"NOSUCH", "no field NOSUCH"},
      {"FOO(NAME)", "FOO() is not supported"},
      {"UPPER(QTY)", "needs a character value"},
      {"NAME+QTY", "cannot combine"},
      {"SUBSTR(NAME)", "takes 2 to 3 arguments"},
      {"NAME = 1", "compares a character"},
      {"IIF(OK,NAME,QTY)", "IIF()"},
      {"OTHER->NAME", "other table OTHER"},
      {"NAME +", "unexpected"},
      {"(NAME", "missing \")\""},
      {"'open", "unterminated"},
      {"", "empty"},
      {"NAME ~ CITY", "unexpected character"},
      {"BINTOC(CNT,3)", "size of 1, 2 or 4"},
      {"OK .AND. NAME", ".AND."},
      {"DTOS(DATE())", "depends on the day it is built (DATE())"},
      {"NAME + TIME()", "depends on the day it is built (TIME())"},
      {"TRANSFORM(BORN, '@D')", "date setting"},
      {"TRANSFORM(AMT, '@X 999')", "picture function @X"},
      {"TRANSFORM(NAME, CITY)", "picture written out"},
      {"MAX(NAME, CITY)", "MAX() compares"},
      {"MIN(AMT, BORN)", "MIN() compares"},
  };
  for (const auto& [expr, why] : cases) {
    SCOPED_TRACE(expr);
    try {
      kRec.Eval(expr);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kUnsupported);
      std::string text = e.what();
      EXPECT_NE(text.find(std::string("\"") + expr + "\""), std::string::npos) << text;
      EXPECT_NE(text.find(why), std::string::npos) << text;
    }
  }
  // Memo fields have no key value.
  std::vector<XField> memo{{"NOTES", 'M', 10, 0, 1}};
  ExprContext ctx;
  ctx.fields = &memo;
  EXPECT_THROW(Expression::Compile("NOTES", ctx), Error);
  // Deep nesting is refused, not a stack overflow.
  std::string deep(5000, '(');
  EXPECT_THROW(kRec.Eval(deep + "1" + std::string(5000, ')')), Error);
}

TEST(XIndexExpr, JulianDays) {
  EXPECT_EQ(JulianDay(2000, 1, 1), 2451545);
  EXPECT_EQ(JulianDay(1, 1, 1), 1721426);
  for (int64_t j : {1721426, 2415021, 2451545, 2460370, 2816788}) {
    int y, m, d;
    FromJulianDay(j, &y, &m, &d);
    EXPECT_EQ(JulianDay(y, m, d), j);
  }
}

std::string Hex(const std::string& s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02X", c);
    out += buf;
  }
  return out;
}

// A numeric field's text reads as the C library reads it (the blanks
// dropped, a comma taken for the point), to the last bit: plain decimals
// take a shortcut that must agree.
TEST(XIndexExpr, NumericFieldsReadLikeStrtod) {
  const std::vector<XField> fields{{"N", 'N', 20, 4, 1}};
  ExprContext ctx;
  ctx.fields = &fields;
  Expression e = Expression::Compile("N", ctx);
  std::vector<std::string> texts{"12345.67",
                                 "-0.5",
                                 "-0",
                                 "+3",
                                 ".5",
                                 "5.",
                                 "0",
                                 "-",
                                 ".",
                                 "",
                                 "1e5",
                                 "12,5",
                                 "--1",
                                 "1.2.3",
                                 "abc",
                                 "7 5",
                                 "-.25",
                                 "000000000000000001",
                                 "123456789012345",
                                 "1234567890123456",
                                 "0.000000000000001",
                                 "99999999999999.9",
                                 "4503599627370497",
                                 "0.1",
                                 "-9007199254740993"};
  std::mt19937_64 rng(11);
  for (int i = 0; i < 20000; ++i) {
    std::string digits = std::to_string(rng() % 1000000000000000ull);
    size_t point = rng() % (digits.size() + 1);
    std::string t =
        (rng() % 3 == 0 ? "-" : "") + digits.substr(0, point) + "." + digits.substr(point);
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    std::string rec = " " + std::string(20 - std::min<size_t>(t.size(), 20), ' ') + t.substr(0, 20);
    std::string clean;
    for (char c : t.substr(0, 20))
      if (c != ' ') clean += c == ',' ? '.' : c;
    double want = clean.empty() ? 0 : std::strtod(clean.c_str(), nullptr);
    if (!std::isfinite(want)) want = 0;
    double got = e.Eval(reinterpret_cast<const uint8_t*>(rec.data()), 1).n;
    ASSERT_EQ(std::memcmp(&got, &want, 8), 0) << "\"" << t << "\": " << got << " vs " << want;
  }
}

TEST(XIndexKeys, EncodingsOfTheFormats) {
  EXPECT_EQ(Hex(CdxDouble(1.0)), "BFF0000000000000");
  EXPECT_EQ(Hex(CdxDouble(-1.0)), "400FFFFFFFFFFFFF");
  EXPECT_EQ(Hex(CdxDouble(0.0)), "8000000000000000");
  EXPECT_EQ(Hex(CdxDouble(-0.0)), "8000000000000000");
  EXPECT_EQ(Hex(CdxDouble(2451545)), "C142B42C80000000");
  EXPECT_EQ(Hex(MdxBcd(123.45)), "371512345000000000000000");
  EXPECT_EQ(Hex(MdxBcd(-123.45)), "379512345000000000000000");
  EXPECT_EQ(Hex(MdxBcd(100)), "370D10000000000000000000");
  EXPECT_EQ(Hex(MdxBcd(0.5)), "340550000000000000000000");
  EXPECT_EQ(Hex(MdxBcd(0)), "340100000000000000000000");
  EXPECT_EQ(Hex(MdxBcd(1)), "350510000000000000000000");       // as in ORDERS.MDX
  EXPECT_EQ(Hex(MdxBcd(-498.7)), "379149870000000000000000");  // as in ORDERS.MDX
  for (double v : {0.0, 1.0, -1.0, 123.45, -0.05, 1e15, 98765.4321, -3e-7})
    EXPECT_DOUBLE_EQ(MdxBcdValue(MdxBcd(v)), v);
  EXPECT_EQ(NtxNumber(42, 5, 0), "00042");
  EXPECT_EQ(NtxNumber(-5, 5, 0), ",,,,'");
  EXPECT_EQ(NtxNumber(-12.5, 6, 1), ",,+*.'");
}

// The MDX number encoding against the definition, written out with printf:
// the value's text with 15 - (integer digits) decimals, its significant
// digits in BCD and the position of the point.
std::string ReferenceBcd(double v) {
  double a = std::fabs(v);
  int int_digits = a >= 1 ? static_cast<int>(std::floor(std::log10(a))) + 1 : 0;
  char text[512];
  std::snprintf(text, sizeof text, "%.*f", std::max(0, 15 - int_digits), a);
  std::string t = text, ip = t.substr(0, t.find('.')),
              fp = t.find('.') == std::string::npos ? "" : t.substr(t.find('.') + 1);
  while (!fp.empty() && fp.back() == '0') fp.pop_back();
  ip.erase(0, std::min(ip.find_first_not_of('0'), ip.size()));
  int exponent = static_cast<int>(ip.size());
  std::string digits = ip + fp;
  bool neg = v < 0;
  if (ip.empty()) {
    size_t lead = std::min(fp.find_first_not_of('0'), fp.size());
    exponent = lead == fp.size() ? 0 : -static_cast<int>(lead);
    digits = fp.substr(lead);
    if (digits.empty()) neg = false;
  }
  digits.resize(std::min<size_t>(digits.size(), 20));
  std::string out(12, '\0');
  out[0] = static_cast<char>(0x34 + exponent);
  out[1] = static_cast<char>((neg ? 0x80 : 0) | (static_cast<int>(digits.size()) << 2) | 1);
  for (size_t i = 0; i < digits.size(); ++i)
    out[2 + i / 2] = static_cast<char>(out[2 + i / 2] | ((digits[i] - '0') << (i % 2 ? 0 : 4)));
  return out;
}

TEST(XIndexKeys, MdxNumbersFollowTheirDefinition) {
  std::vector<double> values{0.0,   -0.0,   0.1 + 0.2, 1e15,  1e16,     123456789012345678.0,
                             1e20,  1e300,  5e-324,    1e-7,  0.5e-15,  999999999999999.9,
                             9.995, -7.125, 2.0 / 3,   1e-15, 12345.675};
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    values.push_back(static_cast<double>(rng() % 10000000) / 100.0);  // money
    values.push_back(-static_cast<double>(rng() % 100000) / 1000.0);
    uint64_t bits = rng();  // any finite double
    double d;
    std::memcpy(&d, &bits, 8);
    if (std::isfinite(d)) values.push_back(d);
    values.push_back(std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(rng() % 80)));
  }
  for (double v : values) ASSERT_EQ(Hex(MdxBcd(v)), Hex(ReferenceBcd(v))) << v;
}

// Sort keys order as the values do, for every format and direction.
TEST(XIndexKeys, SortKeysOrderLikeTheValues) {
  const std::vector<double> nums = {-1e9, -12.5, -1, -0.25, 0, 0.25, 1, 12.5, 99999};
  for (auto kind : {IndexFile::kNdx, IndexFile::kMdx, IndexFile::kCdx, IndexFile::kNtx}) {
    for (bool desc : {false, true}) {
      KeySpec key_def;
      key_def.kind = kind;
      key_def.type = 'N';
      key_def.length = kind == IndexFile::kMdx ? 12 : (kind == IndexFile::kNtx ? 12 : 8);
      key_def.decimals = kind == IndexFile::kNtx ? 2 : 0;
      key_def.descending = desc;
      std::string prev;
      for (size_t i = 0; i < nums.size(); ++i) {
        XValue v;
        v.type = XType::kNum;
        v.n = nums[i];
        std::string k = SortKey(key_def, v);
        EXPECT_EQ(SortFromStored(key_def, StoredKey(key_def, k)), k) << nums[i];
        if (i > 0) {
          EXPECT_EQ(desc ? k < prev : k > prev, true) << kind << " " << nums[i];
        }
        prev = k;
      }
    }
  }
  KeySpec date;
  date.kind = IndexFile::kNdx;
  date.type = 'D';
  date.length = 8;
  XValue d;
  d.type = XType::kDate;
  d.jdn = 2451545;
  std::string stored = StoredKey(date, SortKey(date, d));
  EXPECT_EQ(Hex(stored), "000000802CB44241");  // the Julian day as a little-endian double
}

}  // namespace

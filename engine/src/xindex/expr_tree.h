// The parsed form of an xBase expression, shared by the parser that builds
// it and the evaluator that walks it: the node, the hash that names its
// operators and functions, the values literals and results are made of,
// and the one error every compile step reports.
//
// Contract:
//  - An ExprNode is typed when the parser has built it: `type` is the type
//    Eval gives for it, and its arguments have the types the operator or
//    function needs.  `code` is Fnv(op) once Expression::Compile is done.
//  - Fail throws Error(kUnsupported) naming the expression and the reason.
//  - Num, Chr, Logic and DateV make a value of one type; WholeNumber turns a
//    number into a whole one for positions, days and codes, never undefined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/error.h"
#include "xindex/expr.h"

namespace engine::xindex {

struct ExprNode {
  enum Kind { kLiteral, kField, kUnary, kBinary, kCall } kind = kLiteral;
  XType type = XType::kChar;
  XValue literal;
  int field = -1;
  std::string op;     // operator or function name
  uint32_t code = 0;  // Hash(op), so evaluation compares numbers, not text
  std::vector<std::unique_ptr<ExprNode>> args;
};

namespace expr_internal {

[[noreturn]] inline void Fail(const std::string& expr, const std::string& why) {
  throw Error(ErrorKind::kUnsupported,
              "Cannot evaluate the index expression \"" + expr + "\": " + why);
}

// FNV-1a of an operator or function name.
constexpr uint32_t Fnv(const char* s, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(s[i])) * 16777619u;
  return h;
}
consteval uint32_t operator""_h(const char* s, size_t n) { return Fnv(s, n); }

inline XValue Num(double n) {
  XValue v;
  v.type = XType::kNum;
  v.n = n;
  return v;
}
inline XValue Chr(std::string s) {
  XValue v;
  v.type = XType::kChar;
  v.s = std::move(s);
  return v;
}
inline XValue Logic(bool b) {
  XValue v;
  v.type = XType::kLogical;
  v.b = b;
  return v;
}
inline XValue DateV(int64_t jdn) {
  XValue v;
  v.type = XType::kDate;
  v.jdn = jdn;
  return v;
}

// "character", "numeric", "date", "logical": for messages.
inline std::string TypeName(XType t) {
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

// A number as a whole number for positions, days and codes: NaN is 0 and
// the value is kept within +-1e15, so converting it is always defined.
inline int64_t WholeNumber(double n) {
  if (!(n == n)) return 0;
  if (n > 1e15) return static_cast<int64_t>(1e15);
  if (n < -1e15) return static_cast<int64_t>(-1e15);
  return static_cast<int64_t>(n);
}

}  // namespace expr_internal

}  // namespace engine::xindex

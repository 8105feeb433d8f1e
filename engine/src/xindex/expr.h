// The xBase expression language of index keys and FOR conditions.
//
// Contract:
//  - Expression::Compile parses the text an index file stores (field names,
//    optionally qualified as ALIAS->FIELD, literals, + - * / arithmetic,
//    comparisons, .AND. .OR. .NOT., and the functions key expressions use)
//    against the table's fields.  Anything it cannot evaluate faithfully is
//    an Error (kUnsupported) whose text names the expression and the
//    reason; callers add the index file's name.
//  - Eval computes the value for one record (bytes incl. the delete flag).
//    It never throws for odd record bytes: an unreadable number counts as 0,
//    an unreadable date as the empty date, as the formats' own tools do.
//  - Character values are raw bytes of the table's code page; UPPER and
//    LOWER fold ASCII letters only.
//  - Numbers follow Clipper's and Harbour's rules (xindex/expr_number.h):
//    STR() and every other number-to-text step give Harbour's text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/calendar.h"
#include "xindex/xindex.h"

namespace engine::xindex {

enum class XType { kChar, kNum, kDate, kLogical };

struct XValue {
  XType type = XType::kChar;
  std::string s;  // kChar
  double n = 0;   // kNum
  // kNum, as Clipper and Harbour hold numbers (xindex/expr_number.h): an
  // integer or a double, the width STR() gives it by default (a field's
  // declared width; -1: the width its value gives) and its decimals.
  bool integer = false;
  int64_t whole = 0;  // an integer's exact value (n holds it too, as a double)
  int width = -1;
  int decimals = 0;
  int64_t jdn = 0;       // kDate: Julian day number, 0 = empty date
  bool b = false;        // kLogical
  bool is_null = false;  // a NULL field value (FoxPro nullable fields)
};

// Which product's rules STR() without a width follows.
enum class Dialect { kDbase, kFoxPro, kClipper };

struct ExprNode;

struct ExprContext {
  const std::vector<XField>* fields = nullptr;
  Dialect dialect = Dialect::kDbase;
  bool foxpro_table = false;  // B is a double (FoxPro), not a binary memo (dBASE)
  std::string alias;          // the table's alias (base name); ALIAS->FIELD must name it
};

class Expression {
 public:
  static Expression Compile(const std::string& text, const ExprContext& ctx);
  XType type() const;
  Expression();
  ~Expression();
  Expression(Expression&&) noexcept;
  Expression& operator=(Expression&&) noexcept;

  XValue Eval(const uint8_t* record, int64_t recno) const;
  const std::string& text() const { return text_; }
  // The field when the whole expression is one field name, else -1.
  int single_field() const { return single_field_; }
  // Indexes of the fields the expression reads.
  const std::vector<int>& fields_used() const { return fields_used_; }

 private:
  std::string text_;
  std::unique_ptr<ExprNode> root_;
  int single_field_ = -1;
  std::vector<int> fields_used_;
  Dialect dialect_ = Dialect::kDbase;
  bool foxpro_ = false;
  const std::vector<XField>* fields_ = nullptr;
  int nullflags_ = -1;
};

// Julian day numbers (the count dBASE stores: 2000-01-01 is 2451545).
using core::FromJulianDay;
using core::JulianDay;

// A number (a double) in exactly `width` characters with `decimals`
// decimals, as Harbour's STR() prints it: right aligned, rounded,
// asterisks when it does not fit (xindex/expr_number.h).
std::string FormatStr(double n, int width, int decimals);

}  // namespace engine::xindex

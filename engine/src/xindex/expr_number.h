// Numbers of the expression language as Clipper and Harbour hold and print
// them: every number is an integer or a double, and carries the width and
// decimals STR() gives it by default (a field's own, or what the arithmetic
// that made it gives).
//
// Contract:
//  - IntNum and DblNum make the numbers arithmetic and functions give: an
//    integer is 10 wide (20 beyond -999,999,999 or 9,999,999,999); a double
//    has 10 places for its whole part (20 beyond -999,999,999 or
//    9,999,999,999) and its decimals after a point.
//  - + - * of two integers are exact (IntSum, IntProduct) while they fit
//    64 bits; beyond, they are doubles, as in Harbour.
//  - NumberText prints a number in exactly `size` characters with
//    `decimals` decimals, as Harbour prints it: right-aligned, a '-' before
//    the first digit, rounded half away from zero on the digits its double
//    gives (16 significant digits at most, the rest zeros), and `size`
//    asterisks when the number does not fit (or is not finite).
//  - StrText is STR(n[, width[, decimals]]).  Without a width, Clipper's
//    dialect takes the number's own width and decimals, the others 10 and
//    none.  With a width below 1, 10; with decimals, the width includes
//    them and the point (a width below decimals + 2 is asterisks, as in
//    Harbour), and a width of 1 takes none.
#pragma once

#include <string>

#include "xindex/expr.h"

namespace engine::xindex::expr_internal {

XValue IntNum(int64_t v);
XValue IntNum(double v);  // a whole number held as a double
XValue DblNum(double v, int decimals);
XValue IntSum(const XValue& a, const XValue& b, bool subtract);
XValue IntProduct(const XValue& a, const XValue& b);
// The width STR() gives the number without one.
int DefaultWidth(const XValue& v);
std::string NumberText(const XValue& v, int size, int decimals);
// `width` and `decimals` null when not given.
std::string StrText(const XValue& v, const XValue* width, const XValue* decimals, Dialect d);
// VAL(text) as Harbour reads it: blanks, a sign, digits with one point,
// up to the first other character; its width and decimals follow the text
// (the text's length for a whole number of at most 10 places).
XValue ValOf(const std::string& text);

}  // namespace engine::xindex::expr_internal

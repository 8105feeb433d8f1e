// TRANSFORM(value, picture) of the expression language, as Clipper and
// Harbour format a value by a picture.
//
// Contract (Transform):
//  - A picture may begin with functions: "@" and letters up to a blank:
//    ! (upper case), R (template characters that are no placeholders are
//    inserted, not laid over the value), Z (blanks for zero), B (left
//    aligned), L or 0 (zeros before a number), ( and ) (negative numbers
//    in parentheses), C and X (CR after positive, DB after negative
//    numbers), S<n> (the first n characters).  The rest is the template.
//  - Text: each placeholder (9 # A N X L, ! upper case, Y as Y/N) takes the
//    next character; other template characters stand as they are (over a
//    character of the value, or with @R inserted); without a template the
//    value itself (@! upper case).
//  - Numbers: 9 # $ * take digits of the number printed as STR() prints it
//    at the template's width and decimals ($ and * stand for leading
//    blanks), "." the point, "," a separator between digits; other
//    characters stand as they are.  Without a template the number as STR()
//    prints it by default.
//  - Logical values: Y gives Y/N, L and # give T/F; without a template T/F.
//  - Letters fold as UPPER() folds them (ASCII).  Dates, and the picture
//    functions D and E, depend on the application's date setting and are
//    refused when the expression is compiled (TransformRefusal).
#pragma once

#include <string>

#include "xindex/expr.h"

namespace engine::xindex::expr_internal {

std::string Transform(const XValue& value, const std::string& picture);
// Why TRANSFORM() of a value of type `t` by `picture` (when it is known
// at compile time, else null) cannot be reproduced; empty when it can.
std::string TransformRefusal(XType t, const std::string* picture);

}  // namespace engine::xindex::expr_internal

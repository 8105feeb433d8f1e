// The names an index expression uses, read from its tokens alone: for
// deciding whose an index file is when the engine cannot evaluate all of
// its expressions (a function of the application's own, say).
//
// Contract:
//  - NamesIn lists the functions the text calls (a name followed by "("),
//    the fields it names (every other name; of "ALIAS->FIELD" the field),
//    and the aliases it qualifies fields with, each upper-cased, in the
//    order they stand.  Text that cannot be cut into tokens is an Error
//    (kUnsupported) naming it.
//  - EvaluableFunction says whether Expression::Compile evaluates calls of
//    a function (also when cut to four letters); false for the functions
//    it knows but refuses (a key that depends on the day it is built).
#pragma once

#include <string>
#include <vector>

namespace engine::xindex {

struct ExpressionNames {
  std::vector<std::string> functions;
  std::vector<std::string> fields;
  std::vector<std::string> aliases;
};

ExpressionNames NamesIn(const std::string& text);
bool EvaluableFunction(const std::string& name);

}  // namespace engine::xindex

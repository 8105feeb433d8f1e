// The functions of the xBase expression language: which there are, what
// each takes and gives (the parser types every call by it), and what each
// gives for its arguments (the evaluator calls it).  They give what
// Clipper's and Harbour's functions give for every argument type they
// accept; the differences of dBASE and FoxPro are STR()'s default width
// and, outside Clipper's dialect, TRIM()'s and EMPTY()'s NULs (trailing NUL
// bytes count as blanks, as those products' writers pad with them).
//
// Contract:
//  - FunctionOf finds a function by its name, also cut to four letters or
//    more; RefusedFunction names the ones known and refused (DATE(),
//    TIME(): a key that depends on the day it is built).
//  - TypeCall sets the call's type from its arguments' types, or Fails
//    naming the expression (`text`): a wrong argument type, a TRANSFORM()
//    picture that is not written out or uses a function not reproduced.
//  - CallFunction never throws; odd arguments give what the programs give
//    (an empty string, 0).
#pragma once

#include <string>

#include "xindex/expr_eval.h"
#include "xindex/expr_tree.h"

namespace engine::xindex::expr_internal {

// A function of the language: its name and how many arguments it takes.
struct FnSig {
  const char* name;
  int min_args, max_args;
};

const FnSig* FunctionOf(const std::string& name);
bool RefusedFunction(const std::string& name);

void TypeCall(ExprNode& n, const std::string& text);
XValue CallFunction(const ExprNode& n, const EvalEnv& env);

}  // namespace engine::xindex::expr_internal

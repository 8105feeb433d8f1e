// The evaluator of the xBase expression language: it walks the typed
// tree the parser built over one record's bytes.
//
// Contract:
//  - Eval gives the node's value for the record env.rec (the bytes incl. the
//    delete flag, laid out as env.fields say) with record number env.recno.
//    It never throws: an unreadable number is 0, an unreadable date the
//    empty date, a division by zero 0.
//  - env.nullflags_field is the FoxPro null-flags field, or -1; a field
//    whose bit is set there gives a value with is_null set.
//  - STR() without a width takes a field's own width under kClipper only.
//  - Under kDbase the trailing NULs of a character field read as blanks,
//    as dBASE's programs read the NULs some writers pad fields with.
#pragma once

#include <cstdint>
#include <vector>

#include "xindex/expr_tree.h"

namespace engine::xindex::expr_internal {

struct EvalEnv {
  const std::vector<XField>* fields;
  const uint8_t* rec;
  int64_t recno;
  Dialect dialect;
  bool foxpro;
  int nullflags_field;
};

XValue Eval(const ExprNode& n, const EvalEnv& env);

}  // namespace engine::xindex::expr_internal

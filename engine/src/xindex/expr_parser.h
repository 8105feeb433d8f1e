// The parser of the xBase expression language: recursive descent over the
// tokens, typing every node while it builds the tree.
//
// Operator precedence, lowest first: .OR.; .AND.; .NOT.; comparisons
// (= == <> # != < > <= >= $); + -; * / %; ^ **; unary + -.
//
// Contract:
//  - ParseTokens builds the tree of the whole token list (it ends with a
//    kEnd token) against ctx.fields, which must be set.  Every node is
//    typed; a type that does not fit, an unknown field or function, a
//    wrong argument count, a field of the other table (ALIAS->FIELD with
//    another alias), nesting deeper than 200 or anything left over is a
//    Fail naming the expression.  Functions may be cut to four letters.
//  - `used` lists the fields the expression reads, in the order it names
//    them (a field named twice stands twice).  `code` of the nodes is left
//    for the caller to set.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "xindex/expr.h"
#include "xindex/expr_functions.h"
#include "xindex/expr_lexer.h"
#include "xindex/expr_tree.h"

namespace engine::xindex::expr_internal {

struct ParsedExpression {
  std::unique_ptr<ExprNode> root;
  std::vector<int> used;
};

ParsedExpression ParseTokens(const std::string& text, const ExprContext& ctx,
                             std::vector<Token> toks);

}  // namespace engine::xindex::expr_internal

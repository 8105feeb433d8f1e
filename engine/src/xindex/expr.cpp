// The xBase expression language of index keys and FOR conditions: the
// compiled expression, made of the tokenizer (expr_lexer), the parser that
// types every node while it builds the tree (expr_parser) and the tree
// evaluator (expr_eval, with the date functions in expr_dates); and STR()'s
// number format.  See expr.h for the contract.
#include "xindex/expr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>

#include "xindex/expr_eval.h"
#include "xindex/expr_lexer.h"
#include "xindex/expr_number.h"
#include "xindex/expr_parser.h"
#include "xindex/expr_tree.h"

namespace engine::xindex {

using expr_internal::Fail;
using expr_internal::Fnv;
using expr_internal::Token;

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
    toks = expr_internal::Tokenize(text);
  } catch (const std::runtime_error& ex) {
    Fail(text, ex.what());
  }
  if (toks.size() == 1) Fail(text, "it is empty");
  expr_internal::ParsedExpression p = expr_internal::ParseTokens(text, c, std::move(toks));
  e.root_ = std::move(p.root);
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
  expr_internal::EvalEnv env{fields_, record, recno, dialect_, foxpro_, nullflags_};
  return expr_internal::Eval(*root_, env);
}

std::string FormatStr(double n, int width, int decimals) {
  return expr_internal::NumberText(expr_internal::DblNum(n, decimals), width, decimals);
}

}  // namespace engine::xindex

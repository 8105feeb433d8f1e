// The parser of the xBase expression language.  See expr_parser.h.
#include "xindex/expr_parser.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <utility>

#include "core/names.h"
#include "xindex/expr_number.h"

namespace engine::xindex::expr_internal {

namespace {

class Parser {
 public:
  Parser(const std::string& text, const ExprContext& ctx, std::vector<Token> toks)
      : text_(text), ctx_(ctx), toks_(std::move(toks)) {}

  std::unique_ptr<ExprNode> ParseAll() {
    auto n = Or();
    if (Peek().kind != Tok::kEnd) Fail(text_, "unexpected \"" + Describe(Peek()) + "\"");
    return n;
  }

  std::vector<int> used;

 private:
  const Token& Peek() const { return toks_[pos_]; }
  Token Take() { return toks_[pos_ < toks_.size() - 1 ? pos_++ : pos_]; }
  bool IsOp(const char* op) const { return Peek().kind == Tok::kOp && Peek().text == op; }

  static std::string Describe(const Token& t) {
    switch (t.kind) {
      case Tok::kEnd:
        return "end of expression";
      case Tok::kLParen:
        return "(";
      case Tok::kRParen:
        return ")";
      case Tok::kComma:
        return ",";
      case Tok::kArrow:
        return "->";
      default:
        return t.text;
    }
  }

  void Expect(XType want, const ExprNode& n, const std::string& where) {
    if (n.type != want)
      Fail(text_, where + " needs a " + TypeName(want) + " value, not " + TypeName(n.type));
  }

  std::unique_ptr<ExprNode> Binary(std::string op, std::unique_ptr<ExprNode> l,
                                   std::unique_ptr<ExprNode> r, XType type) {
    auto n = std::make_unique<ExprNode>();
    n->kind = ExprNode::kBinary;
    n->op = std::move(op);
    n->type = type;
    n->args.push_back(std::move(l));
    n->args.push_back(std::move(r));
    return n;
  }

  std::unique_ptr<ExprNode> Or() {
    auto l = And();
    while (IsOp(".OR.")) {
      Take();
      auto r = And();
      Expect(XType::kLogical, *l, ".OR.");
      Expect(XType::kLogical, *r, ".OR.");
      l = Binary(".OR.", std::move(l), std::move(r), XType::kLogical);
    }
    return l;
  }
  std::unique_ptr<ExprNode> And() {
    auto l = Not();
    while (IsOp(".AND.")) {
      Take();
      auto r = Not();
      Expect(XType::kLogical, *l, ".AND.");
      Expect(XType::kLogical, *r, ".AND.");
      l = Binary(".AND.", std::move(l), std::move(r), XType::kLogical);
    }
    return l;
  }
  std::unique_ptr<ExprNode> Not() {
    if (IsOp(".NOT.")) {
      Take();
      if (++depth_ > 200) Fail(text_, "nested too deeply");
      auto a = Not();
      --depth_;
      Expect(XType::kLogical, *a, ".NOT.");
      auto n = std::make_unique<ExprNode>();
      n->kind = ExprNode::kUnary;
      n->op = ".NOT.";
      n->type = XType::kLogical;
      n->args.push_back(std::move(a));
      return n;
    }
    return Comparison();
  }
  std::unique_ptr<ExprNode> Comparison() {
    auto l = Additive();
    static const char* kOps[] = {"=", "==", "<>", "<", ">", "<=", ">=", "$"};
    for (const char* op : kOps) {
      if (IsOp(op)) {
        Take();
        auto r = Additive();
        if (l->type != r->type)
          Fail(text_, std::string("\"") + op + "\" compares a " + TypeName(l->type) + " with a " +
                          TypeName(r->type) + " value");
        if (std::string(op) == "$") Expect(XType::kChar, *l, "\"$\"");
        return Binary(op, std::move(l), std::move(r), XType::kLogical);
      }
    }
    return l;
  }
  std::unique_ptr<ExprNode> Additive() {
    auto l = Multiplicative();
    while (IsOp("+") || IsOp("-")) {
      std::string op = Take().text;
      auto r = Multiplicative();
      XType t;
      // text +/- text: text; number +/- number and date - date: a number;
      // date +/- number and number + date: a date.
      if (l->type == XType::kChar && r->type == XType::kChar)
        t = XType::kChar;
      else if ((l->type == XType::kNum && r->type == XType::kNum) ||
               (l->type == XType::kDate && r->type == XType::kDate && op == "-"))
        t = XType::kNum;
      else if ((l->type == XType::kDate && r->type == XType::kNum) ||
               (l->type == XType::kNum && r->type == XType::kDate && op == "+"))
        t = XType::kDate;
      else
        Fail(text_, "\"" + op + "\" cannot combine a " + TypeName(l->type) + " with a " +
                        TypeName(r->type) + " value");
      l = Binary(op, std::move(l), std::move(r), t);
    }
    return l;
  }
  std::unique_ptr<ExprNode> Multiplicative() {
    auto l = Power();
    while (IsOp("*") || IsOp("/") || IsOp("%")) {
      std::string op = Take().text;
      auto r = Power();
      Expect(XType::kNum, *l, "\"" + op + "\"");
      Expect(XType::kNum, *r, "\"" + op + "\"");
      l = Binary(op, std::move(l), std::move(r), XType::kNum);
    }
    return l;
  }
  std::unique_ptr<ExprNode> Power() {
    auto l = Unary();
    while (IsOp("^")) {
      Take();
      auto r = Unary();
      Expect(XType::kNum, *l, "\"^\"");
      Expect(XType::kNum, *r, "\"^\"");
      l = Binary("^", std::move(l), std::move(r), XType::kNum);
    }
    return l;
  }
  std::unique_ptr<ExprNode> Unary() {
    if (IsOp("-") || IsOp("+")) {
      std::string op = Take().text;
      if (++depth_ > 200) Fail(text_, "nested too deeply");
      auto a = Unary();
      --depth_;
      Expect(XType::kNum, *a, "unary \"" + op + "\"");
      auto n = std::make_unique<ExprNode>();
      n->kind = ExprNode::kUnary;
      n->op = op;
      n->type = XType::kNum;
      n->args.push_back(std::move(a));
      return n;
    }
    return Primary();
  }

  std::unique_ptr<ExprNode> FieldNode(const std::string& name) {
    const auto& fields = *ctx_.fields;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (!core::EqualsIgnoreCase(fields[i].name, name)) continue;
      const XField& f = fields[i];
      auto n = std::make_unique<ExprNode>();
      n->kind = ExprNode::kField;
      n->field = static_cast<int>(i);
      switch (f.type) {
        case 'C':
          n->type = XType::kChar;
          break;
        case 'N':
        case 'F':
        case 'I':
        case '+':
        case 'Y':
        case 'O':
          n->type = XType::kNum;
          break;
        case 'B':
          if (!ctx_.foxpro_table) Fail(text_, "the binary field " + name + " has no key value");
          n->type = XType::kNum;
          break;
        case 'D':
          n->type = XType::kDate;
          break;
        case 'L':
          n->type = XType::kLogical;
          break;
        default:
          Fail(text_, "the field " + name + " of type " + std::string(1, f.type) +
                          " cannot be used in an index key");
      }
      if (f.offset < 1 || f.length < 0)
        Fail(text_, "the field " + name + " has no place in the record");
      used.push_back(static_cast<int>(i));
      return n;
    }
    Fail(text_, "the table has no field " + name);
  }

  std::unique_ptr<ExprNode> Call(const std::string& name) {
    const FnSig* sig = FunctionOf(name);
    if (!sig) Fail(text_, "the function " + name + "() is not supported");
    const std::string fname = sig->name;
    if (RefusedFunction(fname))
      Fail(text_, "its value depends on the day it is built (" + fname +
                      "()), so no rebuild can reproduce the keys");
    Take();  // '('
    auto n = std::make_unique<ExprNode>();
    n->kind = ExprNode::kCall;
    n->op = fname;
    if (Peek().kind != Tok::kRParen) {
      for (;;) {
        if (++depth_ > 200) Fail(text_, "nested too deeply");
        n->args.push_back(Or());
        --depth_;
        if (Peek().kind == Tok::kComma) {
          Take();
          continue;
        }
        break;
      }
    }
    if (Peek().kind != Tok::kRParen) Fail(text_, "missing \")\" after " + name + "(");
    Take();
    int count = static_cast<int>(n->args.size());
    if (count < sig->min_args || count > sig->max_args)
      Fail(text_, sig->max_args != sig->min_args
                      ? fmt::format("{}() takes {} to {} arguments, not {}", name, sig->min_args,
                                    sig->max_args, count)
                      : fmt::format("{}() takes {} arguments, not {}", name, sig->min_args, count));
    TypeCall(*n, text_);
    return n;
  }

  std::unique_ptr<ExprNode> Primary() {
    Token t = Peek();
    auto lit = [&](XValue v) {
      auto n = std::make_unique<ExprNode>();
      n->kind = ExprNode::kLiteral;
      n->type = v.type;
      n->literal = std::move(v);
      return n;
    };
    switch (t.kind) {
      case Tok::kNumber: {
        Take();
        // A number written without a point is an integer; with one, a
        // double with the decimals written.
        const bool whole = t.text.find('.') == std::string::npos && t.text.size() < 19;
        return lit(whole ? IntNum(static_cast<int64_t>(std::strtoll(t.text.c_str(), nullptr, 10)))
                         : DblNum(t.number, t.decimals));
      }
      case Tok::kString:
        Take();
        return lit(Chr(t.text));
      case Tok::kLParen: {
        Take();
        if (++depth_ > 200) Fail(text_, "nested too deeply");
        auto n = Or();
        --depth_;
        if (Peek().kind != Tok::kRParen) Fail(text_, "missing \")\"");
        Take();
        return n;
      }
      case Tok::kOp:
        if (t.text == ".T." || t.text == ".Y." || t.text == ".F." || t.text == ".N.") {
          Take();
          return lit(Logic(t.text == ".T." || t.text == ".Y."));
        }
        break;
      case Tok::kIdent: {
        Take();
        if (Peek().kind == Tok::kLParen) return Call(t.text);
        if (Peek().kind == Tok::kArrow) {
          Take();
          if (!ctx_.alias.empty() && !core::EqualsIgnoreCase(ctx_.alias, t.text))
            Fail(text_, "it reads the other table " + t.text);
          if (Peek().kind != Tok::kIdent) Fail(text_, "a field name must follow \"->\"");
          return FieldNode(Take().text);
        }
        return FieldNode(t.text);
      }
      default:
        break;
    }
    Fail(text_, "unexpected \"" + Describe(t) + "\"");
  }

  const std::string& text_;
  const ExprContext& ctx_;
  std::vector<Token> toks_;
  size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace

ParsedExpression ParseTokens(const std::string& text, const ExprContext& ctx,
                             std::vector<Token> toks) {
  Parser p(text, ctx, std::move(toks));
  ParsedExpression parsed;
  parsed.root = p.ParseAll();
  parsed.used = p.used;
  return parsed;
}

}  // namespace engine::xindex::expr_internal

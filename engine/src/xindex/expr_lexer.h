// The tokenizer of the xBase expression language.
//
// Contract:
//  - Tokenize cuts an expression's text into tokens, ending with one of
//    kind kEnd.  Names and the dotted words (.AND. .OR. .NOT. .T. .F. .Y.
//    .N.) come upper-cased; "**" comes as "^", "#" and "!=" as "<>", "!" as
//    ".NOT."; a string's text is what stands between its delimiters ("",
//    '' or []).
//  - An unterminated string or a character that starts no token throws
//    std::runtime_error with the reason; the caller names the expression.
#pragma once

#include <string>
#include <vector>

namespace engine::xindex::expr_internal {

enum class Tok { kEnd, kIdent, kNumber, kString, kOp, kLParen, kRParen, kComma, kArrow };

struct Token {
  Tok kind = Tok::kEnd;
  std::string text;  // identifier upper-cased, operator, string contents
  double number = 0;
  int decimals = 0;
};

std::vector<Token> Tokenize(const std::string& src);

}  // namespace engine::xindex::expr_internal

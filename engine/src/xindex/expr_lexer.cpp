// The tokenizer of the xBase expression language: numbers, strings,
// names, the dotted words and the operators.  See expr_lexer.h.
#include "xindex/expr_lexer.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "core/names.h"

namespace engine::xindex::expr_internal {

namespace {

class Lexer {
 public:
  Lexer(const std::string& src) : src_(src) {}

  std::vector<Token> Run() {
    std::vector<Token> out;
    for (;;) {
      Token t = Next();
      out.push_back(t);
      if (t.kind == Tok::kEnd) return out;
    }
  }

 private:
  Token Next() {
    SkipSpace();
    Token t;
    if (pos_ >= src_.size()) return t;
    char c = src_[pos_];
    if (c == '.' && DottedWord(&t)) return t;
    if (std::isdigit(static_cast<unsigned char>(c)) ||
        (c == '.' && pos_ + 1 < src_.size() &&
         std::isdigit(static_cast<unsigned char>(src_[pos_ + 1]))))
      return Number();
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') return Name();
    if (c == '"' || c == '\'' || c == '[') return String(c);
    ++pos_;
    if (Punctuation(c, &t)) return t;
    return Operator(c);
  }

  void SkipSpace() {
    while (pos_ < src_.size() && std::isspace(static_cast<unsigned char>(src_[pos_]))) ++pos_;
  }

  bool StartsWith(const char* w) const {
    size_t n = std::strlen(w);
    return src_.size() - pos_ >= n && core::EqualsIgnoreCase(src_.substr(pos_, n), w);
  }

  // .AND. .OR. .NOT. .T. .F. .Y. .N.; false for anything else after a
  // point (a number such as .5).
  bool DottedWord(Token* t) {
    static const char* kWords[] = {".AND.", ".OR.", ".NOT.", ".T.", ".F.", ".Y.", ".N."};
    for (const char* w : kWords) {
      if (StartsWith(w)) {
        pos_ += std::strlen(w);
        t->kind = Tok::kOp;
        t->text = core::UpperAscii(w);
        return true;
      }
    }
    return false;
  }

  // Digits with at most one point; "1.AND." is the number 1 and .AND.
  Token Number() {
    Token t;
    size_t start = pos_;
    while (pos_ < src_.size() && std::isdigit(static_cast<unsigned char>(src_[pos_]))) ++pos_;
    int decimals = 0;
    if (pos_ < src_.size() && src_[pos_] == '.' &&
        !(StartsWith(".AND.") || StartsWith(".OR.") || StartsWith(".NOT."))) {
      ++pos_;
      while (pos_ < src_.size() && std::isdigit(static_cast<unsigned char>(src_[pos_]))) {
        ++pos_;
        ++decimals;
      }
    }
    t.kind = Tok::kNumber;
    t.text = src_.substr(start, pos_ - start);
    t.number = std::strtod(t.text.c_str(), nullptr);
    t.decimals = decimals;
    return t;
  }

  // A field, function or alias name, upper-cased.
  Token Name() {
    Token t;
    size_t start = pos_;
    while (pos_ < src_.size() &&
           (std::isalnum(static_cast<unsigned char>(src_[pos_])) || src_[pos_] == '_'))
      ++pos_;
    t.kind = Tok::kIdent;
    t.text = core::UpperAscii(src_.substr(start, pos_ - start));
    return t;
  }

  // "...", '...' or [...]: the text between the delimiters, as it stands.
  Token String(char open) {
    Token t;
    char close = open == '[' ? ']' : open;
    size_t end = src_.find(close, pos_ + 1);
    if (end == std::string::npos) throw std::runtime_error("unterminated string");
    t.kind = Tok::kString;
    t.text = src_.substr(pos_ + 1, end - pos_ - 1);
    pos_ = end + 1;
    return t;
  }

  // ( ) and , (c is already consumed).
  static bool Punctuation(char c, Token* t) {
    switch (c) {
      case '(':
        t->kind = Tok::kLParen;
        return true;
      case ')':
        t->kind = Tok::kRParen;
        return true;
      case ',':
        t->kind = Tok::kComma;
        return true;
      default:
        return false;
    }
  }

  // Takes the next character when it is `next`: the second of a
  // two-character operator.
  bool Two(char next) {
    if (pos_ < src_.size() && src_[pos_] == next) {
      ++pos_;
      return true;
    }
    return false;
  }

  // An operator starting with c (already consumed), as the parser spells it.
  Token Operator(char c) {
    Token t;
    t.kind = Tok::kOp;
    switch (c) {
      case '-':
        if (Two('>')) {
          t.kind = Tok::kArrow;
          return t;
        }
        t.text = "-";
        return t;
      case '*':
        t.text = Two('*') ? "^" : "*";
        return t;
      case '=':
        t.text = Two('=') ? "==" : "=";
        return t;
      case '<':
        if (Two('>'))
          t.text = "<>";
        else if (Two('='))
          t.text = "<=";
        else
          t.text = "<";
        return t;
      case '>':
        t.text = Two('=') ? ">=" : ">";
        return t;
      case '!':
        t.text = Two('=') ? "<>" : ".NOT.";
        return t;
      case '#':
        t.text = "<>";
        return t;
      case '+':
      case '/':
      case '%':
      case '^':
      case '$':
        t.text = std::string(1, c);
        return t;
      default:
        throw std::runtime_error(std::string("unexpected character '") + c + "'");
    }
  }

  const std::string& src_;
  size_t pos_ = 0;
};

}  // namespace

std::vector<Token> Tokenize(const std::string& src) { return Lexer(src).Run(); }

}  // namespace engine::xindex::expr_internal

// Token records shared by the lexer, the parser, the syntax tree and the errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vorn {

// The numbering is part of the language's record form: keep the order.
enum class TokenType : std::uint8_t {
  LeftBrace,
  RightBrace,
  Bar,
  LeftParen,
  RightParen,
  Minus,
  Plus,
  Slash,
  Star,
  Percent,
  Caret,
  MinusEqual,
  PlusEqual,
  SlashEqual,
  StarEqual,
  PercentEqual,
  CaretEqual,
  Semicolon,
  BangEqual,
  Equal,
  EqualEqual,
  Greater,
  GreaterEqual,
  Less,
  LessEqual,
  Word,
  Ident,
  Str,
  Num,
  Comment,
  And,
  Or,
  Not,
  Xor,
  Group,
  Parallel,
  Race,
  Sequence,
  Deadline,
  False,
  True,
  Nil,
  While,
  Until,
  Break,
  If,
  Else,
  Unless,
  Yield,
  Return,
  Use,
};

inline constexpr int token_type_count = 51;

std::string_view token_type_name(TokenType ty);

// Literal payloads. `Text` is a view into the source for tokens and an owned
// string inside errors.
template <class Text>
struct IdentLiteral {
  Text name;
  bool operator==(const IdentLiteral&) const = default;
};
template <class Text>
struct StringLiteral {
  Text text;
  bool operator==(const StringLiteral&) const = default;
};
struct NilLiteral {
  bool operator==(const NilLiteral&) const = default;
};

template <class Text>
using BasicLiteral =
    std::variant<IdentLiteral<Text>, StringLiteral<Text>, double, bool, NilLiteral>;

using Literal = BasicLiteral<std::string_view>;
using OwnedLiteral = BasicLiteral<std::string>;

// What the lexer hands out: a view into the source text.
struct Token {
  TokenType ty;
  std::string_view lexeme;
  std::optional<Literal> literal;
  std::uint32_t start = 0;
  std::uint32_t length = 0;
};

// A self-contained copy of a token, kept inside errors.
struct OwnedToken {
  TokenType ty;
  std::uint32_t line;
  std::string lexeme;
  std::optional<OwnedLiteral> literal;
  bool operator==(const OwnedToken&) const = default;
};

// 1 plus the number of line feeds before `offset`.
std::uint32_t line_at(std::string_view source, std::size_t offset);

OwnedToken to_owned(const Token& token, std::string_view source);

// Line numbers for a run of offsets that mostly grow, as a parser's errors
// do: counts on from the last answer instead of from the start each time.
class LineCounter {
 public:
  explicit LineCounter(std::string_view source) : source_(source) {}
  std::uint32_t line_at(std::size_t offset);
  OwnedToken to_owned(const Token& token);

 private:
  std::string_view source_;
  std::size_t offset_ = 0;
  std::uint32_t line_ = 1;
};

// The diagnostic record form:
// OwnedToken { ty: Num, line: 1, lexeme: "-5", literal: Some(Number(-5.0)) }
std::string record_form(const OwnedToken& token);

// A double in the diagnostic form: shortest round trip, at least one
// fractional digit, exponent form at 1e16 and above or below 1e-4.
std::string diagnostic_number(double value);

}  // namespace vorn

// Token records shared by the lexer, the parser, the syntax tree and the errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vorn {

// Every kind of token, once: PUNCT(Name) for the kinds the lexer recognises by
// their characters, KEYWORD(Name, "spelling") for the reserved words. The
// enum, the kinds' names in the diagnostic dump and the keyword lookup are
// all derived from this list.
#define VORN_TOKEN_TYPES(PUNCT, KEYWORD) \
  PUNCT(LeftBrace)                       \
  PUNCT(RightBrace)                      \
  PUNCT(Bar)                             \
  PUNCT(LeftParen)                       \
  PUNCT(RightParen)                      \
  PUNCT(Minus)                           \
  PUNCT(Plus)                            \
  PUNCT(Slash)                           \
  PUNCT(Star)                            \
  PUNCT(Percent)                         \
  PUNCT(Caret)                           \
  PUNCT(MinusEqual)                      \
  PUNCT(PlusEqual)                       \
  PUNCT(SlashEqual)                      \
  PUNCT(StarEqual)                       \
  PUNCT(PercentEqual)                    \
  PUNCT(CaretEqual)                      \
  PUNCT(Semicolon)                       \
  PUNCT(BangEqual)                       \
  PUNCT(Equal)                           \
  PUNCT(EqualEqual)                      \
  PUNCT(Greater)                         \
  PUNCT(GreaterEqual)                    \
  PUNCT(Less)                            \
  PUNCT(LessEqual)                       \
  PUNCT(Word)                            \
  PUNCT(Ident)                           \
  PUNCT(Str)                             \
  PUNCT(Num)                             \
  PUNCT(Comment)                         \
  KEYWORD(And, "and")                    \
  KEYWORD(Or, "or")                      \
  KEYWORD(Not, "not")                    \
  KEYWORD(Xor, "xor")                    \
  KEYWORD(Group, "group")                \
  KEYWORD(Parallel, "parallel")          \
  KEYWORD(Race, "race")                  \
  KEYWORD(Sequence, "sequence")          \
  KEYWORD(Deadline, "deadline")          \
  KEYWORD(False, "false")                \
  KEYWORD(True, "true")                  \
  KEYWORD(Nil, "nil")                    \
  KEYWORD(While, "while")                \
  KEYWORD(Until, "until")                \
  KEYWORD(Break, "break")                \
  KEYWORD(If, "if")                      \
  KEYWORD(Else, "else")                  \
  KEYWORD(Unless, "unless")              \
  KEYWORD(Yield, "yield")                \
  KEYWORD(Return, "return")              \
  KEYWORD(Use, "use")

#define VORN_TOKEN_ENUM(name, ...) name,
enum class TokenType : std::uint8_t { VORN_TOKEN_TYPES(VORN_TOKEN_ENUM, VORN_TOKEN_ENUM) };
#undef VORN_TOKEN_ENUM

#define VORN_TOKEN_COUNT(...) +1
inline constexpr int token_type_count = 0 VORN_TOKEN_TYPES(VORN_TOKEN_COUNT, VORN_TOKEN_COUNT);
#undef VORN_TOKEN_COUNT

struct Keyword {
  std::string_view spelling;
  TokenType ty;
};

#define VORN_TOKEN_NONE(name)
#define VORN_TOKEN_KEYWORD(name, spelling) Keyword{spelling, TokenType::name},
inline constexpr Keyword keywords[] = {VORN_TOKEN_TYPES(VORN_TOKEN_NONE, VORN_TOKEN_KEYWORD)};
#undef VORN_TOKEN_NONE
#undef VORN_TOKEN_KEYWORD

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

// A token without its literal, as the syntax tree keeps operators, names and
// words: half the size, and an identifier's name is its lexeme after the "$".
struct BareToken {
  TokenType ty;
  std::string_view lexeme;
  std::uint32_t start = 0;
  std::uint32_t length = 0;
};

inline BareToken bare(const Token& token) {
  return BareToken{token.ty, token.lexeme, token.start, token.length};
}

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

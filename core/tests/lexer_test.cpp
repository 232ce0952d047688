// Tokens from source text: kinds, literals, clusters, line counting and the lexer's error.
#include "vorn/lexer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn {
namespace {

using T = TokenType;

// The result of one full scan, kept as plain strings so that a failed comparison prints readable
// text.
struct Lexed {
  std::vector<std::string> tokens;  // "Kind lexeme"
  Errors errors;
};

// Drains the lexer, then copies its errors. They are read after the loop, so an error raised by
// the very last read is included. Each test that goes through here also gets the offset and
// end-of-stream checks below.
Lexed lex(std::string_view source) {
  Lexer lexer(source);
  Lexed out;
  while (auto token = lexer.next()) {
    out.tokens.push_back(std::string(token_type_name(token->ty)) + " " +
                         std::string(token->lexeme));
    // Ties the three fields together: start and length are byte offsets that must cut the lexeme
    // out of the source. In "x-1" the number has start 1 and length 2, giving "-1".
    EXPECT_EQ(token->lexeme, source.substr(token->start, token->length));
  }
  // The end must be stable: another next() still gives nothing, and peek() gives a null pointer,
  // not the last token again.
  EXPECT_FALSE(lexer.next());
  EXPECT_EQ(lexer.peek(), nullptr);
  out.errors = lexer.errors();
  return out;
}

using Tokens = std::vector<std::string>;

struct LexCase {
  // A std::string, not a C string, so that the case built with length 3 keeps the null byte in the
  // middle of "a\0b".
  std::string source;
  Tokens tokens;
};

class LexerCases : public ::testing::TestWithParam<LexCase> {};

TEST_P(LexerCases, ProducesTokens) {
  const LexCase& c = GetParam();
  Lexed out = lex(c.source);
  EXPECT_EQ(out.tokens, c.tokens) << "source: " << c.source;
  EXPECT_TRUE(out.errors.empty());
}

// A minus directly before a digit joins the number even after an operand, so "3-5" is two numbers,
// while "--5" is Minus then -5. A combining mark fuses with the character before it: a marked
// quote neither opens nor closes a string, and a marked e ends an identifier although the
// single-code-point é does not. A comment runs to a line feed; a lone carriage return does not end
// it, which is why b vanishes from "a#c\rb\nc".
INSTANTIATE_TEST_SUITE_P(
    Lexer, LexerCases,
    ::testing::Values(
        LexCase{"", {}}, LexCase{" \t\r\n\v\f", {}}, LexCase{"\u00a0\u3000\u2028", {}},
        LexCase{"x-1", {"Word x", "Num -1"}}, LexCase{"x - 1", {"Word x", "Minus -", "Num 1"}},
        LexCase{"3-5", {"Num 3", "Num -5"}}, LexCase{"-", {"Minus -"}},
        LexCase{"-=", {"MinusEqual -="}}, LexCase{"--5", {"Minus -", "Num -5"}},
        LexCase{"!=", {"BangEqual !="}}, LexCase{"!", {"Word !"}}, LexCase{"!ok", {"Word !ok"}},
        LexCase{"a.b,c", {"Word a.b,c"}},
        LexCase{"a(b)", {"Word a", "LeftParen (", "Word b", "RightParen )"}},
        LexCase{"xor and or not", {"Xor xor", "And and", "Or or", "Not not"}},
        LexCase{"If TRUE nil2 nil", {"Word If", "Word TRUE", "Word nil2", "Nil nil"}},
        LexCase{"group parallel race sequence deadline false true while until break if else "
                "unless yield return use",
                {"Group group", "Parallel parallel", "Race race", "Sequence sequence",
                 "Deadline deadline", "False false", "True true", "While while", "Until until",
                 "Break break", "If if", "Else else", "Unless unless", "Yield yield",
                 "Return return", "Use use"}},
        LexCase{"$count", {"Ident $count"}}, LexCase{"$ x", {"Ident $", "Word x"}},
        LexCase{"$a.b", {"Ident $a", "Word .b"}}, LexCase{"$a_1", {"Ident $a_1"}},
        LexCase{"$\u00e9t\u00e9", {"Ident $\u00e9t\u00e9"}},
        LexCase{"$e\u0301x", {"Ident $", "Word e\u0301x"}},
        LexCase{"ne\u0301e", {"Word ne\u0301e"}}, LexCase{"'it''s'", {"Str 'it'", "Str 's'"}},
        LexCase{"\"a'b\nc\"", {"Str \"a'b\nc\""}},
        LexCase{"\"\u0301 x", {"Word \"\u0301", "Word x"}},
        LexCase{"\"a\"\u0301\"", {"Str \"a\"\u0301\""}}, LexCase{"1.", {"Num 1."}},
        LexCase{"1.x", {"Num 1.", "Word x"}}, LexCase{"1.2.3", {"Num 1.2", "Word .3"}},
        LexCase{"007", {"Num 007"}},
        LexCase{
            "{}|();",
            {"LeftBrace {", "RightBrace }", "Bar |", "LeftParen (", "RightParen )", "Semicolon ;"}},
        LexCase{"+ += * *= / /= % %= ^ ^=",
                {"Plus +", "PlusEqual +=", "Star *", "StarEqual *=", "Slash /",
                 "SlashEqual /=", "Percent %", "PercentEqual %=", "Caret ^", "CaretEqual ^="}},
        LexCase{
            "= == < <= > >=",
            {"Equal =", "EqualEqual ==", "Less <", "LessEqual <=", "Greater >", "GreaterEqual >="}},
        LexCase{"a&b@c[d]_e`f~g?h:i\\j", {"Word a&b@c[d]_e`f~g?h:i\\j"}},
        LexCase{"a#c\nb", {"Word a", "Word b"}},
        LexCase{"a#c\r\nb\r\nc", {"Word a", "Word b", "Word c"}},
        LexCase{"a#c\rb\nc", {"Word a", "Word c"}}, LexCase{"#only", {}},
        LexCase{"beep;#", {"Word beep", "Semicolon ;"}},
        LexCase{std::string("a\0b", 3), {std::string("Word a\0b", 8)}},
        LexCase{"\x7f\x01", {"Word \x7f\x01"}}));

TEST(Lexer, NumberLiterals) {
  // Out-of-range numbers are values, not errors. A 1 with 400 zeros exceeds the largest double,
  // about 1.8e308, and becomes infinity with its sign kept; 1e-401 lies below the smallest
  // subnormal and becomes 0.
  std::vector<std::pair<std::string, double>> cases = {
      {"1.", 1.0},
      {"007", 7.0},
      {"-5", -5.0},
      {"0.1", 0.1},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"1" + std::string(400, '0'), std::numeric_limits<double>::infinity()},
      {"-1" + std::string(400, '0'), -std::numeric_limits<double>::infinity()},
      {"0." + std::string(400, '0') + "1", 0.0},
  };
  for (const auto& [source, value] : cases) {
    Lexer lexer(source);
    auto token = lexer.next();
    ASSERT_TRUE(token);
    EXPECT_EQ(token->ty, T::Num);
    // Exact comparison is intended: the literal must be the nearest double, and equality also
    // works for infinities, where a difference would be NaN.
    EXPECT_EQ(std::get<double>(*token->literal), value) << source;
    EXPECT_TRUE(lexer.errors().empty());
  }
}

TEST(Lexer, LiteralPayloads) {
  Lexer lexer("$count 'text' \"\"");
  auto ident = lexer.next();
  EXPECT_EQ(std::get<IdentLiteral<std::string_view>>(*ident->literal).name, "count");
  auto str = lexer.next();
  EXPECT_EQ(std::get<StringLiteral<std::string_view>>(*str->literal).text, "text");
  auto empty = lexer.next();
  EXPECT_EQ(std::get<StringLiteral<std::string_view>>(*empty->literal).text, "");
}

TEST(Lexer, UnterminatedStringEndsTheStreamOnTheLastLine) {
  Lexed out = lex("say 'a\nb\n");
  EXPECT_EQ(out.tokens, Tokens{"Word say"});
  ASSERT_EQ(out.errors.size(), 1u);
  EXPECT_EQ(render(out.errors[0]), "[line 3] Unterminated string");
}

TEST(Lexer, DigitWithCombiningMarkIsReported) {
  // The mark makes the digit a cluster that cannot be converted. Unlike an open string, it still
  // yields a Num token, and scanning goes on to x.
  Lexed out = lex("1\u0301 x");
  EXPECT_EQ(out.tokens, (Tokens{"Num 1\u0301", "Word x"}));
  ASSERT_EQ(out.errors.size(), 1u);
  EXPECT_EQ(render(out.errors[0]), "[line 1] Invalid number '1\u0301'");
}

TEST(Lexer, PeekDoesNotConsume) {
  Lexer lexer("a b");
  EXPECT_EQ(lexer.peek()->lexeme, "a");
  EXPECT_EQ(lexer.peek()->lexeme, "a");
  EXPECT_EQ(lexer.next()->lexeme, "a");
  EXPECT_EQ(lexer.next()->lexeme, "b");
  EXPECT_EQ(lexer.peek(), nullptr);
}

TEST(Lexer, LinesCountLineFeedsOnly) {
  std::string source = "a\r\nb\r\n\r\nc\rd\re";
  Lexer lexer(source);
  std::vector<std::uint32_t> lines;
  while (auto token = lexer.next())
    lines.push_back(to_owned(*token, source).line);
  EXPECT_EQ(lines, (std::vector<std::uint32_t>{1, 2, 4, 4, 4}));
}

TEST(Lexer, SurvivesHostileInput) {
  // Bytes that are never valid UTF-8, a stray continuation byte and cut-off sequences, the last
  // one inside a string that never closes.
  std::string invalid = "\xff\xfe a\x80 \xc3 $\xe2\x82 '\xf0\x9f";
  Lexed out = lex(invalid);
  EXPECT_FALSE(out.tokens.empty());
  std::string big;
  for (int i = 0; big.size() < 10'000'000; ++i)
    big += "say \"x\" 1.5 $v # c\n\xff\xc3(";
  Lexer lexer(big);
  std::size_t count = 0;
  while (lexer.next())
    ++count;
  // Each 22-byte chunk holds at least say, "x", 1.5 and $v, and about 454,000 chunks fit, so the
  // bound holds however the stray bytes are split.
  EXPECT_GT(count, 1'000'000u);
}

}  // namespace
}  // namespace vorn

// Every error variant's rendering, error lists, and the tokens' diagnostic forms.
#include "vorn/error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn {
namespace {

OwnedToken token_on_line(std::uint32_t line) {
  return OwnedToken{TokenType::Semicolon, line, ";", std::nullopt};
}

// The table needs at least one row for each alternative of the variant. A new alternative without
// a row leaves its tag unmarked and fails the loop at the end, and the total of 23 has to be
// raised with it.
TEST(Error, EveryVariantRendersExactly) {
  struct Case {
    Error error;
    const char* text;
  };
  const Case cases[] = {
      {LexError{4, "Unterminated string"}, "[line 4] Unterminated string"},
      {ParseErrorAtEnd{"Expect expression"}, "[end] Expect expression"},
      {ParseError{"Expect expression", token_on_line(7)}, "[line 7] Expect expression"},
      {CompileError{0, "Invalid unary operator"}, "[line 0] Invalid unary operator"},
      {CallableAlreadyRegistered{"move"}, "A callable named 'move' is already registered"},
      {PropertyAlreadyRegistered{"speed"}, "A property named 'speed' is already registered"},
      {UnknownCallable{"beep"}, "No callable named 'beep' was registered"},
      {UnknownCallable{""}, "No callable named '' was registered"},
      {UnknownProperty{"x"}, "No property named 'x' was registered"},
      {UndeclaredProperty{"x"}, "The 'x' property was not declared with a 'use' statement"},
      {PropertyNotSettable{3, "x"}, "[address 3] 'x' is not a settable property"},
      {PropertyNotRegistered{4, "x"}, "[address 4] 'x' is not a registered property"},
      {CallableNotRegistered{12, "beep"}, "[address 12] 'beep' is not a registered callable"},
      {ParallelCallNotBuiltin{5}, "[address 5] Only built-in callables can be called in parallel"},
      {InvalidCallable{"int"}, "int is not a valid Callable"},
      {StackUnderflow{0}, "[address 0] Stack underflow"},
      {StackIndexOutOfRange{4294967295u},
       "[address 4294967295] Attempt to index outside of the stack"},
      {RuntimeError{"Only numbers can be negated"}, "Only numbers can be negated"},
      {CompilerRunning{}, "Cannot modify compiler state while it's running"},
      {InterpreterRunning{}, "Cannot modify interpreter state while it's running"},
      {ConcurrentAccess{},
       "Something went wrong while accessing from multiple threads. Consider not doing that."},
      {CallCheckError{"wrong arity\n"}, "wrong arity\n"},
      {IrError{3, "Invalid op: 'pusj'"}, "[line 3] Invalid op: 'pusj'"},
      {HostError{"ValueError('bad')"}, "ValueError('bad')"},
  };
  std::vector<bool> seen(std::variant_size_v<ErrorVariant>);
  for (const Case& c : cases) {
    EXPECT_EQ(render(c.error), c.text);
    seen[c.error.tag()] = true;
    // The two-argument render must append, so text already in the string stays in front.
    std::string sink = "> ";
    render(c.error, sink);
    EXPECT_EQ(sink, std::string("> ") + c.text);
  }
  for (std::size_t tag = 0; tag < seen.size(); ++tag)
    EXPECT_TRUE(seen[tag]) << "tag " << tag;
  EXPECT_EQ(seen.size(), 23u);
}

// The copy must own its token and strings: changing the original's lexeme afterwards may not show
// through in the copy.
TEST(Error, CopiesAreDeep) {
  Error original = ParseError{
      "Expect expression", OwnedToken{TokenType::Str, 2, "'a'", StringLiteral<std::string>{"a"}}};
  Error copy = original;
  std::get<ParseError>(original.variant).token.lexeme = "changed";
  EXPECT_EQ(copy.as<ParseError>().token.lexeme, "'a'");
  EXPECT_EQ(render(copy), "[line 2] Expect expression");
}

TEST(Error, PrintErrorsWritesOneLinePerError) {
  testing::internal::CaptureStdout();
  print_errors({});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Reading the captured output also ends the capture, so the second call needs a new one.
  testing::internal::CaptureStdout();
  print_errors({UnknownCallable{"a"}, ParseErrorAtEnd{"Expect expression"}});
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "No callable named 'a' was registered\n[end] Expect expression\n");
}

// The rows pin both switches to exponent form: 0.0001 is written plainly but 9.999e-5 is not, and
// 9999999999999998.0 is plain while 1e16 is not. Plain whole numbers get ".0", exponent forms do
// not, and negative zero keeps its sign.
TEST(Token, DiagnosticNumbers) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {1.0, "1.0"},
      {-5.0, "-5.0"},
      {0.25, "0.25"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {1e16, "1e16"},
      {1.5e-5, "1.5e-5"},
      {0.0001, "0.0001"},
      {9.999e-5, "9.999e-5"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {123.456, "123.456"},
      {-2.5e300, "-2.5e300"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(diagnostic_number(c.value), c.text);
  // These need their own checks because they have no digits, and the spellings differ in case:
  // "inf" but "NaN".
  EXPECT_EQ(diagnostic_number(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(diagnostic_number(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(diagnostic_number(std::numeric_limits<double>::quiet_NaN()), "NaN");
}

// The last case also has a lone lead byte \xC2 right before the closing quote. It is copied as it
// stands, and the quote after it must still be escaped, not swallowed as its second byte.
TEST(Token, RecordForms) {
  EXPECT_EQ(record_form(OwnedToken{TokenType::Semicolon, 3, ";", std::nullopt}),
            "OwnedToken { ty: Semicolon, line: 3, lexeme: \";\", literal: None }");
  EXPECT_EQ(record_form(OwnedToken{TokenType::Num, 1, "-5", -5.0}),
            "OwnedToken { ty: Num, line: 1, lexeme: \"-5\", literal: Some(Number(-5.0)) }");
  // The lexeme keeps the dollar sign as written in the source, while the literal holds the bare
  // name.
  EXPECT_EQ(
      record_form(OwnedToken{TokenType::Ident, 2, "$count", IdentLiteral<std::string>{"count"}}),
      "OwnedToken { ty: Ident, line: 2, lexeme: \"$count\", literal: Some(Ident(\"count\")) }");
  // The explicit length of 4 is needed because the text contains a zero byte, where a plain C
  // string would stop after "a". Zero has the short form \0, the other controls a hexadecimal one.
  EXPECT_EQ(
      record_form(OwnedToken{TokenType::Word, 1, std::string("a\0\x1b\x7f", 4), std::nullopt}),
      "OwnedToken { ty: Word, line: 1, lexeme: \"a\\0\\u{1b}\\u{7f}\", literal: None }");
  // C1 controls (two bytes each) are escaped like C0; the letters around them
  // and other two-byte letters stay as written.
  EXPECT_EQ(
      record_form(OwnedToken{TokenType::Str, 1, "\"\xC2\x80\xC2\x9F\xC2\xA0\xC3\xA9\xC2\"",
                             StringLiteral<std::string>{"\xC2\x85"}}),
      "OwnedToken { ty: Str, line: 1, lexeme: \"\\\"\\u{80}\\u{9f}\xC2\xA0\xC3\xA9\xC2\\\"\", "
      "literal: Some(String(\"\\u{85}\")) }");
}

TEST(Token, OwnedCopiesCountLineFeedsOnly) {
  // The tokens below are views into this string, so it must stay alive and unchanged until
  // to_owned has copied them.
  std::string source = "a\r\n\r\nb\r\rc -5 $count";
  Token b{TokenType::Word, std::string_view(source).substr(5, 1), std::nullopt, 5, 1};
  EXPECT_EQ(to_owned(b, source).line, 3u);
  Token first{TokenType::Word, std::string_view(source).substr(0, 1), std::nullopt, 0, 1};
  EXPECT_EQ(to_owned(first, source).line, 1u);
  Token num{TokenType::Num, std::string_view(source).substr(10, 2), -5.0, 10, 2};
  OwnedToken owned = to_owned(num, source);
  EXPECT_EQ(owned, (OwnedToken{TokenType::Num, 3, "-5", -5.0}));
  EXPECT_EQ(token_type_name(TokenType::Use), "Use");
  // This fixes the enumerator's position: inserting a token type before Use shifts the value and
  // fails here.
  EXPECT_EQ(static_cast<int>(TokenType::Use), 50);
}

}  // namespace
}  // namespace vorn

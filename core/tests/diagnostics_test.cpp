// Diagnostic lines through a sink of the caller's, and the places of errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorn/compiler.hpp"
#include "vorn/diagnostics.hpp"
#include "vorn/error.hpp"
#include "vorn/parser.hpp"

namespace vorn {
namespace {

struct Lines : DiagnosticSink {
  std::vector<std::string> lines;
  void line(std::string_view text) override { lines.emplace_back(text); }
};

TEST(Diagnostics, ParseErrorsGoToTheSinkInsteadOfStandardOutput) {
  Lines sink;
  testing::internal::CaptureStdout();
  ParseResult parsed = parse_source("$x = ;\nbeep", sink);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(
      sink.lines,
      (std::vector<std::string>{
          R"(Some(OwnedToken { ty: Semicolon, line: 1, lexeme: ";", literal: None }))", "None"}));
  ASSERT_EQ(parsed.spans.size(), 2u);
  EXPECT_EQ(parsed.spans[0].start, 5u);
  EXPECT_EQ(parsed.spans[0].length, 1u);
  EXPECT_EQ(parsed.spans[1].start, 11u);  // just after "beep"
  EXPECT_EQ(parsed.spans[1].length, 0u);
}

TEST(Diagnostics, PrintErrorsHandsEachRenderingToTheSink) {
  Lines sink;
  print_errors({Error{UnknownCallable{"beep"}}, Error{ParseErrorAtEnd{"Expect expression"}}}, sink);
  EXPECT_EQ(sink.lines, (std::vector<std::string>{"No callable named 'beep' was registered",
                                                  "[end] Expect expression"}));
}

TEST(Diagnostics, PlacesCountLinesAndCodePoints) {
  const std::string source = "a\n\xC3\xBC\xC3\xA9 $x\r\nlast";
  PlaceFinder finder(source);
  struct Case {
    Span span;
    std::uint32_t line, column;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {{0, 1}, 1, 1, "a"},
           {{7, 2}, 2, 4, "$x"},     // after two two-byte letters and a space
           {{11, 4}, 3, 1, "last"},  // a carriage return before the feed is on line 2
           {{15, 0}, 3, 5, ""},      // the end of the input
           {{99, 3}, 3, 5, ""},      // a span past the end is clipped to it
       }) {
    SourcePlace place = finder.place_of(c.span);
    EXPECT_EQ(place.line, c.line) << c.text;
    EXPECT_EQ(place.column, c.column) << c.text;
    EXPECT_EQ(place.text, c.text);
  }
}

TEST(Diagnostics, KindsAreTheVariantNames) {
  EXPECT_EQ(kind_name(Error{CompileError{0, "x"}}), "CompileError");
  EXPECT_EQ(kind_name(Error{HostError{"x"}}), "HostError");
  EXPECT_EQ(address_of(Error{StackUnderflow{7}}), 7u);
  EXPECT_EQ(address_of(Error{RuntimeError{"x"}}), std::nullopt);
}

}  // namespace
}  // namespace vorn

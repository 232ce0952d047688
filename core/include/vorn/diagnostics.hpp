// Where diagnostic lines go, and where in a source text an error lies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// Receives whole lines, without their line feed: the diagnostic line of each
// syntax error and the lines of an error listing.
class DiagnosticSink {
 public:
  virtual ~DiagnosticSink() = default;
  virtual void line(std::string_view text) = 0;
};

// The default: each line and a line feed to the process's standard output
// file descriptor, written at once. A failed write is a fatal fault.
DiagnosticSink& standard_output();
// Takes every line and keeps none.
DiagnosticSink& nowhere();

// A stretch of a source text in bytes: an offending token, or the empty span
// at the end of the input.
struct Span {
  std::uint32_t start = 0;
  std::uint32_t length = 0;
};

// A span as an editor shows it: 1-based line and column, the column counted
// in code points, and the text of the span as written.
struct SourcePlace {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
  std::string text;
};

// The byte offset at which each line of a text starts: 0, then one past
// every line feed.
std::vector<std::uint32_t> line_starts(std::string_view text);

// Finds the places of many spans in one source: the line starts are counted
// once, then each span costs a search and a walk along its own line.
class PlaceFinder {
 public:
  explicit PlaceFinder(std::string_view source);
  SourcePlace place_of(Span span) const;

 private:
  std::string_view source_;
  std::vector<std::uint32_t> line_starts_;
};

}  // namespace vorn

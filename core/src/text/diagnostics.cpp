/*
 * Turns byte spans of a source text into a line, a column and an excerpt, and supplies the two
 * shared sinks for diagnostic lines. PlaceFinder records where lines start once, at construction,
 * and each lookup binary-searches that table. Each sink is a function-local static, so all callers
 * share one object.
 */
#include "vorn/diagnostics.hpp"

#include <algorithm>
#include <cstring>

#include "vorn/fault.hpp"

namespace vorn {

namespace {

class StandardOutput final : public DiagnosticSink {
 public:
  void line(std::string_view text) override { write_stdout_line(text); }
};

class Nowhere final : public DiagnosticSink {
 public:
  void line(std::string_view) override {}
};

bool is_continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

DiagnosticSink& standard_output() {
  static StandardOutput sink;
  return sink;
}

DiagnosticSink& nowhere() {
  static Nowhere sink;
  return sink;
}

// Offset 0 is always present, so an empty text still has one line. "a\nb\n" gives 0, 2 and 4, the
// last being the empty line after the final feed.
std::vector<std::uint32_t> line_starts(std::string_view text) {
  std::vector<std::uint32_t> starts{0};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  while (at != end) {
    const void* feed = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
    if (feed == nullptr) break;
    at = static_cast<const char*>(feed) + 1;
    starts.push_back(static_cast<std::uint32_t>(at - text.data()));
  }
  return starts;
}

PlaceFinder::PlaceFinder(std::string_view source)
    : source_(source), line_starts_(line_starts(source)) {}

SourcePlace PlaceFinder::place_of(Span span) const {
  // Clamping start first keeps the subtraction below from wrapping and substr from throwing.
  const std::size_t start = std::min<std::size_t>(span.start, source_.size());
  const std::size_t length = std::min<std::size_t>(span.length, source_.size() - start);
  // The last line starting at or before the span.
  const auto next = std::upper_bound(line_starts_.begin(), line_starts_.end(), start);
  // The first entry is 0, so next is never begin().
  const std::uint32_t line_start = *(next - 1);
  // Columns count code points: a two-byte character before the span adds one.
  const auto code_points = std::count_if(source_.begin() + line_start,
                                         source_.begin() + static_cast<std::ptrdiff_t>(start),
                                         [](char byte) { return !is_continuation(byte); });
  return SourcePlace{static_cast<std::uint32_t>(next - line_starts_.begin()),
                     static_cast<std::uint32_t>(1 + code_points),
                     std::string(source_.substr(start, length))};
}

}  // namespace vorn

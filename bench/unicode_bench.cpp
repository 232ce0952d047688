// Cluster iteration speed over ASCII source text and over mixed-script text.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "vorn/unicode.hpp"

namespace {

// Appends whole copies only, so a multi-byte character is never cut and the result overshoots size
// by less than one piece. The piece must not be empty, or the loop would not end.
std::string repeated(std::string_view piece, std::size_t size) {
  std::string text;
  while (text.size() < size)
    text += piece;
  return text;
}

const std::string ascii_text = repeated(
    "group main {\r\n  $count = 0\n  while $count < 10 { say 'tick' $count; $count += 1 }\n"
    "  deadline 2.5 { fetch http://example.org/a?b=c }  # wait a little\n}\n",
    1 << 20);

// Covers sequences where several code points form one cluster: a combining accent, a Devanagari
// conjunct, two emoji held by a zero-width joiner, and a regional indicator pair.
const std::string mixed_text = repeated(
    "caf\u00E9 e\u0301t\u00E9 \u65E5\u672C\u8A9E \u0915\u094D\u0937 \U0001F468\u200D\U0001F469"
    " \U0001F1E9\U0001F1EA \uD55C\uAD6D\uC5B4 \u0645\u0631\u062D\u0628\u0627 plain words\n",
    1 << 20);

void iterate_clusters(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    vorn::unicode::Clusters clusters(text);
    std::size_t count = 0;
    while (!clusters.done()) {
      // Each cluster is handed to the benchmark library, so the compiler cannot drop the work of
      // finding it.
      benchmark::DoNotOptimize(clusters.next());
      ++count;
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ClustersAscii(benchmark::State& state) {
  iterate_clusters(state, ascii_text);
}
void BM_ClustersMixed(benchmark::State& state) {
  iterate_clusters(state, mixed_text);
}

void BM_AllWhiteSpaceAscii(benchmark::State& state) {
  for (auto _ : state) {
    vorn::unicode::Clusters clusters(ascii_text);
    std::size_t count = 0;
    // The boolean adds 1 or 0, so count ends as the number of white-space clusters and every test
    // has a used result.
    while (!clusters.done())
      count += vorn::unicode::all_white_space(clusters.next());
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ascii_text.size()));
}

BENCHMARK(BM_ClustersAscii);
BENCHMARK(BM_ClustersMixed);
BENCHMARK(BM_AllWhiteSpaceAscii);

}  // namespace

BENCHMARK_MAIN();

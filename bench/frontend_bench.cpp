// Lexing alone, and lexing with parsing, of a generated ASCII source of about
// 1 MB that uses every construct of the language.
#include <benchmark/benchmark.h>

#include <string>

#include "vorn/lexer.hpp"
#include "vorn/parser.hpp"

namespace {

// Parsing takes no registry, so the calls to move, watch and the rest need only be well formed,
// not declared.
std::string generate_source(std::size_t size) {
  std::string source;
  for (int i = 0; source.size() < size; ++i) {
    std::string n = std::to_string(i);
    source += "# group number " + n + "\n";
    source += "group step" + n + " $count direction {\n";
    source += "  use_speed now;\n";
    source += "  while $count < " + n + " {\n";
    source += "    if $count % 2 == 0 and not $done { move direction $count * 1.5; }\n";
    source += "    else unless $count > 10 { turn left -90; } else { break; }\n";
    source += "    $count += 1; $total = |$total - $count| ^ 2 / (3 + $count);\n";
    source += "    say \"tick \" $count 'and' $total;\n";
    source += "    yield;\n";
    source += "  }\n";
    // The call says up where the group header has the word direction. Matching such words is the
    // compiler's check, so this text suits lexing and parsing but not compiling.
    source += "  parallel { step" + n + " 1 up; wait 0.25; }\n";
    source += "  race { wait 5; watch; }\n";
    source += "  return;\n";
    source += "}\n";
  }
  return source;
}

const std::string& source() {
  static const std::string text = generate_source(1 << 20);
  return text;
}

void Lex(benchmark::State& state) {
  const std::string& text = source();
  for (auto _ : state) {
    // A lexer is used up by one pass over the text, so each iteration starts a new one.
    vorn::Lexer lexer(text);
    std::size_t tokens = 0;
    while (lexer.next())
      ++tokens;
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(Lex)->Unit(benchmark::kMillisecond);

void LexAndParse(benchmark::State& state) {
  const std::string& text = source();
  for (auto _ : state) {
    // The tree is freed at the end of each iteration, inside the timing; LexAndParseKeepingTrees
    // leaves that part out.
    vorn::ParseResult result = vorn::parse_source(text);
    if (!result.ok()) state.SkipWithError("the generated source did not parse");
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(LexAndParse)->Unit(benchmark::kMillisecond);

// The same without the tree's destruction, to show what freeing costs.
void LexAndParseKeepingTrees(benchmark::State& state) {
  const std::string& text = source();
  // Trees outlive their iteration here. After 20 iterations, for example, 16 were freed in the
  // loop and the last 4 go when the function returns, after timing has ended.
  std::vector<vorn::ParseResult> kept;
  for (auto _ : state) {
    kept.push_back(vorn::parse_source(text));
    // Freeing in batches with the timer stopped bounds memory to 16 trees and keeps the cost of
    // pausing to one iteration in 16. Clearing keeps the vector's capacity, so later batches do
    // not regrow it.
    if (kept.size() == 16) {
      state.PauseTiming();
      kept.clear();
      state.ResumeTiming();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(LexAndParseKeepingTrees)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

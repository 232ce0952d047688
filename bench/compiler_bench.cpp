// Compiling a generated source of about 1 MB end to end: lexing, parsing,
// code generation with call checks against fake natives, and assembly.
#include <benchmark/benchmark.h>

#include <memory>
#include <span>
#include <string>

#include "vorn/compiler.hpp"
#include "vorn/parser.hpp"

namespace {

// Accepts every call; never asked to run one.
class Native : public vorn::NativeCallableGenerator {
 public:
  vorn::Result<std::unique_ptr<vorn::NativeCallable>> generate(
      std::span<const vorn::Value>) override {
    return vorn::Error{vorn::HostError{"not run in this benchmark"}};
  }
  // An empty status reports no error, so calls of different shapes all pass: wait with one value,
  // beep with none, and move with words around a value.
  vorn::Status check_syntax(const vorn::ArgDescriptors& args) override {
    arguments_seen += args.size();
    return std::nullopt;
  }
  std::size_t arguments_seen = 0;
};

// The source both reads and assigns $speed and $heading, so the property reports itself settable
// and accepts every value.
class Property : public vorn::NativeProperty {
 public:
  vorn::Result<vorn::Value> get() override { return vorn::Value::number(0); }
  vorn::Status set(vorn::Value) override { return std::nullopt; }
  vorn::Result<bool> is_settable() override { return true; }
};

// Each group calls the one before it, so every group call finds a declared
// group with matching parameters.
std::string generate_source(std::size_t size) {
  std::string source = "use $speed;\nuse $heading;\n";
  // The length is tested only between rounds, so the text ends on a complete group and its until
  // statement, overshooting size by less than one round.
  for (int i = 0; source.size() < size; ++i) {
    const std::string n = std::to_string(i);
    // In round 0 this is "-1", which goes unused because the call to the previous group is guarded
    // by i > 0.
    const std::string previous = std::to_string(i - 1);
    source += "# patrol leg " + n + "\n";
    source += "group leg" + n + " $count toward $limit {\n";
    source += "  $i = 0;\n";
    source += "  while $i < $count and $speed > 0 {\n";
    source += "    if $i % 2 == 0 { move forward $i * 1.5 fast; }\n";
    source += "    else unless $i > $limit { turn left -90; } else { break; }\n";
    source += "    $i += 1; $heading = |$heading - $i| ^ 2 / (3 + $i);\n";
    source += "    say \"leg " + n + " \" $i 'of' $count;\n";
    source += "    yield;\n";
    source += "  }\n";
    // Leg 1 emits "leg0 $count - 1 toward $limit", repeating the word toward between two values as
    // the group header declares it.
    if (i > 0) source += "  leg" + previous + " $count - 1 toward $limit;\n";
    source += "  parallel { move back 2; wait 0.25; turn right $i; }\n";
    source += "  race { wait 5; beep; }\n";
    source += "}\n";
    source +=
        "until $speed >= " + n + " or not $heading { $speed += 1; leg" + n + " 3 toward 7; }\n";
  }
  return source;
}

// Built on the first call and then shared, so both benchmarks work on the same text of at least
// 1,048,576 bytes.
const std::string& source() {
  static const std::string text = generate_source(1 << 20);
  return text;
}

// These names must match the ones generate_source writes, with the properties registered without
// their "$". Registration refuses names already taken; on a fresh compiler these are all distinct,
// so the statuses are dropped.
vorn::Compiler make_compiler() {
  vorn::Compiler compiler;
  for (const char* name : {"move", "turn", "say", "wait", "beep"})
    (void)compiler.register_callable(name, std::make_unique<Native>());
  for (const char* name : {"speed", "heading"})
    (void)compiler.register_property(name, std::make_unique<Property>());
  return compiler;
}

void Compile(benchmark::State& state) {
  const std::string& text = source();
  // Made once outside the timed loop: the registry lasts across compilations, while the
  // per-compilation state does not.
  vorn::Compiler compiler = make_compiler();
  std::size_t instructions = 0;
  for (auto _ : state) {
    // The result lives for one iteration, so the time includes destroying the program and its
    // source map.
    vorn::CompileResult result = compiler.compile(text);
    if (!result.ok()) state.SkipWithError("the generated source did not compile");
    // Each iteration compiles the same text, so the last count stands for all of them.
    instructions = result.program.size();
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["instructions"] = static_cast<double>(instructions);
}
BENCHMARK(Compile)->Unit(benchmark::kMillisecond);

// The front end alone on the same source, to show what code generation adds.
void Parse(benchmark::State& state) {
  const std::string& text = source();
  for (auto _ : state) {
    vorn::ParseResult result = vorn::parse_source(text);
    if (!result.ok()) state.SkipWithError("the generated source did not parse");
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(Parse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Dispatch cost on numeric code, and the cost of one tick over many tasks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "vorn/interpreter.hpp"
#include "vorn/ir.hpp"

namespace {

using vorn::Interpreter;

Interpreter from_ir(const std::string& text) {
  vorn::Result<Interpreter> interpreter = Interpreter::from_ir(text);
  if (!interpreter) std::abort();
  return std::move(*interpreter);
}

// i = 0; while i < limit { i = i + 1 }: nine instructions per round.
std::string counting_loop(std::int64_t limit) {
  return "push 0\n"
         "load 0\n"
         "push " +
         std::to_string(limit) +
         "\n"
         "lt\n"
         "jump_unless 6\n"
         "load 0\n"
         "push 1\n"
         "add\n"
         "store 0\n"
         "jump -8\n";
}

void CountingLoop(benchmark::State& state) {
  const std::int64_t limit = state.range(0);
  Interpreter interpreter = from_ir(counting_loop(limit));
  // One run executes the whole loop; the finished program starts over at
  // the next run.
  for (auto _ : state) {
    vorn::Result<bool> finished = interpreter.run();
    if (!finished || !*finished) std::abort();
  }
  const double instructions = 1.0 + 9.0 * static_cast<double>(limit) + 4.0;
  state.counters["per_instruction"] = benchmark::Counter(
      instructions, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(CountingLoop)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// `tasks` children that each count to 100, yielding once per round.
std::string ticking_tasks(int tasks) {
  std::string text =
      "jump 14\n"
      "w:\n"
      "push 0\n"
      "load 0\n"
      "push 100\n"
      "lt\n"
      "jump_unless 7\n"
      "yield\n"
      "load 0\n"
      "push 1\n"
      "add\n"
      "store 0\n"
      "jump -9\n"
      "return\n"
      "call_parallel";
  for (int i = 0; i < tasks; ++i)
    text += " \"w\" 0";
  text += "\n";
  return text;
}

void Tick(benchmark::State& state) {
  const int tasks = static_cast<int>(state.range(0));
  Interpreter interpreter = from_ir(ticking_tasks(tasks));
  // Each iteration is one run, one tick of a host loop; the program finishes
  // after 101 runs and then starts over.
  for (auto _ : state) {
    vorn::Result<bool> finished = interpreter.run();
    if (!finished) std::abort();
    benchmark::DoNotOptimize(*finished);
  }
  state.counters["per_task_run"] = benchmark::Counter(
      tasks, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(Tick)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// Dispatch cost on numeric code, the cost of one tick over many tasks, and
// what an idle task holds.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "vorn/interpreter.hpp"
#include "vorn/ir.hpp"

// Every allocation of this executable is counted, so that a benchmark can
// tell how many blocks and bytes the work it measures took.
std::atomic<std::size_t> allocations{0};
std::atomic<std::size_t> allocated_bytes{0};

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  allocated_bytes.fetch_add(size, std::memory_order_relaxed);
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}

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

// `tasks` children that loop on a yield forever: after the first run every
// one of them is idle. Reports the blocks and bytes that run allocated per
// task, which is what keeps each idle task alive.
void IdleTasks(benchmark::State& state) {
  const int tasks = static_cast<int>(state.range(0));
  std::string text =
      "jump 7\nidle:\npush true\njump_unless 3\nyield\njump -3\nreturn\ncall_parallel";
  for (int i = 0; i < tasks; ++i)
    text += " \"idle\" 0";
  text += "\n";
  double blocks = 0;
  double bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Interpreter interpreter = from_ir(text);
    const std::size_t blocks_before = allocations.load();
    const std::size_t bytes_before = allocated_bytes.load();
    state.ResumeTiming();
    vorn::Result<bool> alive = interpreter.run();
    if (!alive || *alive) std::abort();
    state.PauseTiming();
    blocks = static_cast<double>(allocations.load() - blocks_before) / tasks;
    bytes = static_cast<double>(allocated_bytes.load() - bytes_before) / tasks;
    state.ResumeTiming();
  }
  state.counters["blocks_per_task"] = blocks;
  state.counters["bytes_per_task"] = bytes;
}
BENCHMARK(IdleTasks)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

// Runs cut short by the step limit or by the host's monitor, and the runs that
// resume them.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fakes.hpp"
#include "vorn/interpreter.hpp"
#include "vorn/ir.hpp"

namespace vorn {
namespace {

using fakes::Lines;
using fakes::SetRecorder;

// Fails its check from the `fail_from`-th on, counting from 1.
class Monitor : public RunMonitor {
 public:
  Status check() override {
    ++checks;
    if (checks >= fail_from) return Error{HostError{"interrupted"}};
    return std::nullopt;
  }
  int checks = 0;
  int fail_from = 1 << 30;
};

Interpreter load(std::string_view ir, Lines& log) {
  Result<Interpreter> interpreter = Interpreter::from_ir(ir);
  EXPECT_TRUE(interpreter.ok());
  if (!interpreter) return Interpreter();
  Status status = interpreter->register_property("mark", std::make_unique<SetRecorder>(log));
  EXPECT_FALSE(status);
  return std::move(*interpreter);
}

std::string outcome(const Result<bool>& finished) {
  if (!finished) return render(finished.error());
  return *finished ? "finished" : "paused";
}

std::string outcome(const Status& status) {
  return status ? render(*status) : "ok";
}

// i = 0; while i < 3 { i = i + 1 }: 1 + 9 * 3 + 4 instructions, nearly all
// of them in fused entries.
constexpr std::string_view counting_to_3 =
    "push 0\nload 0\npush 3\nlt\njump_unless 6\nload 0\npush 1\nadd\nstore 0\njump -8\n";

TEST(StepLimit, CountsEveryInstructionAFusedEntryStandsFor) {
  Lines log;
  Interpreter exact = load(counting_to_3, log);
  exact.set_step_limit(32);
  EXPECT_EQ(outcome(exact.run()), "finished");

  Interpreter short_by_one = load(counting_to_3, log);
  short_by_one.set_step_limit(31);
  EXPECT_EQ(outcome(short_by_one.run()), "Step limit of 31 instructions reached");
  // Stopped before the last instruction, the loop's final `jump_unless`.
  EXPECT_EQ(short_by_one.engine().root().pc, 4u);
  EXPECT_EQ(outcome(short_by_one.run()), "finished");
}

TEST(StepLimit, StopsBeforeTheInstructionThatWouldPassItAndResumesThere) {
  Lines log;
  Interpreter vm = load(
      "push 1\nset \"mark\"\npush 2\nset \"mark\"\npush 3\nset \"mark\"\npush 4\nset \"mark\"\n",
      log);
  vm.set_step_limit(3);
  EXPECT_EQ(outcome(vm.run()), "Step limit of 3 instructions reached");
  EXPECT_EQ(log, (Lines{"1"}));
  EXPECT_EQ(vm.engine().root().stack.size(), 1u);  // the 2, its `set` not yet executed
  EXPECT_EQ(outcome(vm.run()), "Step limit of 3 instructions reached");
  EXPECT_EQ(outcome(vm.run()), "finished");
  EXPECT_EQ(log, (Lines{"1", "2", "3", "4"}));

  vm.set_step_limit(std::nullopt);
  EXPECT_EQ(outcome(vm.run()), "finished");
}

// Child a marks 1 and yields in a loop, child b marks 2 and 3 and ends. A limit
// of nine steps stops the first walk inside b, after a has run.
constexpr std::string_view two_children =
    "jump 12\n"
    "a:\npush 1\nset \"mark\"\nyield\njump -3\n"
    "b:\npush 2\nset \"mark\"\npush 3\nset \"mark\"\nreturn\n"
    "call_parallel \"a\" 0 \"b\" 0\n";

TEST(StepLimit, AResumedWalkRunsNoTaskTwice) {
  Lines log;
  Interpreter vm = load(two_children, log);
  vm.set_step_limit(9);
  EXPECT_EQ(outcome(vm.run()), "Step limit of 9 instructions reached");
  EXPECT_EQ(log, (Lines{"1", "2"}));
  EXPECT_EQ(outcome(vm.run()), "paused");  // b finishes the walk; a waits for the next
  EXPECT_EQ(log, (Lines{"1", "2", "3"}));
  EXPECT_EQ(outcome(vm.run()), "paused");
  EXPECT_EQ(log, (Lines{"1", "2", "3", "1"}));
}

// Children b and d mark 1 and yield in a loop; child c between them waits in
// the native call "a".
constexpr std::string_view beside_a_call =
    "jump 9\n"
    "b:\npush 1\nset \"mark\"\nyield\njump -3\n"
    "c:\ncall \"a\" 0\nreturn\n"
    "call_parallel \"b\" 0 \"c\" 0 \"b\" 0\n";

// A poll of a call in progress is a step of its `call`: the second walk
// spends its four steps in b and stops at c's call before polling it; the
// third polls, and stops in d before its `set`.
TEST(StepLimit, CountsThePollOfACallInProgressAndStopsBeforeIt) {
  Lines log;
  Interpreter vm = load(beside_a_call, log);
  Status registered = vm.register_callable(
      "a", std::make_unique<fakes::TracedGenerator>("a", log, std::vector<fakes::Poll>{}, false));
  ASSERT_FALSE(registered);
  EXPECT_EQ(outcome(vm.run()), "paused");
  EXPECT_EQ(log, (Lines{"1", "generate a#0", "poll a#0", "1"}));
  log.clear();

  vm.set_step_limit(4);
  Result<bool> stopped = vm.run();
  EXPECT_EQ(outcome(stopped), "Step limit of 4 instructions reached");
  EXPECT_EQ(log, (Lines{"1"}));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(vm.place_of(stopped.error()).address, 7u);

  vm.set_step_limit(3);
  EXPECT_EQ(outcome(vm.run()), "Step limit of 3 instructions reached");
  EXPECT_EQ(log, (Lines{"1", "poll a#0"}));
  vm.set_step_limit(std::nullopt);
  EXPECT_EQ(outcome(vm.run()), "paused");
  EXPECT_EQ(log, (Lines{"1", "poll a#0", "1"}));
}

TEST(StepLimit, AFailedRunAfterAStopStartsAFreshWalk) {
  Lines log;
  Interpreter vm = load(two_children, log);
  vm.set_step_limit(9);
  EXPECT_EQ(outcome(vm.run()), "Step limit of 9 instructions reached");
  // Stop and reset drop the stopped walk with the tree.
  EXPECT_EQ(outcome(vm.stop()), "ok");
  EXPECT_EQ(outcome(vm.reset()), "ok");
  log.clear();
  EXPECT_EQ(outcome(vm.run()), "Step limit of 9 instructions reached");
  EXPECT_EQ(log, (Lines{"1", "2"}));
}

TEST(StepLimit, BoundsTheEndSequenceOfStop) {
  Lines log;
  Interpreter vm = load("jump 3\n__end:\nyield\njump -1\n", log);
  vm.set_step_limit(1000);
  EXPECT_EQ(outcome(vm.stop()), "Step limit of 1000 instructions reached");
  EXPECT_EQ(*vm.run_state(), RunState::Ending);
  // Each stop counts anew.
  EXPECT_EQ(outcome(vm.stop()), "Step limit of 1000 instructions reached");
}

TEST(Monitor, IsAskedDuringALongRunAndItsErrorStopsIt) {
  Lines log;
  Interpreter vm = load("push 0\nload 0\npush 1\nadd\nstore 0\njump -4\n", log);
  Monitor monitor;
  monitor.fail_from = 3;
  vm.set_monitor(&monitor);
  EXPECT_EQ(outcome(vm.run()), "interrupted");
  EXPECT_EQ(monitor.checks, 3);
  // Three countdowns ran out, of five instructions a round.
  const double counted = vm.engine().root().stack[0].as_number();
  EXPECT_NEAR(counted, 3.0 * check_interval / 5, 1.0);

  // The countdown goes on across runs: this one starts at a checkpoint.
  monitor.fail_from = 5;
  EXPECT_EQ(outcome(vm.run()), "interrupted");
  EXPECT_NEAR(vm.engine().root().stack[0].as_number(), counted + check_interval / 5.0, 1.0);
  EXPECT_EQ(outcome(vm.stop()), "ok");
}

TEST(Monitor, IsAskedBetweenThePassesOfAnEndSequence) {
  Lines log;
  Interpreter vm = load("jump 5\n__end:\npush 9\nset \"mark\"\nyield\njump -3\n", log);
  Monitor monitor;
  monitor.fail_from = 4;
  vm.set_monitor(&monitor);
  EXPECT_EQ(outcome(vm.stop()), "interrupted");
  EXPECT_EQ(log, (Lines{"9", "9", "9"}));
  EXPECT_EQ(*vm.run_state(), RunState::Ending);
  // A run carries the interrupted end sequence on, one pass per run.
  monitor.fail_from = 1 << 30;
  EXPECT_EQ(outcome(vm.run()), "paused");
  EXPECT_EQ(log.size(), 4u);
}

}  // namespace
}  // namespace vorn

// The walk's exact order of host calls, and the interpreter's lifecycle, driven
// by IR text and the traced fakes of the three native interfaces.
#include "vorn/interpreter.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fakes.hpp"
#include "vorn/ir.hpp"

namespace vorn {
namespace {

using fakes::Lines;
using fakes::Poll;

// Every traced fake made here holds a reference to the fixture's one log, so host calls from
// different natives land in a single order that a test can compare whole. Interpreters are locals
// of the test body and die before the fixture does, so a call still held then can write its "drop"
// line to a live log, after the test's comparisons.
class InterpreterTest : public ::testing::Test {
 protected:
  // IR that does not read is recorded as a non-fatal failure and an empty interpreter stands in,
  // so the test body goes on and its later checks may fail as well.
  Interpreter load(std::string_view ir) {
    Result<Interpreter> interpreter = Interpreter::from_ir(ir);
    if (!interpreter) {
      ADD_FAILURE() << "IR does not read: " << render(interpreter.error());
      return Interpreter();
    }
    // Dereferencing the result gives an lvalue, so the move has to be explicit; the registries
    // hold their natives by unique_ptr and cannot be copied.
    return std::move(*interpreter);
  }

  // The generator hands each call its own copy of the script, so a call generated later starts at
  // the script's first entry again. An empty script gives a call that stays pending until it is
  // terminated or dropped. ASSERT_FALSE leaves only this helper, not the test that called it.
  void callable(Interpreter& interpreter, const std::string& name, std::vector<Poll> script,
                bool terminate_fails = false) {
    Status status = interpreter.register_callable(
        name,
        std::make_unique<fakes::TracedGenerator>(name, log, std::move(script), terminate_fails));
    ASSERT_FALSE(status) << render(*status);
  }

  // The property reads as 0 until something sets it. With settable false it still registers; the
  // refusal comes later, when validation asks is_settable.
  void property(Interpreter& interpreter, const std::string& name, bool settable = true) {
    Status status = interpreter.register_property(
        name, std::make_unique<fakes::TracedProperty>(name, log, settable));
    ASSERT_FALSE(status) << render(*status);
  }

  // Marks the start of the run in the log; gives "finished", "paused" or the
  // error's rendering.
  std::string run(Interpreter& interpreter) {
    // Pushed before the interpreter does anything, so a run that makes no host call still shows,
    // as a marker with nothing after it.
    log.push_back("-- run");
    return outcome(interpreter.run());
  }

  // A Result is true when it holds a value, so a false Result is the error; the bool inside then
  // tells a finished program from a paused one.
  static std::string outcome(const Result<bool>& finished) {
    if (!finished) return render(finished.error());
    return finished.value() ? "finished" : "paused";
  }

  // A Status reads the other way round from a Result: it is true when it holds an error.
  static std::string outcome(const Status& status) { return status ? render(*status) : "ok"; }

  Lines log;
};

// ---------------------------------------------------------------------------
// Native calls

TEST_F(InterpreterTest, CallDoneAtFirstPollContinuesInTheNextRun) {
  // A call that is Done at its first poll still ends the run as paused; the instructions after it
  // wait for the next one. The is_settable line comes first because validation asks about every
  // set before the first instruction executes.
  Interpreter vm = load("call \"a\" 0\npush 1\nset \"mark\"\n");
  callable(vm, "a", {Poll::Done});
  property(vm, "mark");
  EXPECT_EQ(run(vm), "paused");
  EXPECT_EQ(run(vm), "finished");
  EXPECT_EQ(log, (Lines{"-- run", "is_settable mark", "generate a#0", "poll a#0", "drop a#0",
                        "-- run", "set mark 1"}));
}

// Three scripted polls take three paused runs, and the push and set need a fourth. The argument 7
// appears only on the generate line: later runs poll the call they already have.
TEST_F(InterpreterTest, PendingCallIsPolledOncePerRunAndGeneratedOnce) {
  Interpreter vm = load("push 7\ncall \"a\" 1\npush 1\nset \"mark\"\n");
  callable(vm, "a", {Poll::Pending, Poll::Pending, Poll::Done});
  property(vm, "mark");
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(run(vm), "paused");
  EXPECT_EQ(run(vm), "finished");
  EXPECT_EQ(log, (Lines{"-- run", "is_settable mark", "generate a#0 7", "poll a#0", "-- run",
                        "poll a#0", "-- run", "poll a#0", "drop a#0", "-- run", "set mark 1"}));
}

// Jumps are relative to their own address: the jump at 1 with offset -1 lands on the call at 0.
// The first call took id 0, so next_call_id is 1 after the first run and 2 after the second.
TEST_F(InterpreterTest, ReachingACallAnewGeneratesAgainWithTheNextId) {
  Interpreter vm = load("call \"a\" 0\njump -1\n");
  callable(vm, "a", {Poll::Done});
  EXPECT_EQ(run(vm), "paused");
  EXPECT_EQ(vm.next_call_id(), 1u);
  EXPECT_EQ(run(vm), "paused");
  EXPECT_EQ(vm.next_call_id(), 2u);
  EXPECT_EQ(log, (Lines{"-- run", "generate a#0", "poll a#0", "drop a#0", "-- run", "generate a#1",
                        "poll a#1", "drop a#1"}));
}

TEST_F(InterpreterTest, ArgumentsArriveInSourceOrder) {
  Interpreter vm = load("push 1\npush \"two\"\npush true\ncall \"a\" 3\n");
  callable(vm, "a", {Poll::Done});
  EXPECT_EQ(run(vm), "paused");
  // Entry 0 is the run marker. Nothing precedes the generate line, since a program without a set
  // has no is_settable to ask.
  EXPECT_EQ(log[1], "generate a#0 1 \"two\" true");
  EXPECT_TRUE(vm.engine().root().stack.empty());
}

// The call wants two arguments and finds one. The underflow is found before the generator is
// asked, so the log holds only the marker, and the single value pushed is gone too.
TEST_F(InterpreterTest, MissingArgumentsUnderflowAndDiscardTheStack) {
  Interpreter vm = load("push 1\ncall \"a\" 2\n");
  callable(vm, "a", {Poll::Done});
  EXPECT_EQ(run(vm), "[address 1] Stack underflow");
  EXPECT_TRUE(vm.engine().root().stack.empty());
  EXPECT_EQ(log, (Lines{"-- run"}));
}

// A failed poll leaves the task at its call, so the same call is polled
// again and the next native call makes its own.
TEST_F(InterpreterTest, FailedPollIsRetriedAndNotConfusedWithTheNextCall) {
  Interpreter vm = load("call \"flaky\" 0\ncall \"other\" 0\n");
  callable(vm, "flaky", {Poll::Fail, Poll::Done});
  callable(vm, "other", {Poll::Done});
  EXPECT_EQ(run(vm), "poll of flaky#0 failed");
  EXPECT_EQ(vm.engine().root().pc, 0u);
  // The failed call stays held, which is why the second run polls flaky#0 again instead of
  // generating flaky#1.
  EXPECT_EQ(vm.active_calls().size(), 1u);
  EXPECT_EQ(run(vm), "paused");
  EXPECT_EQ(run(vm), "paused");
  EXPECT_EQ(run(vm), "finished");
  EXPECT_EQ(log, (Lines{"-- run", "generate flaky#0", "poll flaky#0", "-- run", "poll flaky#0",
                        "drop flaky#0", "-- run", "generate other#0", "poll other#0",
                        "drop other#0", "-- run"}));
}

// ---------------------------------------------------------------------------
// Parallel and race groups

TEST_F(InterpreterTest, ParallelChildrenRunInOrderAndTheParentResumesAfterTheLast) {
  // A label takes an address of its own, so each group here is three long: A is 1 to 3, B is 4 to
  // 6, and the jump of 7 lands on call_parallel.
  Interpreter vm = load(
      "jump 7\n"
      "A:\ncall \"a\" 0\nreturn\n"
      "B:\ncall \"b\" 0\nreturn\n"
      "call_parallel \"A\" 0 \"B\" 0\npush 1\nset \"mark\"\n");
  callable(vm, "a", {Poll::Done});
  callable(vm, "b", {Poll::Pending, Poll::Done});
  property(vm, "mark");
  EXPECT_EQ(run(vm), "paused");
  EXPECT_EQ(run(vm), "paused");  // A returns; b completes, B resumes only next run
  EXPECT_EQ(run(vm), "paused");  // B returns: the last child has ended
  EXPECT_EQ(run(vm), "finished");
  // The third run leaves only its marker: B's return makes no host call, and the parent does not
  // go on to its push and set until the fourth.
  EXPECT_EQ(log, (Lines{"-- run", "is_settable mark", "generate a#0", "poll a#0", "drop a#0",
                        "generate b#0", "poll b#0", "-- run", "poll b#0", "drop b#0", "-- run",
                        "-- run", "set mark 1"}));
}

TEST_F(InterpreterTest, RaceWonBySingleCallTerminatesTheLoserAndResumesNextRun) {
  // The first member takes its arguments from the top of the stack: "#a" gets the 10 pushed last
  // and "#b" the 20 below it.
  Interpreter vm = load(
      "jump 7\n"
      "#a:\ncall \"a\" 1\nreturn\n"
      "#b:\ncall \"b\" 1\nreturn\n"
      "push 20\npush 10\ncall_race \"#a\" 1 \"#b\" 1\npush 1\nset \"mark\"\n");
  callable(vm, "a", {Poll::Pending, Poll::Done});
  callable(vm, "b", {});
  property(vm, "mark");
  EXPECT_EQ(run(vm), "paused");
  EXPECT_EQ(run(vm), "paused");
  EXPECT_TRUE(vm.active_calls().empty());
  EXPECT_EQ(run(vm), "finished");
  // In the second run a's Done poll decides the race before b has its turn, so b is terminated
  // without a second poll. The parent's set waits for the third run.
  EXPECT_EQ(log, (Lines{"-- run", "is_settable mark", "generate a#0 10", "poll a#0",
                        "generate b#0 20", "poll b#0", "-- run", "poll a#0", "drop a#0",
                        "terminate b#0", "drop b#0", "-- run", "set mark 1"}));
}

TEST_F(InterpreterTest, RaceWonByReturnResumesTheParentInTheSameRun) {
  Interpreter vm = load(
      "jump 7\n"
      "A:\nyield\nreturn\n"
      "#b:\ncall \"b\" 0\nreturn\n"
      "call_race \"A\" 0 \"#b\" 0\npush 1\nset \"mark\"\n");
  // With an empty script b can never finish, so only A's return, after its yield in the first run,
  // can end the race.
  callable(vm, "b", {});
  property(vm, "mark");
  EXPECT_EQ(run(vm), "paused");
  EXPECT_EQ(run(vm), "finished");
  // Compare the race won by a call: here the termination, the drop and the parent's set all fall
  // in the second run, which therefore finishes the program.
  EXPECT_EQ(log, (Lines{"-- run", "is_settable mark", "generate b#0", "poll b#0", "-- run",
                        "terminate b#0", "drop b#0", "set mark 1"}));
}

TEST_F(InterpreterTest, MemberQueuedBehindTheWinnerNeverStarts) {
  // The first member decides the race before the second has run at all:
  // the second is never started, and nothing is terminated.
  Interpreter vm = load(
      "jump 7\n"
      "#a:\ncall \"a\" 0\nreturn\n"
      "#b:\ncall \"b\" 0\nreturn\n"
      "call_race \"#a\" 0 \"#b\" 0\n");
  callable(vm, "a", {Poll::Done});
  callable(vm, "b", {Poll::Done});
  EXPECT_EQ(run(vm), "paused");
  // The race is the last instruction, so the resumed parent has nothing left to run and the
  // program ends.
  EXPECT_EQ(run(vm), "finished");
  EXPECT_EQ(log, (Lines{"-- run", "generate a#0", "poll a#0", "drop a#0", "-- run"}));
}

// A losing member that waits on a group of its own takes its subtree with
// it: the calls below it are terminated last child first and released at
// once, and none of its tasks runs again.
TEST_F(InterpreterTest, RaceEndsTheCallsBelowALosingMember) {
  // L spans 4 to 6 and waits at 5 on the groups of x and y, so the losing member holds no call
  // itself; the two active calls belong to its children.
  Interpreter vm = load(
      "jump 13\n"
      "W:\nyield\nreturn\n"
      "L:\ncall_parallel \"#x\" 0 \"#y\" 0\nreturn\n"
      "#x:\ncall \"x\" 0\nreturn\n"
      "#y:\ncall \"y\" 0\nreturn\n"
      "call_race \"L\" 0 \"W\" 0\npush 1\nset \"mark\"\n");
  callable(vm, "x", {});
  callable(vm, "y", {});
  property(vm, "mark");
  EXPECT_EQ(run(vm), "paused");
  EXPECT_EQ(vm.active_calls().size(), 2u);
  EXPECT_EQ(run(vm), "finished");
  EXPECT_TRUE(vm.active_calls().empty());
  // The second run has no poll of x or y before the terminations: W gets its turn ahead of L's
  // children, and its return ends them.
  EXPECT_EQ(log, (Lines{"-- run", "is_settable mark", "generate x#0", "poll x#0", "generate y#0",
                        "poll y#0", "-- run", "terminate y#0", "drop y#0", "terminate x#0",
                        "drop x#0", "set mark 1"}));
}

TEST_F(InterpreterTest, FailedTerminateInARaceIsReportedAndNotRepeated) {
  Interpreter vm = load(
      "jump 7\n"
      "#a:\ncall \"a\" 0\nreturn\n"
      "#b:\ncall \"b\" 0\nreturn\n"
      "call_race \"#a\" 0 \"#b\" 0\nyield\n");
  callable(vm, "a", {Poll::Pending, Poll::Done});
  // The last argument makes terminate report an error after it has written its line to the log.
  callable(vm, "b", {}, true);
  EXPECT_EQ(run(vm), "paused");
  EXPECT_EQ(run(vm), "terminate of b#0 failed");
  // The next run finds the race decided and resumes the parent.
  EXPECT_EQ(run(vm), "paused");
  EXPECT_EQ(vm.engine().root().children.size(), 0u);
  // There is no "drop b#0" here although the parent has resumed: a call whose terminate failed is
  // still held by the interpreter.
  EXPECT_EQ(log, (Lines{"-- run", "generate a#0", "poll a#0", "generate b#0", "poll b#0", "-- run",
                        "poll a#0", "drop a#0", "terminate b#0", "-- run"}));
  // The call whose terminate failed is released by reset, without a second
  // terminate.
  log.clear();
  EXPECT_EQ(outcome(vm.reset()), "ok");
  EXPECT_EQ(log, (Lines{"drop b#0"}));
}

// ---------------------------------------------------------------------------
// Validation

TEST_F(InterpreterTest, ValidationAsksEverySetInAddressOrderAndReportsTheFirst) {
  // The sets stand at addresses 1, 3 and 5. The refusal of q at 1 does not cut the questions
  // short, and q is asked once for each set that names it. The state stays Fresh, so the second
  // run validates from the beginning.
  Interpreter vm = load("push 1\nset \"q\"\npush 2\nset \"p\"\npush 3\nset \"q\"\n");
  property(vm, "p", true);
  property(vm, "q", false);
  EXPECT_EQ(run(vm), "[address 1] 'q' is not a settable property");
  EXPECT_EQ(run(vm), "[address 1] 'q' is not a settable property");
  EXPECT_EQ(log, (Lines{"-- run", "is_settable q", "is_settable p", "is_settable q", "-- run",
                        "is_settable q", "is_settable p", "is_settable q"}));
  EXPECT_EQ(vm.run_state().value(), RunState::Fresh);
}

TEST_F(InterpreterTest, ValidationNamesTheFirstBadInstruction) {
  struct Case {
    const char* ir;
    const char* expected;
  };
  // In turn: the earlier of two equal faults; a set on an unknown name, reported as unregistered
  // rather than unsettable; address order across callables and properties; and within one
  // instruction, entries from left to right, where g is a group of the program, so h is named
  // before i.
  const Case cases[] = {
      {"push 1\nget \"p\"\nget \"p\"\n", "[address 1] 'p' is not a registered property"},
      {"push 1\nset \"p\"\n", "[address 1] 'p' is not a registered property"},
      {"call \"f\" 0\nget \"p\"\n", "[address 0] 'f' is not a registered callable"},
      {"jump 2\ng:\ncall_race \"g\" 0 \"h\" 0 \"i\" 0\n",
       "[address 2] 'h' is not a registered callable"},
  };
  for (const Case& c : cases) {
    Interpreter vm = load(c.ir);
    EXPECT_EQ(run(vm), c.expected) << c.ir;
  }
}

// A failed validation leaves registration open, so the missing property can be added and the same
// interpreter run again.
TEST_F(InterpreterTest, ValidationAcceptsRegistrationsMadeAfterItFailed) {
  Interpreter vm = load("get \"p\"\npop\n");
  EXPECT_EQ(run(vm), "[address 0] 'p' is not a registered property");
  property(vm, "p");
  EXPECT_EQ(run(vm), "finished");
}

// Validation only asks that the name be known, and a native is; that a parallel entry must be a
// group of the program is found when the instruction executes.
TEST_F(InterpreterTest, ParallelEntryNamingANativePassesValidationButNotTheRun) {
  Interpreter vm = load("call_parallel \"a\" 0\n");
  callable(vm, "a", {});
  EXPECT_EQ(run(vm), "[address 0] Only built-in callables can be called in parallel");
}

// ---------------------------------------------------------------------------
// Construction and registration

TEST_F(InterpreterTest, IrErrorsNameTheLine) {
  Result<Interpreter> vm = Interpreter::from_ir("\n\npusj 1\n");
  ASSERT_FALSE(vm);
  EXPECT_EQ(render(vm.error()), "[line 3] Invalid op: 'pusj'");
}

TEST_F(InterpreterTest, EmptyProgramsFinishAtTheirFirstRun) {
  Interpreter empty;
  EXPECT_EQ(outcome(empty.run()), "finished");
  Interpreter from_text = load("");
  EXPECT_EQ(outcome(from_text.run()), "finished");
  // Carriage returns before the line feeds are accepted and add no instructions of their own.
  Interpreter crlf = load("push 1\r\npop\r\n");
  EXPECT_EQ(crlf.program().size(), 2u);
  EXPECT_EQ(outcome(crlf.run()), "finished");
}

TEST_F(InterpreterTest, RegistrationRefusesTakenNames) {
  // The label g already makes a callable of that name, so a native g is refused with the same
  // message as a second native a.
  Interpreter vm = load("jump 2\ng:\nreturn\n");
  callable(vm, "a", {});
  property(vm, "p");
  EXPECT_EQ(outcome(vm.register_callable("g", std::make_unique<fakes::TracedGenerator>(
                                                  "g", log, std::vector<Poll>{}, false))),
            "A callable named 'g' is already registered");
  EXPECT_EQ(outcome(vm.register_callable("a", std::make_unique<fakes::TracedGenerator>(
                                                  "a", log, std::vector<Poll>{}, false))),
            "A callable named 'a' is already registered");
  EXPECT_EQ(
      outcome(vm.register_property("p", std::make_unique<fakes::TracedProperty>("p", log, true))),
      "A property named 'p' is already registered");
  // One name may be a callable and a property at once.
  property(vm, "a");
}

TEST_F(InterpreterTest, RegistrationIsClosedFromValidationUntilReset) {
  // The yield leaves the program paused, not ended, which is enough to keep registration closed;
  // the reset opens it again.
  Interpreter vm = load("yield\n");
  EXPECT_EQ(run(vm), "paused");
  EXPECT_EQ(
      outcome(vm.register_property("p", std::make_unique<fakes::TracedProperty>("p", log, true))),
      "Cannot modify interpreter state while it's running");
  EXPECT_EQ(outcome(vm.reset()), "ok");
  property(vm, "p");
}

TEST_F(InterpreterTest, InterpreterFromACompiledProgramKeepsItsRegistries) {
  CallableRegistry callables;
  callables.emplace("a", std::make_unique<fakes::TracedGenerator>(
                             "a", log, std::vector<Poll>{Poll::Done}, false));
  Result<Program> program = parse_program("call \"a\" 0\n");
  ASSERT_TRUE(program);
  // The registry is moved in with its generator already inside, so the call resolves without any
  // register_callable.
  Interpreter vm(std::move(callables), {}, std::move(*program));
  EXPECT_EQ(run(vm), "paused");
  EXPECT_EQ(run(vm), "finished");
}

// ---------------------------------------------------------------------------
// Finishing, stop and reset

TEST_F(InterpreterTest, FinishingRunsEndInTheSameRunAndThenOnlyEnd) {
  // The main part starts at 8, past `__end` at 1 to 7. When it runs off the end, `__end` follows
  // in the same run, and its yield does not pause that run. A second run repeats `__end` alone,
  // without the main part or validation.
  Interpreter vm = load(
      "jump 8\n"
      "__end:\npush \"end\"\nset \"mark\"\nyield\npush \"after yield\"\nset \"mark\"\nreturn\n"
      "push \"main\"\nset \"mark\"\n");
  property(vm, "mark");
  EXPECT_EQ(run(vm), "finished");
  EXPECT_EQ(vm.run_state().value(), RunState::Ended);
  EXPECT_EQ(run(vm), "finished");
  EXPECT_EQ(log, (Lines{"-- run", "is_settable mark", "is_settable mark", "is_settable mark",
                        "set mark \"main\"", "set mark \"end\"", "set mark \"after yield\"",
                        "-- run", "set mark \"end\"", "set mark \"after yield\""}));
}

// The second run only passes the yield and reaches the end. The third starts again at address 0
// and sets mark, with no second is_settable in the log.
TEST_F(InterpreterTest, WithoutEndAFinishedProgramStartsOverWithoutValidation) {
  Interpreter vm = load("push 1\nset \"mark\"\nyield\n");
  property(vm, "mark");
  EXPECT_EQ(run(vm), "paused");
  EXPECT_EQ(run(vm), "finished");
  EXPECT_EQ(run(vm), "paused");
  EXPECT_EQ(log,
            (Lines{"-- run", "is_settable mark", "set mark 1", "-- run", "-- run", "set mark 1"}));
}

TEST_F(InterpreterTest, StopTerminatesDepthFirstLastChildFirstThenRunsEnd) {
  Interpreter vm = load(
      "jump 10\n"
      "#a:\ncall \"a\" 0\nreturn\n"
      "#b:\ncall \"b\" 0\nreturn\n"
      "__end:\ncall \"fin\" 0\nreturn\n"
      "call_parallel \"#a\" 0 \"#b\" 0\n");
  callable(vm, "a", {});
  callable(vm, "b", {});
  // The fin call is pending once, so `__end` cannot complete on one poll; stop has to keep polling
  // it until it is done, as the two poll lines in a row show.
  callable(vm, "fin", {Poll::Pending, Poll::Done});
  EXPECT_EQ(run(vm), "paused");
  log.push_back("-- stop");
  EXPECT_EQ(outcome(vm.stop()), "ok");
  EXPECT_EQ(vm.run_state().value(), RunState::Ended);
  EXPECT_TRUE(vm.active_calls().empty());
  log.push_back("-- reset");
  EXPECT_EQ(outcome(vm.reset()), "ok");
  // Nothing follows the reset marker: stop had already released every call.
  EXPECT_EQ(log, (Lines{"-- run", "generate a#0", "poll a#0", "generate b#0", "poll b#0", "-- stop",
                        "terminate b#0", "drop b#0", "terminate a#0", "drop a#0", "generate fin#0",
                        "poll fin#0", "poll fin#0", "drop fin#0", "-- reset"}));
}

TEST_F(InterpreterTest, StopBeforeTheFirstRunRunsEndWithoutValidation) {
  // A run would refuse this program at validation, since "nowhere" is not registered. Stop goes
  // straight to `__end` at 1 and succeeds.
  Interpreter vm = load("jump 4\n__end:\npush 1\nreturn\nget \"nowhere\"\n");
  EXPECT_EQ(outcome(vm.stop()), "ok");
  EXPECT_EQ(vm.run_state().value(), RunState::Ended);
}

TEST_F(InterpreterTest, FailedTerminateAbandonsStopAndIsNotRepeated) {
  Interpreter vm = load(
      "jump 8\n"
      "#a:\ncall \"a\" 0\nreturn\n"
      "__end:\npush 1\nset \"mark\"\nreturn\n"
      "call_parallel \"#a\" 0 \"#a\" 0\n");
  callable(vm, "a", {}, true);
  property(vm, "mark");
  EXPECT_EQ(run(vm), "paused");
  // Each stop gives up at its first failing terminate and the next one carries on with the calls
  // not yet asked: a#1, then a#0. Only the third finds none left and runs `__end`, hence the
  // single set at the end of the log.
  EXPECT_EQ(outcome(vm.stop()), "terminate of a#1 failed");
  EXPECT_EQ(vm.run_state().value(), RunState::Paused);
  EXPECT_EQ(outcome(vm.stop()), "terminate of a#0 failed");
  EXPECT_EQ(outcome(vm.stop()), "ok");
  EXPECT_EQ(log, (Lines{"-- run", "is_settable mark", "generate a#0", "poll a#0", "generate a#1",
                        "poll a#1", "terminate a#1", "terminate a#0", "set mark 1"}));
}

TEST_F(InterpreterTest, ResetDropsCallsWithoutTerminateAndRestartsIdsAtZero) {
  Interpreter vm = load("call \"a\" 0\n");
  callable(vm, "a", {});
  EXPECT_EQ(run(vm), "paused");
  EXPECT_EQ(run(vm), "paused");
  EXPECT_EQ(vm.next_call_id(), 1u);
  log.push_back("-- reset");
  EXPECT_EQ(outcome(vm.reset()), "ok");
  EXPECT_EQ(vm.next_call_id(), 0u);
  EXPECT_EQ(vm.run_state().value(), RunState::Fresh);
  EXPECT_EQ(run(vm), "paused");
  EXPECT_TRUE(vm.active_calls().contains(0));
  // Reset restarts the interpreter's ids but not the fake's own serial number, so the call logged
  // as a#1 is the one held under id 0.
  EXPECT_EQ(log, (Lines{"-- run", "generate a#0", "poll a#0", "-- run", "poll a#0", "-- reset",
                        "drop a#0", "-- run", "generate a#1", "poll a#1"}));
}

TEST_F(InterpreterTest, AFailedRunBlocksResetUntilStop) {
  // A pop on an empty stack does not fail, so the underflow comes from the dup at address 1.
  Interpreter vm = load("pop\ndup\n");
  EXPECT_EQ(run(vm), "[address 1] Stack underflow");
  EXPECT_EQ(vm.run_state().value(), RunState::Running);
  EXPECT_EQ(outcome(vm.reset()), "Cannot modify interpreter state while it's running");
  EXPECT_EQ(outcome(vm.stop()), "ok");
  EXPECT_EQ(outcome(vm.reset()), "ok");
  EXPECT_EQ(vm.run_state().value(), RunState::Fresh);
}

TEST_F(InterpreterTest, AFailureInsideEndLeavesTheStateEnding) {
  // The jump of 3 lands just past the last instruction: the main part ends at once and `__end`
  // starts in the same run, where its dup fails at address 2.
  Interpreter vm = load("jump 3\n__end:\ndup\n");
  EXPECT_EQ(run(vm), "[address 2] Stack underflow");
  EXPECT_EQ(vm.run_state().value(), RunState::Ending);
  EXPECT_EQ(outcome(vm.reset()), "Cannot modify interpreter state while it's running");
}

// Runs after a failure inside `__end` carry it on from where it stopped;
// once it ends, the end sequence is complete and is not started again.
TEST_F(InterpreterTest, RunsAfterAFailureInsideEndFinishIt) {
  Interpreter vm = load("jump 4\n__end:\ncall \"f\" 0\nreturn\n");
  callable(vm, "f", {Poll::Fail, Poll::Done});
  EXPECT_EQ(run(vm), "poll of f#0 failed");
  // Unlike an `__end` that runs through undisturbed, one resumed after a failure pauses like
  // ordinary code: the finished call ends this run and the return waits for the next.
  EXPECT_EQ(run(vm), "paused");
  EXPECT_EQ(vm.run_state().value(), RunState::Ending);
  EXPECT_EQ(run(vm), "finished");
  EXPECT_EQ(vm.run_state().value(), RunState::Ended);
  EXPECT_EQ(outcome(vm.reset()), "ok");
  // A single generate line shows that `__end` was carried on and not entered afresh.
  EXPECT_EQ(log, (Lines{"-- run", "generate f#0", "poll f#0", "-- run", "poll f#0", "drop f#0",
                        "-- run"}));
}

}  // namespace
}  // namespace vorn

// Whole programs, compiled and run in an interpreter with recording natives:
// what the source means is what happens. "/" marks the end of a run that
// left work for the next one.
#include <gtest/gtest.h>

#include "compiler_fixture.hpp"

namespace vorn {
namespace {

using fakes::Lines;

// Compiles a source with the fixture, hands the program to an interpreter and compares the ordered
// log of native calls, property accesses and run ends with an exact list. A test registers its
// natives first, because compiling looks them up. The handover empties the registry into the
// interpreter, so each test runs a single program.
class CompilerRunTest : public fakes::CompilerFixture {};

// Each pass leaves two marks, one for the call and one for `yield`. At `$i` = 3 the condition
// fails and the group returns to `toggle 99`.
TEST_F(CompilerRunTest, GroupWithAParameterLoopsAndYields) {
  native("toggle");
  EXPECT_EQ(
      run("group blink $n {\n"
          "  $i = 0;\n"
          "  while $i < $n { toggle $i; $i += 1; yield; }\n"
          "}\n"
          "blink 3;\n"
          "toggle 99;\n"),
      (Lines{"toggle 0", "/", "/", "toggle 1", "/", "/", "toggle 2", "/", "/", "toggle 99", "/"}));
}

TEST_F(CompilerRunTest, WordsSelectTheGroupFormAndOnlyValuesArrive) {
  native("say");
  EXPECT_EQ(run("group turn left $deg { say \"left\" $deg; }\n"
                "group spin $times fast { say $times; }\n"
                "turn left 90; spin 2 fast;\n"),
            (Lines{"say \"left\" 90", "/", "say 2", "/"}));
}

TEST_F(CompilerRunTest, ConditionalsTakeTheRightBranch) {
  native("say");
  EXPECT_EQ(run("$x = 3;\n"
                "if $x > 5 { say 1; } else if $x > 2 { say 2; } else { say 3; }\n"
                "unless $x == 3 { say 4; } else { say 5; }\n"),
            (Lines{"say 2", "/", "say 5", "/"}));
}

// The inner loop breaks at `$j` = `$i`, giving 0 0 and 1 1; the outer one breaks when `$i` becomes
// 2, before its own limit of 3.
TEST_F(CompilerRunTest, BreaksLeaveTheirOwnLoop) {
  native("say");
  EXPECT_EQ(run("$i = 0;\n"
                "until $i == 3 {\n"
                "  $j = 0;\n"
                "  while true { if $j == $i { break; } $j += 1; }\n"
                "  say $i $j;\n"
                "  $i += 1;\n"
                "  if $i == 2 { break; }\n"
                "}\n"
                "say \"end\" $i;\n"),
            (Lines{"say 0 0", "/", "say 1 1", "/", "say \"end\" 2", "/"}));
}

// No `get p` comes before the first two results, since the left operand decides. `2 and $p` needs
// both sides and gives a boolean, not 5.
TEST_F(CompilerRunTest, ShortCircuitKeepsTheDecidingOperand) {
  native("say");
  property("p", true, Value::number(5));
  EXPECT_EQ(run("use $p;\n"
                "$a = 0 and $p; say $a;\n"
                "$b = \"yes\" or $p; say $b;\n"
                "$c = 2 and $p; say $c;\n"
                "$d = 0 xor nil; say $d;\n"),
            (Lines{"say 0", "/", "say \"yes\"", "/", "get p", "say true", "/", "say false", "/"}));
}

TEST_F(CompilerRunTest, PropertiesAreReadAndWritten) {
  native("report");
  property("speed", true, Value::number(1));
  EXPECT_EQ(
      run("use $speed;\n"
          "$speed += 2;\n"
          "report $speed;\n"
          "$speed = \"fast\";\n"),
      (Lines{"get speed", "set speed 3", "get speed", "report 3", "/", "set speed \"fast\""}));
}

// `move` needs two polls, so the block lasts two runs although `beep` starts along with it.
TEST_F(CompilerRunTest, ParallelStartsEveryCallAndWaitsForAll) {
  native("move", fakes::taking_polls(2));
  native("beep");
  native("done");
  EXPECT_EQ(run("group turn left $deg { beep $deg; }\n"
                "parallel { move 1 2; turn left 90; move 3; }\n"
                "done;\n"),
            (Lines{"move 1 2", "beep 90", "move 3", "/", "/", "done", "/"}));
}

// `watch` ends first, and `wait` is terminated before the next statement starts.
TEST_F(CompilerRunTest, RaceEndsWithTheFirstAndTerminatesTheRest) {
  native("wait", fakes::taking_polls(100));
  native("beep");
  EXPECT_EQ(run("group watch { yield; beep; }\n"
                "race { wait 5; watch; }\n"
                "beep \"after\";\n"),
            (Lines{"wait 5", "/", "beep", "/", "terminate wait", "beep \"after\"", "/"}));
}

TEST_F(CompilerRunTest, GroupsCallEarlierGroupsAndEndRunsLast) {
  native("say");
  EXPECT_EQ(run("group __end { say \"end\"; }\n"
                "group inner $v { say $v; }\n"
                "group outer $v { inner $v * 2; return; say \"never\"; }\n"
                "outer 4; say \"main\";\n"),
            (Lines{"say 8", "/", "say \"main\"", "/", "say \"end\""}));
}

// `$a` takes slot 0 at compile time although its assignment is skipped, so `$b` gets slot 1 of a
// stack where slot 0 was never filled.
TEST_F(CompilerRunTest, VariableAssignedInASkippedBranchShiftsLaterSlots) {
  native("say");
  EXPECT_EQ(run("if false { $a = 1; } $b = 2; say $b;"),
            (Lines{"[address 8] Attempt to index outside of the stack"}));
}

}  // namespace
}  // namespace vorn

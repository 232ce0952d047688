// The code the compiler generates for each construct, its compile-time
// messages and their order, and its registry.
#include "vorn/compiler.hpp"

#include <gtest/gtest.h>

#include <string>

#include "compiler_fixture.hpp"
#include "vorn/lib.hpp"

namespace vorn {
namespace {

using fakes::CompilerFixture;
using fakes::Lines;
using fakes::LoggedOptions;
using fakes::text;

// Compiles short sources and compares the outcome with exact IR listings, exact error messages or
// the contents of the registry. Tests first register natives and properties through the fixture,
// because the compiler looks names up and questions the host while it compiles. The fixture's `ir`
// expects success and `errors` expects failure, and both go through the same compiler slot, so
// what was registered stays for later compilations in that test. Two tables feed parameterized
// tests with one source per case, and the shared log shows which questions reached the host.
class CompilerCodeTest : public CompilerFixture {};
class CompilerErrorTest : public CompilerFixture {};
class CompilerRegistryTest : public CompilerFixture {};

// ---------------------------------------------------------------------------
// Program layout and the worked examples

TEST_F(CompilerCodeTest, EmptySourceIsASingleJumpOverNothing) {
  // The leading jump steps over the group bodies to the top-level code. Jumps are relative, so
  // with no groups it is `jump 1`, which simply goes on to the next address.
  EXPECT_EQ(ir(""), "jump 1\n");
  EXPECT_EQ(ir("# only a comment\n   \n"), "jump 1\n");
}

TEST_F(CompilerCodeTest, BlinkGroupWithLoop) {
  native("toggle");
  // A label takes up an address of its own. With `jump 17` at address 0, `blink:` is 1 and `push
  // 3` is 17, the start of the top-level code. `jump_unless 8` at address 7 lands on the `pop` at
  // 15, and `jump -10` at 14 returns to address 4, where the condition is evaluated again. The
  // parameter holds slot 0, so `$i` gets slot 1, and the single `pop` removes the one parameter.
  EXPECT_EQ(ir("group blink $n {\n"
               "  $i = 0;\n"
               "  while $i < $n {\n"
               "    toggle;\n"
               "    $i += 1;\n"
               "    yield;\n"
               "  }\n"
               "}\n"
               "blink 3;\n"),
            text({"jump 17", "blink:", "push 0", "store 1", "load 1", "load 0", "lt",
                  "jump_unless 8", "call \"toggle\" 0", "load 1", "push 1", "add", "store 1",
                  "yield", "jump -10", "pop", "return", "push 3", "call \"blink\" 1"}));
}

TEST_F(CompilerCodeTest, IfElseJumpsOverTheOtherBranch) {
  native("a");
  native("b");
  // `jump_unless 3` has to clear both the call of `a` and the jump that ends this branch. From
  // address 6 it reaches the call of `b` at 9, while `jump 2` at 8 goes past that call to 10.
  EXPECT_EQ(ir("$x = 2; if $x > 1 { a; } else { b; }"),
            text({"jump 1", "push 2", "store 0", "load 0", "push 1", "gt", "jump_unless 3",
                  "call \"a\" 0", "jump 2", "call \"b\" 0"}));
}

TEST_F(CompilerCodeTest, RaceWithANativeAndAGroup) {
  native("wait");
  // The race names labels to start, and a native has none, so the compiler adds the wrapper
  // `#wait:`, which passes its one value on and returns. Wrappers come after the declared groups,
  // and the leading jump skips both: `watch:` and its `return`, then the three lines of the
  // wrapper, make `jump 6`.
  EXPECT_EQ(ir("group watch { } race { wait 5; watch; }"),
            text({"jump 6", "watch:", "return", "#wait:", "call \"wait\" 1", "return", "push 5",
                  "call_race \"#wait\" 1 \"watch\" 0"}));
}

// ---------------------------------------------------------------------------
// Statements and expressions, source to IR

struct CodeCase {
  // Becomes the last part of the test's name, so it must be unique within the table and made of
  // letters, digits or underscores.
  const char* name;
  const char* source;
  Lines code;  // after the leading jump
};

class CompilerStatementTest : public CompilerFixture,
                              public ::testing::WithParamInterface<CodeCase> {};

TEST_P(CompilerStatementTest, CompilesTo) {
  native("a");
  native("b");
  native("move");
  property("speed");
  property("n");
  const CodeCase& c = GetParam();
  // Holds only while no case adds a group or a parallel call of a native; either would put code in
  // front and lengthen the jump.
  Lines expected{"jump 1"};
  expected.insert(expected.end(), c.code.begin(), c.code.end());
  // The listings fix the jump distances too. In `BreakInsideABranch` the condition of the loop
  // starts at address 3, `break` is `jump 4` at 7 and leads to 11, just past the `jump -7` at 10
  // that closes the loop. An `if` without `else` still ends in `jump 1`, so its condition skips
  // one address more than the body holds.
  EXPECT_EQ(ir(c.source), text(expected));
}

// Every case starts $x (slot 0) and $y (slot 1) where it needs variables.
const CodeCase statement_cases[] = {
    {"IfWithoutElse",
     "$x = 1; if $x { a; }",
     {"push 1", "store 0", "load 0", "jump_unless 3", "call \"a\" 0", "jump 1"}},
    {"UnlessNegates",
     "$x = 1; unless $x { a; }",
     {"push 1", "store 0", "load 0", "not", "jump_unless 3", "call \"a\" 0", "jump 1"}},
    {"ElseIfNests",
     "$x = 1; if $x { a; } else if $x { b; }",
     {"push 1", "store 0", "load 0", "jump_unless 3", "call \"a\" 0", "jump 5", "load 0",
      "jump_unless 3", "call \"b\" 0", "jump 1"}},
    {"EmptyLoop",
     "$x = 1; while $x { }",
     {"push 1", "store 0", "load 0", "jump_unless 2", "jump -2"}},
    {"UntilNegates",
     "$x = 1; until $x { a; }",
     {"push 1", "store 0", "load 0", "not", "jump_unless 3", "call \"a\" 0", "jump -4"}},
    {"BreakLeavesTheLoop",
     "$x = 1; while $x { break; }",
     {"push 1", "store 0", "load 0", "jump_unless 3", "jump 2", "jump -3"}},
    {"BreakInsideABranch",
     "$x = 1; while $x { if $x { break; } a; }",
     {"push 1", "store 0", "load 0", "jump_unless 7", "load 0", "jump_unless 3", "jump 4", "jump 1",
      "call \"a\" 0", "jump -7"}},
    {"InnerBreakLeavesOnlyTheInnerLoop",
     "$x = 1; while $x { while $x { break; } a; }",
     {"push 1", "store 0", "load 0", "jump_unless 7", "load 0", "jump_unless 3", "jump 2",
      "jump -3", "call \"a\" 0", "jump -7"}},
    {"OuterBreakBeforeTheInnerLoop",
     "$x = 1; while $x { break; while $x { } }",
     {"push 1", "store 0", "load 0", "jump_unless 6", "jump 5", "load 0", "jump_unless 2",
      "jump -2", "jump -6"}},
    {"YieldAndReturn", "yield; return;", {"yield", "return"}},
    {"CallPassesOnlyValues", "move forward 3 fast;", {"push 3", "call \"move\" 1"}},
    {"CallWithoutArguments", "a;", {"call \"a\" 0"}},
    {"EmptyParallel", "parallel { }", {"call_parallel"}},
    {"EmptyRace", "race { }", {"call_race"}},
    {"ReassignmentKeepsTheSlot", "$x = 1; $x = 2;", {"push 1", "store 0", "push 2", "store 0"}},
    {"SlotsInOrderOfFirstAssignment",
     "$x = 1; $y = 2; $x = $y;",
     {"push 1", "store 0", "push 2", "store 1", "load 1", "store 0"}},
    {"VariableFirstAssignedInABranch",
     "$x = 1; if $x { $y = 2; } $y = 3;",
     {"push 1", "store 0", "load 0", "jump_unless 4", "push 2", "store 1", "jump 1", "push 3",
      "store 1"}},
    {"LeftOperandFirst",
     "$x = 1; $y = 2; $x = $x - $y;",
     {"push 1", "store 0", "push 2", "store 1", "load 0", "load 1", "sub", "store 0"}},
    {"Negation",
     "$x = 1; $y = -$x; $y = -5;",
     {"push 1", "store 0", "load 0", "neg", "store 1", "push -5", "store 1"}},
    {"AbsoluteValueBars",
     "$x = 1; $y = |$x - 3|;",
     {"push 1", "store 0", "load 0", "push 3", "sub", "abs", "store 1"}},
    {"Parentheses", "$x = (1 + 2) * 3;", {"push 1", "push 2", "add", "push 3", "mul", "store 0"}},
    {"AndShortCircuits",
     "$x = 1; $y = 2; $x = $x and $y;",
     {"push 1", "store 0", "push 2", "store 1", "load 0", "dup", "jump_unless 3", "load 1", "and",
      "store 0"}},
    {"OrShortCircuits",
     "$x = 1; $y = 2; $x = $x or $y;",
     {"push 1", "store 0", "push 2", "store 1", "load 0", "dup", "jump_if 3", "load 1", "or",
      "store 0"}},
    {"XorEvaluatesBoth",
     "$x = 1; $y = 2; $x = $x xor $y;",
     {"push 1", "store 0", "push 2", "store 1", "load 0", "load 1", "xor", "store 0"}},
    {"NotOperator", "$x = not true;", {"push true", "not", "store 0"}},
    {"ArithmeticOperators",
     "$x = 1 + 2 - 3 * 4 / 5 % 6 ^ 7;",
     {"push 1", "push 2", "add", "push 3", "push 4", "mul", "push 5", "div", "push 6", "push 7",
      "exp", "mod", "sub", "store 0"}},
    {"ComparisonOperators",
     "$x = 1 == 2 != 3 < 4 <= 5 > 6 >= 7;",
     {"push 1", "push 2", "eq", "push 3", "push 4", "lt", "push 5", "le", "push 6", "gt", "push 7",
      "ge", "ne", "store 0"}},
    {"Literals",
     "$x = \"hi there\"; $x = 'q'; $x = false; $x = nil; $x = 2.5;",
     {"push \"hi there\"", "store 0", "push \"q\"", "store 0", "push false", "store 0", "push nil",
      "store 0", "push 2.5", "store 0"}},
    {"CompoundAssignments",
     "$x = 1; $x -= 2; $x ^= 3;",
     {"push 1", "store 0", "load 0", "push 2", "sub", "store 0", "load 0", "push 3", "exp",
      "store 0"}},
    {"PropertyReadAfterUse", "use $speed; $x = $speed;", {"get \"speed\"", "store 0"}},
    {"PropertyUseComesFirst", "$x = $speed; use $speed;", {"get \"speed\"", "store 0"}},
    {"PropertyWriteNeedsNoUse", "$speed = 1;", {"push 1", "set \"speed\""}},
    {"PropertyWinsOverVariable",
     "use $n; $n = 3; $x = $n;",
     {"push 3", "set \"n\"", "get \"n\"", "store 0"}},
    {"CompoundPropertyAssignment",
     "use $speed; $speed += 1;",
     {"get \"speed\"", "push 1", "add", "set \"speed\""}},
};

INSTANTIATE_TEST_SUITE_P(Compiler, CompilerStatementTest, ::testing::ValuesIn(statement_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The words `left` and `fast` take no slot: `$deg` is 0, `$by` is 1 and the first new variable
// `$x` is 2. The two pops match the two values that the call passes, not the four pieces of the
// declaration.
TEST_F(CompilerCodeTest, GroupParametersTakeTheFirstSlotsAndArePopped) {
  EXPECT_EQ(ir("group turn left $deg fast $by { $x = $deg + $by; }\n"
               "turn left 90 fast 2;"),
            text({"jump 9", "turn:", "load 0", "load 1", "add", "store 2", "pop", "pop", "return",
                  "push 90", "push 2", "call \"turn\" 2"}));
}

// The repeated name resolves to slot 0 and counts once when slots are given out, so `$b` gets slot
// 1 and not 2. The values are still counted separately: the caller pushes two, and the body pops
// two.
TEST_F(CompilerCodeTest, GroupWithAParameterNamedTwice) {
  EXPECT_EQ(ir("group g $a $a { $b = $a; } g 1 2;"),
            text({"jump 7", "g:", "load 0", "store 1", "pop", "pop", "return", "push 1", "push 2",
                  "call \"g\" 2"}));
}

// Both scopes count from slot 0, so `$x` is slot 1 inside the group and slot 0 outside. The body
// stands first in the program even though `$x = 1` precedes it in the source.
TEST_F(CompilerCodeTest, GroupScopesAreSeparateFromTheTopLevel) {
  EXPECT_EQ(ir("$x = 1; group g { $y = 2; $x = 3; } $y = $x;"),
            text({"jump 7", "g:", "push 2", "store 0", "push 3", "store 1", "return", "push 1",
                  "store 0", "load 0", "store 1"}));
}

// Body and parameters are both replaced: the call of `x` leaves no trace, and `g;` without
// arguments fits the second declaration.
TEST_F(CompilerCodeTest, RedeclaredGroupKeepsOnlyTheLastBody) {
  native("x");
  native("y");
  // Allowed while no call of the group has been compiled.
  EXPECT_EQ(ir("group g $a { x; } group g { y; } g;"),
            text({"jump 4", "g:", "call \"y\" 0", "return", "call \"g\" 0"}));
}

// The names are neither in alphabetical order nor in the order of the calls, so sorting the groups
// by name or by first use would fail here.
TEST_F(CompilerCodeTest, GroupBodiesInDeclarationOrder) {
  EXPECT_EQ(ir("group b { } group a { yield; } group c { } a; b; c;"),
            text({"jump 8", "b:", "return", "a:", "yield", "return", "c:", "return", "call \"a\" 0",
                  "call \"b\" 0", "call \"c\" 0"}));
}

// Pushing 4, 3, 2, 1 leaves the first value of the first call on top of the stack. The word `up`
// is checked but not passed, so `#move` is listed with 2 values.
TEST_F(CompilerCodeTest, ParallelValuesGoOnInReverse) {
  native("move");
  EXPECT_EQ(ir("group g $a $b { } parallel { g 1 2; move 3 up 4; }"),
            text({"jump 8", "g:", "pop", "pop", "return", "#move:", "call \"move\" 2", "return",
                  "push 4", "push 3", "push 2", "push 1", "call_parallel \"g\" 2 \"#move\" 2"}));
}

// The first wrapper gets the plain name `#wait` whatever its count; later ones add their count, as
// in `#wait#2`. `wait short` passes no value, because a word is not counted, and so needs
// `#wait#0`.
TEST_F(CompilerCodeTest, OneWrapperPerCallableAndCount) {
  native("wait");
  // The same count shares the first wrapper; another count needs its own,
  // since a wrapper passes a fixed number of values.
  EXPECT_EQ(ir("parallel { wait 1; wait 2; } race { wait short; wait 1 2; }"),
            text({"jump 10", "#wait:", "call \"wait\" 1", "return", "#wait#0:", "call \"wait\" 0",
                  "return", "#wait#2:", "call \"wait\" 2", "return", "push 2", "push 1",
                  "call_parallel \"#wait\" 1 \"#wait\" 1", "push 2", "push 1",
                  "call_race \"#wait#0\" 0 \"#wait#2\" 2"}));
}

TEST_F(CompilerCodeTest, DeepestTreesTheParserAcceptsCompile) {
  // A left-deep chain as high as the parser allows, inside blocks nested as
  // deep as it allows.
  std::string source;
  for (int i = 0; i < 200; ++i)
    source += "while true { ";
  source += "$x = 1";
  for (int i = 0; i < 4000; ++i)
    source += " + 1";
  source += ";";
  for (int i = 0; i < 200; ++i)
    source += " }";
  CompileResult result = compiler().compile(source);
  ASSERT_TRUE(result.ok()) << ::testing::PrintToString(fakes::rendered(result.errors));
  // One leading jump; three instructions for each of the 200 loops, namely `push true`,
  // `jump_unless` and the jump back; 4001 pushes, 4000 additions and one store, 8603 in all. The
  // total also shows that sums of literals are not folded and that labels or padding do not creep
  // in.
  EXPECT_EQ(result.program.size(), 1u + 200 * 3 + 4001 + 4000 + 1);
}

// ---------------------------------------------------------------------------
// Calls as the host sees them

TEST_F(CompilerCodeTest, CheckSyntaxSeesWordsByTextAndValuesWithoutThem) {
  native("move");
  ir("$x = 1; move forward 3; move; parallel { move left $x; }");
  // One entry per call, in source order, with the call inside `parallel` included. The literal `3`
  // and the variable `$x` look the same to the host, which learns that a value comes but not which
  // one.
  EXPECT_EQ(log.checks, (Lines{"move 'forward' a value", "move", "move 'left' a value"}));
}

TEST_F(CompilerCodeTest, CheckSyntaxIsAskedAtEveryCompilation) {
  native("move");
  ir("move 1;");
  ir("move 1;");
  // An answer is not kept from one compilation to the next, even for the same source.
  EXPECT_EQ(log.checks.size(), 2u);
}

TEST_F(CompilerCodeTest, IsSettableIsAskedAtEveryAssignment) {
  property("speed");
  ir("$speed = 1; $speed = 2;");
  // Nor is this answer kept within one compilation: two assignments to one property ask twice.
  EXPECT_EQ(log.settable_asks, 2);
}

// ---------------------------------------------------------------------------
// Compile-time messages

struct ErrorCase {
  const char* name;
  const char* source;
  // The whole list is compared, so a missing message, an extra one or a changed order fails the
  // case.
  Lines errors;
};

class CompilerMessageTest : public CompilerFixture,
                            public ::testing::WithParamInterface<ErrorCase> {};

// Besides the working `move` and `speed`, each of the others fails in its own way: `pair` refuses
// a second argument, `locked` answers that it cannot be set, and `broken` gives an error instead
// of an answer. That error is passed on as it is, without the compiler's own wording.
TEST_P(CompilerMessageTest, Reports) {
  native("move");
  native("pair", fakes::refusing_more_than(1));
  property("speed");
  property("locked", false);
  property("broken", Error{HostError{"ValueError('no')"}});
  EXPECT_EQ(errors(GetParam().source), GetParam().errors);
}

// The later cases fix the order and extent of checking. Faulty `use` declarations come first,
// wherever they stand, and the rest follows in source order. When a call fails its own check, its
// arguments are not compiled: `beep $a` reports `beep` but not `$a`. In a parallel block one
// failing call skips the arguments of all calls, even those of calls already checked. Both
// operands of a binary operator are compiled even if the first fails. Group arity counts words as
// well as values, so `turn left $deg` expects 2.
const ErrorCase error_cases[] = {
    {"UnknownCallable", "beep;", {"No callable named 'beep' was registered"}},
    {"GroupArity",
     "group turn left $deg { } turn left;",
     {"Call to 'turn' expected 2 arguments but got 1"}},
    {"GroupWrongWord",
     "group turn left $deg { } turn right 90;",
     {"Argument at position 0 should be 'left'"}},
    {"GroupValueForWord",
     "group turn left $deg { } turn 90 left;",
     {"Argument at position 0 should be 'left'"}},
    {"GroupWordForValue", "group go $a { } go fast;", {"Argument at position 0 should be a value"}},
    {"GroupLaterPosition", "group go $a b { } go 1 c;", {"Argument at position 1 should be 'b'"}},
    {"GroupDeclaredLater", "g; group g { }", {"No callable named 'g' was registered"}},
    {"GroupCallingItself", "group g { g; }", {"No callable named 'g' was registered"}},
    {"GroupNamedLikeACallable",
     "group move { }",
     {"A callable named 'move' is already registered"}},
    {"UnknownProperty", "use $nope;", {"No property named 'nope' was registered"}},
    {"UndeclaredProperty",
     "$x = $speed;",
     {"The 'speed' property was not declared with a 'use' statement"}},
    {"CompoundAssignmentReadsTheProperty",
     "$speed += 1;",
     {"The 'speed' property was not declared with a 'use' statement"}},
    {"NotSettable", "$locked = 1;", {"[line 0] External property 'locked' not settable"}},
    {"IsSettableFails", "$broken = 1;", {"ValueError('no')"}},
    {"VariableBeforeAssignment",
     "$y = $x; $x = 1;",
     {"[line 0] Variable 'x' used before it was declared"}},
    {"SelfReferenceOnFirstAssignment",
     "$x = $x + 1;",
     {"[line 0] Variable 'x' used before it was declared"}},
    {"TopLevelVariableInAGroup",
     "$x = 1; group g { $y = $x; }",
     {"[line 0] Variable 'x' used before it was declared"}},
    {"ParameterOutsideItsGroup",
     "group g $a { } $y = $a;",
     {"[line 0] Variable 'a' used before it was declared"}},
    {"HostRefusesTheCall", "pair 1 2;", {"AssertionError('pair takes fewer arguments')"}},
    {"HostRefusesInParallel",
     "parallel { pair 1 2; }",
     {"AssertionError('pair takes fewer arguments')"}},
    {"UnknownInParallel",
     "parallel { move 1; beep; }",
     {"No callable named 'beep' was registered"}},
    {"NumberAsParallelName", "race { 5; }", {"No callable named '5' was registered"}},
    {"EveryFailingOperandReported",
     "$x = $a + $b;",
     {"[line 0] Variable 'a' used before it was declared",
      "[line 0] Variable 'b' used before it was declared"}},
    {"FailedCheckSkipsTheArguments",
     "beep $a; move $b;",
     {"No callable named 'beep' was registered",
      "[line 0] Variable 'b' used before it was declared"}},
    {"FailedParallelSkipsAllArguments",
     "parallel { move $a; beep $b; }",
     {"No callable named 'beep' was registered"}},
    {"ErrorsInsideNestedPieces",
     "$x = 1; if $x { nope1; } else { while $x { nope2; } } group g { nope3; }",
     {"No callable named 'nope1' was registered", "No callable named 'nope2' was registered",
      "No callable named 'nope3' was registered"}},
    {"UseDeclarationsFirstThenSourceOrder",
     "beep; $y = $z; group move { } move forward; use $nope;",
     {"No property named 'nope' was registered", "No callable named 'beep' was registered",
      "[line 0] Variable 'z' used before it was declared",
      "A callable named 'move' is already registered"}},
    {"RedeclaredAfterACall",
     "group g { } $a = 1; g; group g $x { }",
     {"[line 0] Group 'g' is declared again after a call of it"}},
    {"RedeclaredCallingItsOldSelf",
     "group count { } group count { count; }",
     {"[line 0] Group 'count' is declared again after a call of it"}},
    {"RedeclaredAfterAParallelCall",
     "group g { } parallel { g; } group g { }",
     {"[line 0] Group 'g' is declared again after a call of it"}},
    {"EndGroupWithParameters",
     "group __end $a { }",
     {"[line 0] The '__end' group cannot take parameters"}},
    {"RefusedGroupLeavesTheScopeAlone",
     "group move $a { } $y = $a; $b = 1; $c = $b;",
     {"A callable named 'move' is already registered",
      "[line 0] Variable 'a' used before it was declared"}},
};

INSTANTIATE_TEST_SUITE_P(Compiler, CompilerMessageTest, ::testing::ValuesIn(error_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CompilerErrorTest, SyntaxErrorYieldsOnlyTheParserErrors) {
  ::testing::internal::CaptureStdout();
  // `beep` and `nope` are unknown and `$y` is unassigned, yet none is reported: after a syntax
  // error the compiler stops before it looks at names.
  const Lines found = errors("beep; $x = ; nope $y;");
  // The parser prints the token it stopped at to standard output. Capturing keeps that out of the
  // test's own output and lets the exact text be checked; the capture must be ended here before
  // another one can start.
  const std::string dump = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(found, (Lines{"[line 1] Expect expression"}));
  EXPECT_EQ(dump, "Some(OwnedToken { ty: Semicolon, line: 1, lexeme: \";\", literal: None })\n");
}

TEST_F(CompilerErrorTest, ParallelChecksStopAtTheFirstFailure) {
  native("a");
  native("b");
  EXPECT_EQ(errors("parallel { a; nope; b; }"), (Lines{"No callable named 'nope' was registered"}));
  // `a` was asked before the failure, and `b` does not reach the host at all.
  EXPECT_EQ(log.checks, (Lines{"a"}));
}

// The source is never read: its length alone refuses it.
TEST_F(CompilerErrorTest, ASourceOf4GiBOrMoreIsRefused) {
  const char byte = ' ';
  // The view claims 2^32 bytes over a single one, so a compiler that looked at the text before its
  // length would read past `byte`. The shift needs a `std::size_t` of more than 32 bits.
  const std::string_view huge(&byte, std::size_t{1} << 32);
  CompileResult result = compiler().compile(huge);
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(render(result.errors[0]), "[line 0] Source text of 4 GiB or more cannot be compiled");
}

TEST_F(CompilerErrorTest, AFailedCompilationYieldsNoProgramEvenWithGoodCode) {
  native("a");
  CompileResult result = compiler().compile("a; a; beep; a;");
  // The three good calls of `a` are dropped too, so a caller cannot run part of a failed source by
  // mistake.
  EXPECT_TRUE(result.program.empty());
  EXPECT_EQ(result.errors.size(), 1u);
}

// ---------------------------------------------------------------------------
// Registry and compilation state

TEST_F(CompilerRegistryTest, DuplicateNamesAreRefusedAndTheFirstStays) {
  // This native refuses every argument, so `beep 1;` below fails as `errors` requires. The second
  // generator carries the name `other`, and the log would show that name if it had taken the place
  // of the first.
  native("beep", fakes::refusing_more_than(0));
  Status again = compiler().register_callable(
      "beep", std::make_unique<fakes::LoggedGenerator>("other", log, LoggedOptions{}));
  ASSERT_TRUE(again);
  EXPECT_EQ(render(*again), "A callable named 'beep' is already registered");
  errors("beep 1;");
  EXPECT_EQ(log.checks, (Lines{"beep a value"}));

  property("speed");
  Status twice = compiler().register_property(
      "speed", std::make_unique<fakes::LoggedProperty>("speed", log, true, Value::nil()));
  ASSERT_TRUE(twice);
  EXPECT_EQ(render(*twice), "A property named 'speed' is already registered");
}

TEST_F(CompilerRegistryTest, OneNameMayBeBothACallableAndAProperty) {
  native("speed");
  property("speed");
  // Callables and properties are looked up separately: the first `speed` is a call by its
  // position, and `$speed` is a read of the property.
  EXPECT_EQ(ir("use $speed; speed $speed;"), text({"jump 1", "get \"speed\"", "call \"speed\" 1"}));
}

// The hook runs inside `check_syntax`, in the middle of a compilation, and tries to register a
// property, to compile again and to hand the compiler over. All three are refused with the same
// message, while the outer compilation goes on and succeeds because the hook itself returns no
// error. The results are kept in locals and checked afterwards, once `ir` has returned.
TEST_F(CompilerRegistryTest, HooksCannotChangeTheCompilerWhileItRuns) {
  Status registered;
  Errors nested;
  std::optional<Error> handed_over;
  native("probe", fakes::with_hook([&]() -> Status {
           registered = compiler().register_property(
               "late", std::make_unique<fakes::LoggedProperty>("late", log, true, Value::nil()));
           // Refused before the source is compiled; otherwise `probe` would be checked again and
           // the hook would call itself without end.
           nested = compiler().compile("probe;").errors;
           Result<Interpreter> interpreter = into_interpreter(slot, {});
           if (!interpreter) handed_over = interpreter.error();
           return std::nullopt;
         }));
  EXPECT_EQ(ir("probe;"), text({"jump 1", "call \"probe\" 0"}));
  ASSERT_TRUE(registered);
  EXPECT_EQ(render(*registered), "Cannot modify compiler state while it's running");
  EXPECT_EQ(fakes::rendered(nested), (Lines{"Cannot modify compiler state while it's running"}));
  ASSERT_TRUE(handed_over);
  EXPECT_EQ(render(*handed_over), "Cannot modify compiler state while it's running");
  // `probe` is still registered, so the refused handover took nothing out of the registry.
  EXPECT_EQ(compiler().callables().size(), 1u);
  EXPECT_FALSE(compiler().compiling());
  property("late");  // allowed again once the compilation is over
}

TEST_F(CompilerRegistryTest, CompilationsShareNothing) {
  property("speed");
  ir("use $speed; $x = $speed; group g { }");
  // The first source declared `g`, assigned `$x` and allowed reads of `$speed`. Each of the three
  // is gone here, while the registration of `speed` remains: the message asks for `use` and does
  // not call the property unknown.
  EXPECT_EQ(errors("g; $y = $x; $z = $speed;"),
            (Lines{"No callable named 'g' was registered",
                   "[line 0] Variable 'x' used before it was declared",
                   "The 'speed' property was not declared with a 'use' statement"}));
  // A failed compilation leaves nothing behind either.
  EXPECT_EQ(ir("$y = 1;"), text({"jump 1", "push 1", "store 0"}));
}

TEST_F(CompilerRegistryTest, IntoInterpreterEmptiesTheRegistry) {
  native("beep");
  property("speed");
  CompileResult result = compile(slot, "beep; $speed = 1;");
  ASSERT_TRUE(result.ok());
  // The source has to be compiled before this, because the handover moves the natives out and
  // leaves the compiler without a name to look up. The compiler stays usable but empty.
  Result<Interpreter> interpreter = into_interpreter(slot, std::move(result.program));
  ASSERT_TRUE(interpreter.ok());
  EXPECT_TRUE(compiler().callables().empty());
  EXPECT_TRUE(compiler().properties().empty());
  EXPECT_EQ(errors("beep;"), (Lines{"No callable named 'beep' was registered"}));
  // The interpreter has the natives: validation finds them.
  Result<bool> finished = interpreter->run();
  ASSERT_TRUE(finished.ok()) << render(finished.error());
  // Only the first run has taken place: the call of `beep` has started, and the assignment to
  // `$speed` after it is not yet in the log.
  EXPECT_EQ(log.events, (Lines{"beep"}));
}

TEST_F(CompilerRegistryTest, IntoInterpreterCreatesTheCompilerIfNeeded) {
  CompilerSlot empty;
  // The slot holds no compiler yet, and the handover puts one in. The empty program passed along
  // finishes in its first run.
  Result<Interpreter> interpreter = into_interpreter(empty, {});
  ASSERT_TRUE(interpreter.ok());
  EXPECT_TRUE(empty.has_value());
  Result<bool> finished = interpreter->run();
  ASSERT_TRUE(finished.ok());
  EXPECT_TRUE(*finished);
}

TEST_F(CompilerRegistryTest, TakeRegistryMovesTheNativesOut) {
  native("beep");
  property("speed");
  // The returned registry now holds both natives, and the compiler stays in place with nothing
  // registered.
  Registry registry = compiler().take_registry();
  EXPECT_EQ(registry.callables.count("beep"), 1u);
  EXPECT_EQ(registry.properties.count("speed"), 1u);
  EXPECT_TRUE(compiler().callables().empty());
  native("beep");  // the name is free again
}

}  // namespace
}  // namespace vorn

// Fused sequences are shortcuts only: a walk, which takes them, must leave
// every task exactly as running the plain instructions one step at a time.
#include "vorn/fusion.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "vorn/engine.hpp"
#include "vorn/interpreter.hpp"
#include "vorn/ir.hpp"

namespace vorn {
namespace {

Program program_from(std::string_view ir) {
  Result<Program> program = parse_program(ir);
  if (!program) ADD_FAILURE() << "IR does not read: " << render(program.error());
  return program ? std::move(*program) : Program{};
}

std::string rendered(const Task& task) {
  std::string out = "pc " + std::to_string(task.pc) + ":";
  for (const Value& value : task.stack) {
    out += ' ';
    render_value(value, out);
  }
  return out;
}

// The root after one walk, or the walk's error and where the root stopped.
std::string walked(std::string_view ir) {
  Engine engine(program_from(ir), {}, {});
  Result<bool> alive = engine.walk();
  std::string out = alive ? (*alive ? "" : "ended ") : render(alive.error()) + " ";
  return out + rendered(engine.root());
}

// The same by single steps, which never take a fused sequence.
std::string stepped(std::string_view ir) {
  Engine engine(program_from(ir), {}, {});
  Task& root = engine.root();
  for (;;) {
    switch (engine.step(root)) {
      case StepResult::Continue:
        continue;
      case StepResult::Failed:
        return render(engine.take_failure()) + " " + rendered(root);
      case StepResult::TaskEnded:
        return "ended " + rendered(root);
      default:
        return rendered(root);
    }
  }
}

TEST(Fusion, RecognisesLoopTestsAndCounters) {
  const Program program = program_from(
      "push 0\nload 0\npush 10\nlt\njump_unless 3\nload 0\npush 1\nadd\nstore 0\n"
      "load 0\nload 1\nge\njump_if -4\nload 0\npush 1\nadd\nstore 1\n"
      "load 0\npush \"x\"\neq\njump_if 2\n");
  const std::vector<Fused> fused = fuse_program(program).entries;
  ASSERT_EQ(fused.size(), program.size() + 1);
  EXPECT_EQ(fused[1].kind, FusedKind::CompareBranch);
  EXPECT_EQ(fused[1].target, 4u + 3u);
  EXPECT_EQ(fused[5].kind, FusedKind::UpdateSlot);
  EXPECT_EQ(fused[9].kind, FusedKind::CompareBranch);
  EXPECT_TRUE(fused[9].right_from == FusedOperand::Slot && fused[9].branch_if);
  EXPECT_EQ(fused[13].kind, FusedKind::Expression) << "a store into another slot";
  EXPECT_EQ(fused[17].kind, FusedKind::None) << "a string operand";
  EXPECT_EQ(fused[2].kind, FusedKind::None);
  EXPECT_EQ(fused.back().kind, FusedKind::None);
}

TEST(Fusion, WalksLikeSingleSteps) {
  const char* programs[] = {
      // a counting loop, then its result
      "push 0\nload 0\npush 5\nlt\njump_unless 6\nload 0\npush 1\nadd\nstore 0\njump -8\n"
      "yield\n",
      // jump_if, a slot on the right, every comparison and arithmetic
      "push 3\npush 4\nload 0\nload 1\nge\njump_if 2\npush 1\nload 0\nload 1\nle\njump_if 2\n"
      "push 2\nload 0\npush 3\neq\njump_unless 2\npush 3\nload 0\npush 3\nne\njump_if 2\n"
      "push 4\nload 1\npush 2\nmul\nstore 1\nload 1\npush 3\nmod\nstore 1\nload 1\npush 0\n"
      "div\nstore 1\nload 0\npush 5\nsub\nstore 0\nload 0\npush -1\ngt\njump_unless 2\npush 9\n"
      "yield\n",
      // the power, with a slot on the right
      "push 2\npush 10\nload 0\nload 1\nexp\nstore 0\nyield\n",
      // the operands are not numbers: the plain instructions fail
      "push \"a\"\nload 0\npush 1\nlt\njump_unless 2\nyield\n",
      "push \"a\"\nload 0\npush 1\nadd\nstore 0\nyield\n",
      "push true\npush 1\nload 1\nload 0\nadd\nstore 1\nyield\n",
      "push \"a\"\nload 0\npush \"a\"\neq\njump_if 2\npush 1\nyield\n",
      // slots outside the stack
      "load 0\npush 1\nlt\njump_unless 2\nyield\n",
      "push 1\nload 0\nload 1\nlt\njump_unless 2\nyield\n",
      "push 1\nload 0\nload 3\nadd\nstore 0\nyield\n",
      // the right slot is the copy the first load made
      "push 1\nload 0\nload 1\nadd\nstore 0\nyield\n",
      // appending to a slot's string: a pushed string, a loaded one, a copy
      // sharing the slot's bytes, the slot appended to itself
      "push \"a\"\nload 0\npush \"bc\"\nadd\nstore 0\nload 0\npush \"\"\nadd\nstore 0\nyield\n",
      "push \"a\"\npush \"b\"\nload 0\nload 1\nadd\nstore 0\nyield\n",
      "push \"a\"\nload 0\nload 0\npush \"b\"\nadd\nstore 0\nyield\n",
      "push \"a\"\nload 0\nload 0\nadd\nstore 0\nyield\n",
      "push \"a\"\nload 0\nload 1\nload 1\nadd\nstore 1\nyield\n",
      // appends the plain instructions refuse
      "push \"a\"\nload 0\nload 2\nadd\nstore 0\nyield\n",
      "push 1\nload 0\npush \"x\"\nadd\nstore 0\nyield\n",
      "push nil\nload 0\npush \"x\"\nadd\nstore 0\nyield\n",
      "push \"a\"\npush 2\nload 0\nload 1\nadd\nstore 0\nyield\n",
      "push \"a\"\nload 0\npush \"x\"\nsub\nstore 0\nyield\n",
      // a branch on a pushed value, of every truth
      "push true\njump_unless 3\npush 1\nyield\npush 0\njump_if 2\npush 2\npush \"\"\n"
      "jump_unless 2\npush 3\npush nil\njump_if -20\nyield\n",
      // entering a sequence in its middle
      "push 2\njump 3\nload 0\npush 1\nadd\nstore 0\nyield\n",
      // a jump target that wraps below the start
      "push 1\nload 0\npush 2\nlt\njump_if -10\nyield\n",
      // NaN compares unequal and fails every order
      "push NaN\nload 0\nload 0\neq\njump_if 2\npush 1\nload 0\nload 0\nlt\njump_if 2\npush 2\n"
      "yield\n",
  };
  for (const char* ir : programs)
    EXPECT_EQ(walked(ir), stepped(ir)) << ir;
}

TEST(Fusion, InsideGroupFramesTheSlotsAreTheFrames) {
  const char* ir =
      "jump 7\ncount:\nload 0\npush 1\nadd\nstore 0\nreturn\npush 7\npush 40\ncall \"count\" 1\n"
      "yield\n";
  EXPECT_EQ(walked(ir), stepped(ir));
  EXPECT_EQ(walked(ir), "pc 11: 7 41");

  const char* expression =
      "jump 9\nscale:\nload 0\nload 1\nmul\npush 2\nadd\nstore 0\nreturn\npush 7\npush 3\n"
      "push 4\ncall \"scale\" 2\nyield\n";
  EXPECT_EQ(walked(expression), stepped(expression));
  EXPECT_EQ(walked(expression), "pc 14: 7 14 4");
}

// A run of a never-ending program under `limit` leaves the root as `limit`
// single steps of the plain instructions leave it.
void expect_limit_stops_like_single_steps(const std::string& ir, std::uint64_t limit) {
  Result<Interpreter> limited = Interpreter::from_ir(ir);
  ASSERT_TRUE(limited);
  limited->set_step_limit(limit);
  ASSERT_FALSE(limited->run()) << "the loop never ends";
  Engine plain(program_from(ir), {}, {});
  for (std::uint64_t step = 0; step < limit; ++step)
    ASSERT_EQ(plain.step(plain.root()), StepResult::Continue);
  EXPECT_EQ(rendered(limited->engine().root()), rendered(plain.root())) << limit;
}

// A run cut short by the step limit stops where single steps stop after as
// many instructions, whichever shortcuts lie on its way: appends, expressions
// stored and branched on, a branch on a pushed value, the jumps taken along.
TEST(FusionSteps, TheStepLimitStopsWhereSingleStepsStop) {
  const std::string ir =
      "jump 1\npush \"\"\nstore 0\npush 0\nstore 1\npush 0\nstore 2\nload 2\npush 3\n"
      "lt\njump_unless 21\nload 0\npush \"ab\"\nadd\nstore 0\nload 1\npush 2\nmul\n"
      "load 2\nadd\npush 5\nmod\nload 2\nneg\nsub\nstore 1\nload 2\npush 1\nadd\n"
      "store 2\njump -23\npush true\njump_unless 42\nload 2\npush 1\nsub\nstore 2\n"
      "load 2\npush 2\nmul\npush 1\nlt\njump_unless 6\nload 1\npush 1\nadd\nstore 1\n"
      "jump 5\nload 0\nload 0\nadd\nstore 0\nload 2\npush 0\npush 1\nsub\nlt\n"
      "jump_unless 6\npush 0\nload 1\nsub\nstore 1\njump 1\nload 2\npush 0\nlt\nnot\n"
      "jump_unless 6\nload 2\npush 1\nsub\nstore 2\njump -9\njump -42\n";
  for (std::uint64_t limit = 1; limit <= 160; ++limit) {
    ASSERT_NO_FATAL_FAILURE(expect_limit_stops_like_single_steps(ir, limit));
  }
}

// Past the first countdown a shortcut that reaches over a checkpoint takes the
// checkpoint early rather than running as its plain instructions; a limit
// still stops the run where single steps stop.
TEST(FusionSteps, ALimitPastTheCountdownStopsWhereSingleStepsStop) {
  const std::string ir =
      "push \"\"\npush 0\nload 0\npush \"ab\"\nadd\nstore 0\nload 1\npush 1\nadd\nstore 1\n"
      "load 1\npush 2\nmul\npush 7\nmod\npush 1\nadd\nstore 1\njump -16\n";
  for (std::uint64_t limit :
       {std::uint64_t{check_interval} - 1, std::uint64_t{check_interval},
        std::uint64_t{check_interval} + 1, std::uint64_t{check_interval} + 9,
        2 * std::uint64_t{check_interval} + 5, 3 * std::uint64_t{check_interval} - 1,
        3 * std::uint64_t{check_interval} + 13}) {
    ASSERT_NO_FATAL_FAILURE(expect_limit_stops_like_single_steps(ir, limit));
  }
}

// Every shortcut against the plain instructions, generated: each operator
// in each shape a shortcut recognises, over every pair of operands drawn
// from numbers below, equal to and above each other, both zeros, the
// infinities, NaN, strings, nil and both truth values.
namespace differential {

constexpr const char* operands[] = {"1",   "2",    "7",     "-2",    "0.5", "0",    "-0",   "NaN",
                                    "inf", "-inf", "\"a\"", "\"b\"", "nil", "true", "false"};

std::vector<std::string> binary_mnemonics() {
  std::vector<std::string> mnemonics;
  for (const OpInfo& info : op_table) {
    const OpFamily family = info.family;
    if (family == OpFamily::Arithmetic || family == OpFamily::Comparison ||
        family == OpFamily::Logic)
      mnemonics.emplace_back(info.mnemonic);
  }
  return mnemonics;
}

std::vector<std::string> unary_mnemonics() {
  std::vector<std::string> mnemonics;
  for (const OpInfo& info : op_table) {
    if (info.family == OpFamily::Unary) mnemonics.emplace_back(info.mnemonic);
  }
  return mnemonics;
}

// Each shape with L and R in slots 0 and 1 (or R pushed) and X the operator.
constexpr const char* binary_shapes[] = {
    // loop tests and counters
    "load 0\nload 1\nX\njump_unless 2\npush 9\nyield\n",
    "load 0\npush R\nX\njump_if 2\npush 9\nyield\n",
    "load 0\nload 1\nX\nstore 0\nyield\n",
    "load 0\npush R\nX\nstore 0\nyield\n",
    // expressions pushed, stored elsewhere, nested, past the top, branched on
    "load 0\nload 1\nX\nyield\n",
    "load 1\nload 0\nX\nstore 1\nyield\n",
    "push 3\nload 0\nload 1\nX\nload 1\nX\nstore 2\nyield\n",
    "load 0\npush R\nX\nload 0\nload 1\nX\nX\nstore 0\nyield\n",
    "load 0\nload 1\nX\nstore 5\nyield\n",
    "load 1\npush 2\nmul\nload 0\nX\njump_if 2\npush 9\nyield\n",
    "load 0\nneg\nload 1\nabs\nX\nstore 1\nyield\n",
    // a jump that follows is taken along
    "load 0\npush R\nX\nstore 0\njump 2\npush 9\nyield\n",
    "load 0\nload 1\nX\nstore 2\njump 2\npush 9\nyield\n",
    "load 0\nload 1\nX\njump 2\npush 9\nyield\n",
};

constexpr const char* unary_shapes[] = {
    "load 0\nX\nstore 0\nyield\n",
    "load 0\nX\npush 1\nadd\nstore 1\nyield\n",
    "load 1\nX\nload 0\nX\nsub\njump_unless 2\npush 9\nyield\n",
};

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string program(std::string_view shape, std::string_view op, std::string_view left,
                    std::string_view right) {
  std::string text = "push " + std::string(left) + "\npush " + std::string(right) + "\n";
  text += replaced(replaced(std::string(shape), "X", op), "push R", "push " + std::string(right));
  return text;
}

TEST(FusionDifferential, EveryOperatorOverEveryOperandKindWalksLikeSingleSteps) {
  std::size_t fused_programs = 0;
  for (const std::string& op : binary_mnemonics()) {
    for (const char* shape : binary_shapes) {
      for (const char* left : operands) {
        for (const char* right : operands) {
          const std::string ir = program(shape, op, left, right);
          const Program code = program_from(ir);
          for (const Fused& entry : fuse_program(code).entries)
            fused_programs += entry.kind != FusedKind::None;
          ASSERT_EQ(walked(ir), stepped(ir)) << ir;
        }
      }
    }
  }
  for (const std::string& op : unary_mnemonics()) {
    for (const char* shape : unary_shapes) {
      for (const char* left : operands) {
        for (const char* right : operands) {
          const std::string ir = program(shape, op, left, right);
          ASSERT_EQ(walked(ir), stepped(ir)) << ir;
        }
      }
    }
  }
  for (const char* value : operands) {
    for (const char* jump : {"jump_if", "jump_unless"}) {
      const std::string ir = "push " + std::string(value) + "\n" + jump + " 2\npush 9\nyield\n";
      ASSERT_EQ(walked(ir), stepped(ir)) << ir;
    }
  }
  // The shapes do reach the shortcuts.
  EXPECT_GT(fused_programs, std::size(binary_shapes) * std::size(operands) * std::size(operands));
}

TEST(FusionDifferential, EveryShapeIsRecognised) {
  for (const std::string& op : {std::string("add"), std::string("lt")}) {
    for (const char* shape : binary_shapes) {
      const Program code = program_from(program(shape, op, "1", "2"));
      const std::vector<Fused> entries = fuse_program(code).entries;
      EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                              [](const Fused& entry) { return entry.kind != FusedKind::None; }))
          << op << "\n"
          << shape;
    }
  }
}

}  // namespace differential

}  // namespace
}  // namespace vorn

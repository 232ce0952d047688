// Instruction semantics and the shape of the task tree, on the engine alone.
#include "vorn/engine.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes.hpp"
#include "vorn/ir.hpp"

namespace vorn {
namespace {

// A parse failure is recorded without stopping the test. The engine then gets an empty program,
// whose first walk just ends the task, so the ADD_FAILURE message holds the real cause and later
// mismatches follow from it.
Engine engine_from(std::string_view ir) {
  Result<Program> program = parse_program(ir);
  if (!program) ADD_FAILURE() << "IR does not read: " << render(program.error());
  return Engine(program ? std::move(*program) : Program{}, {}, {});
}

// Values are separated by single spaces, bottom of the stack first. Strings keep their quotes, so
// a stack holding the string "ended" cannot be mistaken for the bare word that after_one_walk
// returns.
std::string rendered(const ValueStack& stack) {
  std::string out;
  for (const Value& value : stack) {
    if (!out.empty()) out += ' ';
    render_value(value, out);
  }
  return out;
}

// The root's stack after one walk, "ended" when the root finished, or the
// walk's error.
std::string after_one_walk(std::string_view ir) {
  Engine engine = engine_from(ir);
  Result<bool> alive = engine.walk();
  if (!alive) return render(alive.error());
  // An ended root is told apart from one that is alive with an empty stack, which renders as "".
  // That is why cases end in yield when they want to see the stack.
  if (!*alive) return "ended";
  return rendered(engine.root().stack);
}

struct WalkCase {
  const char* what;
  const char* ir;
  const char* expected;
};

// Jump offsets count from the jump itself: in "push 0, jump_unless 2, push 1, yield" the jump at
// address 1 lands on the yield at 3, so the stack stays empty. The jump has also popped the tested
// value. Errors carry the address of the failing instruction, apart from operator failures, which
// have none. An empty stack is an error for dup, jump_if and set, but pop lets it pass.
TEST(EngineStep, InstructionsOnTheRootStack) {
  const WalkCase cases[] = {
      {"empty program", "", "ended"},
      {"store onto the top slot changes nothing", "push 7\nstore 0\nyield\n", "7"},
      {"store pops into a lower slot", "push 1\npush 2\nstore 0\nyield\n", "2"},
      {"store beyond the stack does nothing", "push 1\npush 2\nstore 5\nyield\n", "1 2"},
      {"load copies a slot", "push 1\npush 2\nload 0\nyield\n", "1 2 1"},
      {"load outside the stack", "push 1\npush 2\nload 2\n",
       "[address 2] Attempt to index outside of the stack"},
      {"load of the largest slot", "push 1\nload 4294967295\n",
       "[address 1] Attempt to index outside of the stack"},
      {"pop on an empty stack", "pop\npush 1\nyield\n", "1"},
      {"dup on an empty stack", "dup\n", "[address 0] Stack underflow"},
      {"dup copies the top", "push \"a\"\ndup\nyield\n", "\"a\" \"a\""},
      {"operator failure", "push 1\npush \"x\"\nadd\n", "Right operand must be a number"},
      {"numeric operator", "push 7\npush 2\nsub\nyield\n", "5"},
      {"jump_unless takes a falsy value", "push 0\njump_unless 2\npush 1\nyield\n", ""},
      {"jump_unless passes a truthy value", "push \"x\"\njump_unless 2\npush 1\nyield\n", "1"},
      {"jump_if takes a truthy value", "push true\njump_if 2\npush 1\nyield\n", ""},
      {"jump_if on an empty stack", "jump_if 2\n", "[address 0] Stack underflow"},
      {"jump past the end ends the task", "jump 100\npush 1\nyield\n", "ended"},
      {"jump before the start ends the task", "push 1\njump -5\nyield\n", "ended"},
      {"jump to the largest offset", "jump 2147483647\n", "ended"},
      {"return without a frame ends the task", "return\npush 1\nyield\n", "ended"},
      {"label does nothing", "x:\npush 1\nyield\n", "1"},
      {"unknown call", "call \"nope\" 0\n", "[address 0] 'nope' is not a registered callable"},
      {"set of an unknown property", "push 1\nset \"p\"\n",
       "[address 1] 'p' is not a registered property"},
      {"set on an empty stack", "set \"p\"\n", "[address 0] Stack underflow"},
      {"get of an unknown property", "get \"p\"\n", "[address 0] 'p' is not a registered property"},
  };
  for (const WalkCase& c : cases)
    EXPECT_EQ(after_one_walk(c.ir), c.expected) << c.what;
}

// Counting from the next address instead would send the first jump to 11, past the end, and the
// result would be "ended". The pops around the target push nothing, so only a landing on 7 leaves
// the marker.
TEST(EngineStep, JumpIsRelativeToItsOwnAddress) {
  // Address 10 jumps back to 7, which yields with a marker.
  const char* ir =
      "jump 10\npop\npop\npop\npop\npop\npop\n"
      "push \"at 7\"\nyield\npop\n"
      "jump -3\n";
  EXPECT_EQ(after_one_walk(ir), "\"at 7\"");
}

TEST(EngineStep, StepReportsEachOutcome) {
  Engine engine = engine_from("push 1\nyield\nreturn\n");
  Task& root = engine.root();
  EXPECT_EQ(engine.step(root), StepResult::Continue);
  EXPECT_EQ(engine.step(root), StepResult::Suspend);
  // The counter has already moved past the yield at 1, so the next step resumes at the return
  // instead of suspending again.
  EXPECT_EQ(root.pc, 2u);
  EXPECT_EQ(engine.step(root), StepResult::TaskEnded);
  EXPECT_EQ(engine.step(root), StepResult::TaskEnded);  // past the end: nothing happens
  EXPECT_EQ(root.pc, 3u);
}

// The call at address 7 takes arity 2 from a stack of two, so the frame starts at 2 - 2 = 0. Slot
// 1 is then 5 and slot 0 is 4. Return removes neither the arguments nor what the group pushed,
// giving 4 5 5 4 before "after".
TEST(EngineGroupCall, ArgumentsBecomeSlotsAndReturnKeepsTheStack) {
  const char* ir =
      "jump 5\n"
      "g:\nload 1\nload 0\nreturn\n"
      "push 4\npush 5\ncall \"g\" 2\npush \"after\"\nyield\n";
  EXPECT_EQ(after_one_walk(ir), "4 5 5 4 \"after\"");
}

// Two values and arity 1 put the frame's base at 2 - 1 = 1. In 32 bits, 1 + 4294967295 would
// become 0 and load would quietly copy the bottom value, so the sum must be formed or checked
// without overflow.
TEST(EngineGroupCall, SlotsAreRelativeToTheFrameWithoutWrapping) {
  // With base 1, slot 2^32 - 1 must not wrap around to the stack's bottom.
  const char* ir =
      "jump 3\n"
      "g:\nload 4294967295\n"
      "push 1\npush 2\ncall \"g\" 1\n";
  EXPECT_EQ(after_one_walk(ir), "[address 2] Attempt to index outside of the stack");
}

// The arity is checked before anything changes: three arguments are asked for and one is present,
// so the frame list stays empty and the value stays on the stack.
TEST(EngineGroupCall, ArityBeyondTheStackIsRefusedWithoutAFrame) {
  Engine engine = engine_from("jump 3\ng:\nload 0\npush 1\ncall \"g\" 3\n");
  Result<bool> alive = engine.walk();
  ASSERT_FALSE(alive);
  EXPECT_EQ(render(alive.error()), "[address 4] Stack underflow");
  EXPECT_TRUE(engine.root().frames.empty());
  EXPECT_EQ(rendered(engine.root().stack), "1");
}

// The inner return goes back to address 4, which is the outer return, and that one goes to 9,
// where "main" is pushed. Mixing up the two return addresses would change the order or lose a
// value.
TEST(EngineGroupCall, NestedFramesReturnInOrder) {
  const char* ir =
      "jump 8\n"
      "outer:\npush \"o\"\ncall \"inner\" 0\nreturn\n"
      "inner:\npush \"i\"\nreturn\n"
      "call \"outer\" 0\npush \"main\"\nyield\n";
  EXPECT_EQ(after_one_walk(ir), "\"o\" \"i\" \"main\"");
}

// The recorder writes into the caller's vector, so the log must outlive the engine. The tests
// declare it first for that reason: locals are destroyed in reverse order.
Engine engine_with_recorder(std::string_view ir, std::vector<std::string>& log) {
  Result<Program> program = parse_program(ir);
  EXPECT_TRUE(program);
  PropertyRegistry properties;
  properties.emplace("log", std::make_unique<fakes::SetRecorder>(log));
  return Engine(program ? std::move(*program) : Program{}, {}, std::move(properties));
}

TEST(EngineParallel, ChildrenTakeTheirArgumentsAndRunInCreationOrder) {
  std::vector<std::string> log;
  const char* ir =
      "jump 9\n"
      "A:\nload 0\nset \"log\"\nreturn\n"
      "B:\npush \"B\"\nset \"log\"\nreturn\n"
      "push 9\ncall_parallel \"A\" 1 \"B\" 0\npush \"parent\"\nset \"log\"\n";
  Engine engine = engine_with_recorder(ir, log);
  // Holding this reference across walks that create children relies on tasks keeping their address
  // in the arena.
  Task& root = engine.root();

  // This only checks that the walk gave no error. Whether the root is still alive is the bool
  // inside the result, read below with *alive.
  ASSERT_TRUE(engine.walk());
  EXPECT_EQ(log, (std::vector<std::string>{"9", "\"B\""}));
  ASSERT_EQ(root.children.size(), 2u);
  // The 9 was moved from the parent's stack to the stack of A's task, not copied.
  EXPECT_TRUE(root.stack.empty());
  EXPECT_EQ(root.wait_mode, WaitMode::Parallel);
  // Both ended in this run; the parent resumes only in the next.
  EXPECT_FALSE(engine.tasks().at(root.children[0]).alive);
  EXPECT_FALSE(engine.tasks().at(root.children[1]).alive);

  Result<bool> alive = engine.walk();
  ASSERT_TRUE(alive);
  EXPECT_FALSE(*alive);
  EXPECT_EQ(log.back(), "\"parent\"");
  EXPECT_TRUE(root.children.empty());
  // The root has ended but still counts, so live_count is the number of tasks not yet discarded,
  // not of those still running.
  EXPECT_EQ(engine.tasks().live_count(), 1u);
}

// Arguments are popped one by one onto the child's stack, so the last one pushed lands in slot 0.
// This is the reverse of a plain call, where the arguments stay in place and the first one pushed
// is slot 0.
TEST(EngineParallel, FirstPoppedValueBecomesSlotZero) {
  std::vector<std::string> log;
  const char* ir =
      "jump 7\n"
      "A:\nload 0\nset \"log\"\nload 1\nset \"log\"\nreturn\n"
      "push \"second\"\npush \"first\"\ncall_parallel \"A\" 2\n";
  Engine engine = engine_with_recorder(ir, log);
  ASSERT_TRUE(engine.walk());
  EXPECT_EQ(log, (std::vector<std::string>{"\"first\"", "\"second\""}));
}

// A name with no label fails even when an earlier entry was good. With an empty list the parent
// does not wait: it goes on to push 1 and yield in the same walk.
TEST(EngineParallel, EntriesThatCannotStartFail) {
  const WalkCase cases[] = {
      {"no labels at all", "call_parallel \"g\" 0\n",
       "[address 0] Only built-in callables can be called in parallel"},
      {"unknown name after a good one", "jump 2\ng:\ncall_race \"g\" 0 \"h\" 0\n",
       "[address 2] Only built-in callables can be called in parallel"},
      {"empty entry list continues", "call_parallel\npush 1\nyield\n", "1"},
      {"empty race list continues", "call_race\npush 1\nyield\n", "1"},
      {"arguments missing", "jump 2\ng:\npush 1\ncall_parallel \"g\" 2\n",
       "[address 3] Stack underflow"},
  };
  for (const WalkCase& c : cases)
    EXPECT_EQ(after_one_walk(c.ir), c.expected) << c.what;
}

// The second entry pops the 1 and then finds nothing for its other argument. Its half-made task is
// discarded and the popped value is not put back, while the third entry is never reached. That
// leaves the root and the first child, hence a live count of 2.
TEST(EngineParallel, UnderflowKeepsEarlierChildrenAndDiscardsTheOneBeingMade) {
  Engine engine = engine_from("jump 2\ng:\npush 1\ncall_parallel \"g\" 0 \"g\" 2 \"g\" 0\n");
  ASSERT_FALSE(engine.walk());
  EXPECT_EQ(engine.root().children.size(), 1u);
  EXPECT_TRUE(engine.root().stack.empty());
  EXPECT_EQ(engine.tasks().live_count(), 2u);
}

// Both children yield at once, so the race has no winner and they are still there to be inspected
// after the walk.
TEST(EngineParallel, SingleCallIsMarkedByTheWrapperName) {
  Engine fixed = engine_from("jump 5\n#w:\nyield\ng:\nyield\ncall_race \"#w\" 0 \"g\" 0\n");
  ASSERT_TRUE(fixed.walk());
  const Task& root = fixed.root();
  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_TRUE(fixed.tasks().at(root.children[0]).single_call);
  EXPECT_FALSE(fixed.tasks().at(root.children[1]).single_call);
  EXPECT_EQ(root.wait_mode, WaitMode::Race);
}

// The slow child runs first and yields, then the fast one returns and wins. The parent logs within
// that same walk, whereas a parallel parent waits for the next one.
TEST(EngineRace, WinnerByReturnResumesTheParentInTheSameWalk) {
  std::vector<std::string> log;
  const char* ir =
      "jump 7\n"
      "fast:\nreturn\n"
      "slow:\nyield\npush \"slow\"\nset \"log\"\n"
      "call_race \"slow\" 0 \"fast\" 0\npush \"parent\"\nset \"log\"\nyield\n";
  Engine engine = engine_with_recorder(ir, log);
  ASSERT_TRUE(engine.walk());
  EXPECT_EQ(log, (std::vector<std::string>{"\"parent\""}));
  EXPECT_TRUE(engine.root().children.empty());
  EXPECT_EQ(engine.root().wait_mode, WaitMode::None);
  ASSERT_TRUE(engine.walk());
  EXPECT_EQ(log.size(), 1u);  // the loser never ran again
  EXPECT_EQ(engine.tasks().live_count(), 1u);
}

// Discarding the parent takes its child along. An old reference must stay dead even when its index
// is in use again, so the index alone cannot identify a task. The reused slot must also show none
// of the former stack or counter.
TEST(EngineArena, DiscardedReferencesAreRecognisedAfterReuse) {
  TaskArena arena;
  TaskRef parent = arena.make(std::nullopt, 0);
  TaskRef child = arena.make(parent, 5);
  arena.at(parent).children.push_back(child);
  arena.at(child).stack.push_back(Value::number(1));
  arena.discard(parent);
  EXPECT_EQ(arena.find(parent), nullptr);
  EXPECT_EQ(arena.find(child), nullptr);
  EXPECT_EQ(arena.live_count(), 0u);

  TaskRef reused = arena.make(std::nullopt, 3);
  // Either freed slot may be handed out first; the test does not fix the order.
  EXPECT_TRUE(reused.index == parent.index || reused.index == child.index);
  EXPECT_EQ(arena.find(parent), nullptr);
  EXPECT_EQ(arena.find(child), nullptr);
  Task& task = arena.at(reused);
  EXPECT_EQ(task.pc, 3u);
  EXPECT_TRUE(task.stack.empty());
  EXPECT_TRUE(task.alive);
  EXPECT_EQ(task.self, reused);
}

TEST(EngineArena, TasksStayPutWhileOthersAreMade) {
  TaskArena arena;
  TaskRef first = arena.make(std::nullopt, 0);
  Task* address = &arena.at(first);
  for (int i = 0; i < 10000; ++i)
    arena.make(first, 0);
  EXPECT_EQ(&arena.at(first), address);
}

// A chain of 200000 tasks could exhaust the call stack if discard called itself for each child.
TEST(EngineArena, DeepTreesAreDiscardedWithoutRecursion) {
  TaskArena arena;
  TaskRef root = arena.make(std::nullopt, 0);
  TaskRef parent = root;
  for (int i = 0; i < 200000; ++i) {
    TaskRef child = arena.make(parent, 0);
    // The link is added by hand, since discard has to find the descendants through the children
    // lists.
    arena.at(parent).children.push_back(child);
    parent = child;
  }
  arena.discard(root);
  EXPECT_EQ(arena.live_count(), 0u);
}

TEST(EngineValueStack, PushOfItsOwnValueSurvivesGrowth) {
  ValueStack stack;
  stack.push_back(Value::string("bottom"));
  // Filling up to the capacity forces the next push to grow.
  while (stack.size() < stack.capacity())
    stack.push_back(Value::number(1));
  const std::size_t full = stack.size();
  // The argument refers to the stack's own storage, so growth must secure the value before
  // releasing the old block.
  stack.push_back(stack[0]);
  EXPECT_EQ(stack.size(), full + 1);
  EXPECT_GT(stack.capacity(), full);
  EXPECT_EQ(stack.back(), Value::string("bottom"));
  EXPECT_EQ(stack[0], Value::string("bottom"));

  const std::size_t capacity = stack.capacity();
  stack.clear();
  EXPECT_TRUE(stack.empty());
  EXPECT_EQ(stack.capacity(), capacity);  // kept for the next values
  ValueStack moved = std::move(stack);
  EXPECT_EQ(moved.capacity(), capacity);
}

// Labels occupy addresses like other instructions: "a" stands at 0 and 2, "b" at 1, and the later
// "a" replaces the earlier.
TEST(EngineLabels, LaterLabelsWin) {
  Result<Program> program = parse_program("a:\nb:\na:\n");
  ASSERT_TRUE(program);
  Labels labels = index_labels(*program);
  EXPECT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels.at("a"), 2u);
  EXPECT_EQ(labels.at("b"), 1u);
}

}  // namespace
}  // namespace vorn

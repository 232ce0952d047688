// Copies of a string value share its bytes; changing one copy must never
// show in another, nor in the program's constants.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "vorn/engine.hpp"
#include "vorn/ir.hpp"
#include "vorn/value.hpp"

namespace vorn {
namespace {

// Checks that strings act as independent values although their copies share bytes. Copies are
// changed through op_add and as_string while the others are read back, a program doubles its own
// constant in two passes, and four threads copy one value at once. std::as_const makes a check
// read through const access, so the check itself does not ask for a writable string.
TEST(ValueSharing, ChangingACopyLeavesTheOthers) {
  Value original = Value::string("go");
  Value copy = original;
  Value assigned = Value::string("other");
  assigned = original;
  ASSERT_EQ(op_add(copy, Value::string("ne")), std::nullopt);
  EXPECT_EQ(copy.as_string(), "gone");
  EXPECT_EQ(std::as_const(original).as_string(), "go");
  EXPECT_EQ(std::as_const(assigned).as_string(), "go");
  // Left and right are the same object here, so the operand must still be intact while it is
  // appended to itself.
  ASSERT_EQ(op_add(assigned, assigned), std::nullopt);
  EXPECT_EQ(assigned.as_string(), "gogo");
  EXPECT_EQ(std::as_const(original).as_string(), "go");
}

TEST(ValueSharing, AMovedFromStringIsNil) {
  Value source = Value::string("x");
  Value target = std::move(source);
  EXPECT_TRUE(source.is_nil());  // NOLINT(bugprone-use-after-move): the state is defined
  EXPECT_EQ(target.as_string(), "x");
}

TEST(ValueSharing, ConcatenationLeavesTheProgramsConstant) {
  Result<Program> program =
      parse_program("push \"ab\"\ndup\nadd\nload 0\nload 0\nadd\nyield\npush \"ab\"\nyield\n");
  ASSERT_TRUE(program);
  Engine engine(std::move(*program), {}, {});
  // A constant changed in the first pass would show in the second, which would then start from
  // "abab". The expected text also requires restart to leave no old values on the stack.
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_TRUE(engine.walk().value());
    ASSERT_TRUE(engine.walk().value());
    std::string rendered;
    for (const Value& value : engine.root().stack) {
      render_value(value, rendered);
      rendered += ' ';
    }
    EXPECT_EQ(rendered, "\"abab\" \"abababab\" \"ab\" ");
    engine.restart(0);
  }
  EXPECT_EQ(engine.program()[0].value().as_string(), "ab");
}

TEST(ValueSharing, CopiesMadeAndDroppedOnManyThreads) {
  const Value shared = Value::string("shared by all");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared] {
      for (int i = 0; i < 10000; ++i) {
        Value copy = shared;
        // One copy in a hundred is written to, so private changes on one thread mix with plain
        // copying and dropping on the others.
        if (i % 100 == 0) copy.as_string() += "!";
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(shared.as_string(), "shared by all");
}

}  // namespace
}  // namespace vorn

// The engine remembers which native or group each call, get and set found;
// a registry changed between runs must still be honoured.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fakes.hpp"
#include "vorn/engine.hpp"
#include "vorn/ir.hpp"

namespace vorn {
namespace {

using fakes::Cell;
using fakes::CountingGenerator;

Engine engine_from(std::string_view ir) {
  Result<Program> program = parse_program(ir);
  if (!program) ADD_FAILURE() << "IR does not read: " << render(program.error());
  return Engine(program ? std::move(*program) : Program{}, {}, {});
}

// A loop calling "g": a group, until a native of that name is registered.
constexpr std::string_view calls_g = "jump 3\ng:\nreturn\ncall \"g\" 0\nyield\njump -2\n";

TEST(Resolution, ANativeRegisteredLaterWinsOverTheGroupFoundBefore) {
  Engine engine = engine_from(calls_g);
  ASSERT_TRUE(engine.walk().value());
  EXPECT_TRUE(engine.root().frames.empty()) << "the group call returned";

  int made = 0;
  engine.callables().emplace("g", std::make_unique<CountingGenerator>(made));
  ASSERT_TRUE(engine.walk().value());  // from the yield back to the call
  ASSERT_TRUE(engine.walk().value());
  EXPECT_EQ(made, 1);
}

// A task inside a call polls it without looking its name up, but only while
// nobody has reached for the registry since the call was found.
TEST(Resolution, ACallInProgressIsLookedUpAgainOnceTheRegistryChanged) {
  fakes::Lines trace;
  Engine engine = engine_from("call \"a\" 0\n");
  engine.callables().emplace(
      "a", std::make_unique<fakes::TracedGenerator>("a", trace, std::vector<fakes::Poll>{}, false));
  ASSERT_TRUE(engine.walk().value());
  ASSERT_TRUE(engine.walk().value());
  engine.callables().clear();
  Result<bool> removed = engine.walk();
  ASSERT_FALSE(removed);
  EXPECT_EQ(render(removed.error()), "[address 0] 'a' is not a registered callable");
  EXPECT_EQ(trace, (fakes::Lines{"generate a#0", "poll a#0", "poll a#0"}));
}

TEST(Resolution, APropertyMissingAtFirstIsFoundOnceRegistered) {
  Engine engine = engine_from("get \"p\"\nyield\n");
  Result<bool> first = engine.walk();
  ASSERT_FALSE(first);
  EXPECT_EQ(render(first.error()), "[address 0] 'p' is not a registered property");

  engine.properties().emplace("p", std::make_unique<Cell>(4));
  engine.restart(0);
  ASSERT_TRUE(engine.walk().value());
  EXPECT_EQ(engine.root().stack.back().as_number(), 4.0);
}

TEST(Resolution, AReplacedPropertyIsTheOneUsed) {
  Engine engine = engine_from("get \"p\"\nyield\n");
  engine.properties().emplace("p", std::make_unique<Cell>(1));
  ASSERT_TRUE(engine.walk().value());

  engine.properties()["p"] = std::make_unique<Cell>(2);
  engine.restart(0);
  ASSERT_TRUE(engine.walk().value());
  EXPECT_EQ(engine.root().stack.back().as_number(), 2.0);
}

}  // namespace
}  // namespace vorn

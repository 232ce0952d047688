// A fixture for the compiler's tests over the logged fakes: what the compiler
// asks the host at compile time, and what a compiled program does when it
// runs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "fakes.hpp"
#include "vorn/compiler.hpp"
#include "vorn/interpreter.hpp"
#include "vorn/ir.hpp"
#include "vorn/lib.hpp"

namespace vorn::fakes {

class CompilerFixture : public ::testing::Test {
 protected:
  Compiler& compiler() { return compiler_in(slot); }

  void native(std::string name, LoggedOptions options = {}) {
    Status status = compiler().register_callable(
        name, std::make_unique<LoggedGenerator>(name, log, std::move(options)));
    ASSERT_FALSE(status) << render(*status);
  }

  void property(std::string name, Result<bool> settable = true, Value value = Value::number(0)) {
    Status status = compiler().register_property(
        name, std::make_unique<LoggedProperty>(name, log, std::move(settable), std::move(value)));
    ASSERT_FALSE(status) << render(*status);
  }

  // The IR text of a source that must compile.
  std::string ir(std::string_view source) {
    CompileResult result = compile(slot, source);
    EXPECT_TRUE(result.ok()) << ::testing::PrintToString(rendered(result.errors));
    return written(result.program);
  }

  // The rendered errors of a source that must not compile.
  Lines errors(std::string_view source) {
    CompileResult result = compile(slot, source);
    EXPECT_FALSE(result.ok()) << written(result.program);
    EXPECT_TRUE(result.program.empty());
    return rendered(result.errors);
  }

  // Compiles, hands over to an interpreter and runs it to its end, marking
  // each run that left work with "/". Gives the events, or the first error.
  Lines run(std::string_view source, int max_runs = 100) {
    CompileResult result = compile(slot, source);
    if (!result.ok()) return rendered(result.errors);
    Result<Interpreter> interpreter = into_interpreter(slot, std::move(result.program));
    if (!interpreter) return {render(interpreter.error())};
    for (int i = 0; i < max_runs; ++i) {
      Result<bool> finished = interpreter->run();
      if (!finished) {
        log.events.push_back(render(finished.error()));
        break;
      }
      if (*finished) break;
      log.events.push_back("/");
    }
    return log.events;
  }

  CompilerSlot slot;
  Log log;
};

}  // namespace vorn::fakes

// Recording natives and a fixture for the compiler's tests: what the compiler
// asks the host at compile time, and what a compiled program does when it
// runs.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn/compiler.hpp"
#include "vorn/interpreter.hpp"
#include "vorn/ir.hpp"
#include "vorn/lib.hpp"

namespace vorn::fakes {

using Lines = std::vector<std::string>;

// Joins lines, each ended by a line feed, as a program's IR text is.
inline std::string text(const Lines& lines) {
  std::string out;
  for (const std::string& line : lines)
    out += line + "\n";
  return out;
}

// The program as IR text, or the writer's refusal.
inline std::string written(const Program& program) {
  Result<std::string> text = render_program(program);
  return text ? *text : render(text.error());
}

inline Lines rendered(const Errors& errors) {
  Lines out;
  for (const Error& error : errors)
    out.push_back(render(error));
  return out;
}

// What the host has been asked and what the program has done, in order.
struct Log {
  Lines checks;  // "move 'forward' a value", one per check_syntax
  Lines events;  // "move 1 2" when a call starts, "terminate move", "get p", "set p 3"
  int settable_asks = 0;
};

// Finishes after a fixed number of polls.
class FakeCall : public NativeCallable {
 public:
  FakeCall(std::string name, Log& log, int polls)
      : name_(std::move(name)), log_(log), polls_(polls) {}
  Result<bool> call() override { return --polls_ <= 0; }
  Status terminate() override {
    log_.events.push_back("terminate " + name_);
    return std::nullopt;
  }

 private:
  std::string name_;
  Log& log_;
  int polls_;
};

struct FakeOptions {
  int polls = 1;                        // polls until a call finishes
  std::optional<std::size_t> max_args;  // check_syntax refuses more arguments
  std::function<Status()> on_check;     // runs inside check_syntax
};

inline FakeOptions refusing_more_than(std::size_t args) {
  FakeOptions options;
  options.max_args = args;
  return options;
}
inline FakeOptions taking_polls(int polls) {
  FakeOptions options;
  options.polls = polls;
  return options;
}
inline FakeOptions with_hook(std::function<Status()> hook) {
  FakeOptions options;
  options.on_check = std::move(hook);
  return options;
}

class FakeGenerator : public NativeCallableGenerator {
 public:
  FakeGenerator(std::string name, Log& log, FakeOptions options)
      : name_(std::move(name)), log_(log), options_(std::move(options)) {}

  Result<std::unique_ptr<NativeCallable>> generate(std::span<const Value> args) override {
    std::string line = name_;
    for (const Value& arg : args) {
      line += ' ';
      render_value(arg, line);
    }
    log_.events.push_back(line);
    return std::unique_ptr<NativeCallable>(std::make_unique<FakeCall>(name_, log_, options_.polls));
  }

  Status check_syntax(const ArgDescriptors& args) override {
    std::string line = name_;
    for (const ArgDescriptor& arg : args)
      line += " " + describe(arg);
    log_.checks.push_back(line);
    if (options_.on_check) {
      if (Status status = options_.on_check()) return status;
    }
    if (options_.max_args && args.size() > *options_.max_args)
      return Error{HostError{"AssertionError('" + name_ + " takes fewer arguments')"}};
    return std::nullopt;
  }

 private:
  std::string name_;
  Log& log_;
  FakeOptions options_;
};

class FakeProperty : public NativeProperty {
 public:
  FakeProperty(std::string name, Log& log, Result<bool> settable, Value value)
      : name_(std::move(name)),
        log_(log),
        settable_(std::move(settable)),
        value_(std::move(value)) {}

  Result<Value> get() override {
    log_.events.push_back("get " + name_);
    return value_;
  }
  Status set(Value value) override {
    std::string line = "set " + name_ + " ";
    render_value(value, line);
    log_.events.push_back(line);
    value_ = std::move(value);
    return std::nullopt;
  }
  Result<bool> is_settable() override {
    ++log_.settable_asks;
    return settable_;
  }

 private:
  std::string name_;
  Log& log_;
  Result<bool> settable_;
  Value value_;
};

class CompilerFixture : public ::testing::Test {
 protected:
  Compiler& compiler() { return compiler_in(slot); }

  void native(std::string name, FakeOptions options = {}) {
    Status status = compiler().register_callable(
        name, std::make_unique<FakeGenerator>(name, log, std::move(options)));
    ASSERT_FALSE(status) << render(*status);
  }

  void property(std::string name, Result<bool> settable = true, Value value = Value::number(0)) {
    Status status = compiler().register_property(
        name, std::make_unique<FakeProperty>(name, log, std::move(settable), std::move(value)));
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

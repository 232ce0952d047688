// Fake natives for the unit tests and the fuzz targets: plain ones (the least
// a test of one rule needs), traced (every host call in one list, polls
// following a script), logged (what the compiler asks and what a compiled
// program does, apart) and named (behaviour decided by the name alone, so one
// fuzz input always meets the same host). Needs no test framework.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn/compiler.hpp"
#include "vorn/error.hpp"
#include "vorn/ir.hpp"
#include "vorn/native.hpp"
#include "vorn/value.hpp"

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

// "name 1 \"a\"": a call as the logs write it.
inline std::string call_line(std::string line, std::span<const Value> args) {
  for (const Value& arg : args) {
    line += ' ';
    render_value(arg, line);
  }
  return line;
}

inline std::string set_line(const std::string& name, const Value& value) {
  std::string line = "set " + name + " ";
  render_value(value, line);
  return line;
}

// A fake used against the interfaces' contract (polled after termination,
// terminated twice) ends the process, so that a test fails loudly and a
// fuzzer keeps the input.
[[noreturn]] inline void misused(std::string_view what) {
  std::fprintf(stderr, "fake native misused: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

// ---------------------------------------------------------------------------
// Plain: the least a test of one rule needs.

// Finished at its first poll.
class FinishedCall : public NativeCallable {
 public:
  Result<bool> call() override { return true; }
  Status terminate() override { return std::nullopt; }
};

// Counts the calls it generates, each finished at its first poll.
class CountingGenerator : public NativeCallableGenerator {
 public:
  explicit CountingGenerator(int& made) : made_(made) {}
  Result<std::unique_ptr<NativeCallable>> generate(std::span<const Value>) override {
    ++made_;
    return std::unique_ptr<NativeCallable>(std::make_unique<FinishedCall>());
  }
  Status check_syntax(const ArgDescriptors&) override { return std::nullopt; }

 private:
  int& made_;
};

// Holds one value; always settable.
class Cell : public NativeProperty {
 public:
  explicit Cell(double number) : value_(Value::number(number)) {}
  Result<Value> get() override { return value_; }
  Status set(Value value) override {
    value_ = std::move(value);
    return std::nullopt;
  }
  Result<bool> is_settable() override { return true; }

 private:
  Value value_;
};

// Remembers each value written to it, rendered, in order; reads as nil.
class SetRecorder : public NativeProperty {
 public:
  explicit SetRecorder(Lines& written) : written_(written) {}
  Result<Value> get() override { return Value::nil(); }
  Status set(Value value) override {
    std::string line;
    render_value(value, line);
    written_.push_back(line);
    return std::nullopt;
  }
  Result<bool> is_settable() override { return true; }

 private:
  Lines& written_;
};

// ---------------------------------------------------------------------------
// Traced: each host call appends a line to one trace, in the order the
// interpreter makes them.

// What one poll of a traced call answers.
enum class Poll { Done, Pending, Fail };

class TracedCall : public NativeCallable {
 public:
  TracedCall(std::string tag, Lines& trace, std::vector<Poll> script, bool terminate_fails)
      : tag_(std::move(tag)),
        trace_(trace),
        script_(std::move(script)),
        terminate_fails_(terminate_fails) {}
  ~TracedCall() override { trace_.push_back("drop " + tag_); }

  // Past the end of its script a call stays pending.
  Result<bool> call() override {
    trace_.push_back("poll " + tag_);
    const Poll poll = polls_ < script_.size() ? script_[polls_] : Poll::Pending;
    ++polls_;
    if (poll == Poll::Fail) return Error{HostError{"poll of " + tag_ + " failed"}};
    return poll == Poll::Done;
  }
  Status terminate() override {
    trace_.push_back("terminate " + tag_);
    if (terminate_fails_) return Error{HostError{"terminate of " + tag_ + " failed"}};
    return std::nullopt;
  }

 private:
  std::string tag_;
  Lines& trace_;
  std::vector<Poll> script_;
  bool terminate_fails_;
  std::size_t polls_ = 0;
};

// Tags its calls with its name and a serial number: "a#0", "a#1".
class TracedGenerator : public NativeCallableGenerator {
 public:
  TracedGenerator(std::string name, Lines& trace, std::vector<Poll> script, bool terminate_fails)
      : name_(std::move(name)),
        trace_(trace),
        script_(std::move(script)),
        terminate_fails_(terminate_fails) {}

  Result<std::unique_ptr<NativeCallable>> generate(std::span<const Value> args) override {
    std::string tag = name_ + "#" + std::to_string(serial_++);
    trace_.push_back(call_line("generate " + tag, args));
    return std::unique_ptr<NativeCallable>(
        std::make_unique<TracedCall>(tag, trace_, script_, terminate_fails_));
  }
  Status check_syntax(const ArgDescriptors&) override { return std::nullopt; }

 private:
  std::string name_;
  Lines& trace_;
  std::vector<Poll> script_;
  bool terminate_fails_;
  int serial_ = 0;
};

class TracedProperty : public NativeProperty {
 public:
  TracedProperty(std::string name, Lines& trace, bool settable)
      : name_(std::move(name)), trace_(trace), settable_(settable) {}

  Result<Value> get() override {
    trace_.push_back("get " + name_);
    return value_;
  }
  Status set(Value value) override {
    trace_.push_back(set_line(name_, value));
    value_ = std::move(value);
    return std::nullopt;
  }
  Result<bool> is_settable() override {
    trace_.push_back("is_settable " + name_);
    return settable_;
  }

 private:
  std::string name_;
  Lines& trace_;
  bool settable_;
  Value value_ = Value::number(0);
};

// ---------------------------------------------------------------------------
// Logged: what the host has been asked at compile time and what the program
// has done since, apart.

struct Log {
  Lines checks;  // "move 'forward' a value", one per check_syntax
  Lines events;  // "move 1 2" when a call starts, "terminate move", "get p", "set p 3"
  int settable_asks = 0;
};

// Finishes after a fixed number of polls.
class LoggedCall : public NativeCallable {
 public:
  LoggedCall(std::string name, Log& log, int polls)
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

struct LoggedOptions {
  int polls = 1;                        // polls until a call finishes
  std::optional<std::size_t> max_args;  // check_syntax refuses more arguments
  std::function<Status()> on_check;     // runs inside check_syntax
};

inline LoggedOptions refusing_more_than(std::size_t args) {
  LoggedOptions options;
  options.max_args = args;
  return options;
}
inline LoggedOptions taking_polls(int polls) {
  LoggedOptions options;
  options.polls = polls;
  return options;
}
inline LoggedOptions with_hook(std::function<Status()> hook) {
  LoggedOptions options;
  options.on_check = std::move(hook);
  return options;
}

class LoggedGenerator : public NativeCallableGenerator {
 public:
  LoggedGenerator(std::string name, Log& log, LoggedOptions options)
      : name_(std::move(name)), log_(log), options_(std::move(options)) {}

  Result<std::unique_ptr<NativeCallable>> generate(std::span<const Value> args) override {
    log_.events.push_back(call_line(name_, args));
    return std::unique_ptr<NativeCallable>(
        std::make_unique<LoggedCall>(name_, log_, options_.polls));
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
  LoggedOptions options_;
};

class LoggedProperty : public NativeProperty {
 public:
  LoggedProperty(std::string name, Log& log, Result<bool> settable, Value value)
      : name_(std::move(name)),
        log_(log),
        settable_(std::move(settable)),
        value_(std::move(value)) {}

  Result<Value> get() override {
    log_.events.push_back("get " + name_);
    return value_;
  }
  Status set(Value value) override {
    log_.events.push_back(set_line(name_, value));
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

// ---------------------------------------------------------------------------
// Named: whatever a native does is decided by its name alone: calls that take
// a few polls, generators, calls and terminations that fail, properties that
// are not settable or fail to read. Every failure is a `HostError`, as a
// host's exception would be.

// FNV-1a: the behaviour for a name.
inline std::uint32_t trait(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (unsigned char byte : text) {
    hash ^= byte;
    hash *= 16777619u;
  }
  return hash;
}

inline Error host_failure(std::string_view what, std::string_view name) {
  return HostError{"RuntimeError('" + std::string(what) + " " + std::string(name) + "')"};
}

class NamedCall : public NativeCallable {
 public:
  NamedCall(std::string name, std::uint32_t traits)
      : name_(std::move(name)), polls_(static_cast<int>(traits % 4)), traits_(traits) {}

  Result<bool> call() override {
    if (terminated_) misused("a terminated call was polled");
    if (traits_ % 13 == 0) return host_failure("call", name_);
    return --polls_ < 0;
  }

  bool terminated() const { return terminated_; }

  Status terminate() override {
    if (terminated_) misused("a call was terminated twice");
    terminated_ = true;
    if (traits_ % 17 == 0) return host_failure("terminate", name_);
    return std::nullopt;
  }

 private:
  std::string name_;
  int polls_;
  std::uint32_t traits_;
  bool terminated_ = false;
};

class NamedGenerator : public NativeCallableGenerator {
 public:
  explicit NamedGenerator(std::string name) : name_(std::move(name)), traits_(trait(name_)) {}

  Result<std::unique_ptr<NativeCallable>> generate(std::span<const Value> args) override {
    // Reading every argument lets the sanitizers see a bad span.
    std::size_t bytes = 0;
    for (const Value& arg : args)
      if (arg.is_string()) bytes += arg.as_string().size();
    if (traits_ % 11 == 0 || bytes > (1u << 20)) return host_failure("generate", name_);
    return std::unique_ptr<NativeCallable>(std::make_unique<NamedCall>(name_, traits_ >> 3));
  }

  Status check_syntax(const ArgDescriptors& args) override {
    if (traits_ % 5 == 0 && args.size() > 2) return host_failure("too many arguments to", name_);
    for (const ArgDescriptor& arg : args) {
      if (arg.is_word() && arg.matches_word("never")) return host_failure("refused word", name_);
    }
    return std::nullopt;
  }

 private:
  std::string name_;
  std::uint32_t traits_;
};

class NamedProperty : public NativeProperty {
 public:
  explicit NamedProperty(std::string name)
      : name_(std::move(name)), traits_(trait(name_)), value_(Value::number(traits_ % 7)) {}

  Result<Value> get() override {
    if (traits_ % 23 == 0) return host_failure("get", name_);
    return value_;
  }

  Status set(Value value) override {
    value_ = std::move(value);
    return std::nullopt;
  }

  Result<bool> is_settable() override {
    if (traits_ % 19 == 0) return host_failure("is_settable", name_);
    return traits_ % 3 != 0;
  }

 private:
  std::string name_;
  std::uint32_t traits_;
  Value value_;
};

}  // namespace vorn::fakes

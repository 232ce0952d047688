// Natives for the fuzz targets. Whatever a native does is decided by its name
// alone, so one input always meets the same host: calls that take a few
// polls, generators, calls and terminations that fail, properties that are
// not settable or fail to read. Every failure is a `HostError`, as a host's
// exception would be.
#pragma once

#include <unistd.h>

#include <fcntl.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "vorn/error.hpp"
#include "vorn/native.hpp"
#include "vorn/value.hpp"

namespace vorn::fuzz {

// The property under test failed: report it the way a sanitizer would, so
// that the fuzzer keeps the input.
[[noreturn]] inline void broken(std::string_view what) {
  std::fprintf(stderr, "fuzz invariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

inline void require(bool holds, std::string_view what) {
  if (!holds) broken(what);
}

// Syntax errors write diagnostic lines to standard output; a fuzzer has no
// use for them, but the writes must still succeed.
inline void silence_stdout() {
  const int null = ::open("/dev/null", O_WRONLY);
  if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0) broken("cannot open /dev/null");
  ::close(null);
}

// FNV-1a: the host's behaviour for a name.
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

class Call : public NativeCallable {
 public:
  Call(std::string name, std::uint32_t traits)
      : name_(std::move(name)), polls_(static_cast<int>(traits % 4)), traits_(traits) {}

  Result<bool> call() override {
    require(!terminated_, "a terminated call was polled");
    if (traits_ % 13 == 0) return host_failure("call", name_);
    return --polls_ < 0;
  }

  bool terminated() const { return terminated_; }

  Status terminate() override {
    require(!terminated_, "a call was terminated twice");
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

class Generator : public NativeCallableGenerator {
 public:
  explicit Generator(std::string name) : name_(std::move(name)), traits_(trait(name_)) {}

  Result<std::unique_ptr<NativeCallable>> generate(std::span<const Value> args) override {
    // Reading every argument lets the sanitizers see a bad span.
    std::size_t bytes = 0;
    for (const Value& arg : args)
      if (arg.is_string()) bytes += arg.as_string().size();
    if (traits_ % 11 == 0 || bytes > (1u << 20)) return host_failure("generate", name_);
    return std::unique_ptr<NativeCallable>(std::make_unique<Call>(name_, traits_ >> 3));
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

class Property : public NativeProperty {
 public:
  explicit Property(std::string name)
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

}  // namespace vorn::fuzz

// The host's side of a program: the interfaces through which the compiler and
// the interpreter reach native callables and properties, and the registries
// that own them.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vorn/error.hpp"
#include "vorn/value.hpp"

namespace vorn {

// The compile-time view of one call argument. Words are known when the call
// is compiled and vanish afterwards; values exist only at run time, so a value
// argument is known only to be there.
struct ArgDescriptor {
  std::optional<std::string> word;

  static ArgDescriptor value() { return ArgDescriptor{}; }
  static ArgDescriptor of_word(std::string text) { return ArgDescriptor{std::move(text)}; }

  bool is_value() const { return !word.has_value(); }
  bool is_word() const { return word.has_value(); }
  bool matches_word(std::string_view text) const { return word && *word == text; }

  friend bool operator==(const ArgDescriptor&, const ArgDescriptor&) = default;
};

using ArgDescriptors = std::vector<ArgDescriptor>;

// One native call in progress. The interpreter polls `call` once per run until
// it reports completion, then destroys the object; `terminate` is invoked at
// most once, when the call is ended early by a decided race or by `stop`.
class NativeCallable {
 public:
  virtual ~NativeCallable() = default;

  // True when the call has finished.
  virtual Result<bool> call() = 0;
  virtual Status terminate() = 0;
};

// Makes a fresh call object every time execution reaches a native `call`
// anew, and judges call sites at compile time.
class NativeCallableGenerator {
 public:
  virtual ~NativeCallableGenerator() = default;

  // The arguments are the call's values in source order; they stay owned by
  // the caller and are valid only for the duration of this call.
  virtual Result<std::unique_ptr<NativeCallable>> generate(std::span<const Value> args) = 0;
  virtual Status check_syntax(const ArgDescriptors& args) = 0;
};

// A host variable. Reading or writing it never suspends the task.
class NativeProperty {
 public:
  virtual ~NativeProperty() = default;

  virtual Result<Value> get() = 0;
  virtual Status set(Value value) = 0;
  virtual Result<bool> is_settable() = 0;
};

// The host's say in a long run: asked every few thousand instructions and
// between the passes of an end sequence. An error stops the run before the
// next instruction and is returned by it unchanged; the next run resumes
// there. A host uses it to handle signals and to let its other threads in.
class RunMonitor {
 public:
  virtual ~RunMonitor() = default;

  virtual Status check() = 0;
};

// Each registry owns its natives; names are compared by exact bytes.
using CallableRegistry = std::unordered_map<std::string, std::unique_ptr<NativeCallableGenerator>>;
using PropertyRegistry = std::unordered_map<std::string, std::unique_ptr<NativeProperty>>;

}  // namespace vorn

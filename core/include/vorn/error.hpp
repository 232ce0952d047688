// The one failure record of every stage, and its one-line rendering.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vorn/diagnostics.hpp"
#include "vorn/token.hpp"

namespace vorn {

struct LexError {
  std::uint32_t line;
  std::string message;
};
struct ParseErrorAtEnd {
  std::string message;
};
struct ParseError {
  std::string message;
  OwnedToken token;
};
struct CompileError {
  std::uint32_t line;
  std::string message;
};
struct CallableAlreadyRegistered {
  std::string name;
};
struct PropertyAlreadyRegistered {
  std::string name;
};
struct UnknownCallable {
  std::string name;
};
struct UnknownProperty {
  std::string name;
};
struct UndeclaredProperty {
  std::string name;
};
struct PropertyNotSettable {
  std::uint32_t address;
  std::string name;
};
struct PropertyNotRegistered {
  std::uint32_t address;
  std::string name;
};
struct CallableNotRegistered {
  std::uint32_t address;
  std::string name;
};
struct ParallelCallNotBuiltin {
  std::uint32_t address;
};
struct InvalidCallable {
  std::string description;
};
struct StackUnderflow {
  std::uint32_t address;
};
struct StackIndexOutOfRange {
  std::uint32_t address;
};
struct RuntimeError {
  std::string message;
};
struct CompilerRunning {};
struct InterpreterRunning {};
struct ConcurrentAccess {};
struct CallCheckError {
  std::string message;
};
struct IrError {
  std::uint32_t line;
  std::string message;
};
// What a host keeps about one of its own failures beyond the message, such
// as the exception its code raised. Opaque to the library, which only carries
// it along with the error; it shows in no rendering.
class HostCause {
 public:
  virtual ~HostCause() = default;
};

struct HostError {
  std::string message;
  std::shared_ptr<const HostCause> cause = nullptr;
};

// The variant index is the error's tag.
using ErrorVariant =
    std::variant<LexError, ParseErrorAtEnd, ParseError, CompileError, CallableAlreadyRegistered,
                 PropertyAlreadyRegistered, UnknownCallable, UnknownProperty, UndeclaredProperty,
                 PropertyNotSettable, PropertyNotRegistered, CallableNotRegistered,
                 ParallelCallNotBuiltin, InvalidCallable, StackUnderflow, StackIndexOutOfRange,
                 RuntimeError, CompilerRunning, InterpreterRunning, ConcurrentAccess,
                 CallCheckError, IrError, HostError>;

struct Error {
  ErrorVariant variant;

  template <class V, class = std::enable_if_t<!std::is_same_v<std::decay_t<V>, Error>>>
  Error(V&& v) : variant(std::forward<V>(v)) {}  // NOLINT: every variant converts implicitly

  std::size_t tag() const { return variant.index(); }
  template <class V>
  bool is() const {
    return std::holds_alternative<V>(variant);
  }
  template <class V>
  const V& as() const {
    return std::get<V>(variant);
  }
};

using Errors = std::vector<Error>;

// Appends the rendering to `out`; no trailing line feed.
void render(const Error& error, std::string& out);
std::string render(const Error& error);

// The variant's name: "ParseError", "UnknownCallable".
std::string_view kind_name(const Error& error);

// The instruction address an error names, for the variants that carry one.
std::optional<std::uint32_t> address_of(const Error& error);

// Writes each rendering and a line feed to the process's standard output, or
// hands each rendering to `sink` as a line.
void print_errors(const Errors& errors);
void print_errors(const Errors& errors, DiagnosticSink& sink);

// Either a value or the error that prevented it. The error lives out of
// line: failures are rare, and a small result keeps the success path cheap.
template <class T>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(Error error)                                                    // NOLINT
      : state_(std::in_place_index<1>, std::make_unique<Error>(std::move(error))) {}
  Result(Result&&) noexcept = default;
  Result& operator=(Result&&) noexcept = default;
  Result(const Result& other) : state_(copy(other.state_)) {}
  Result& operator=(const Result& other) {
    if (this != &other) state_ = copy(other.state_);
    return *this;
  }

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  Error& error() { return *std::get<1>(state_); }
  const Error& error() const { return *std::get<1>(state_); }

 private:
  using State = std::variant<T, std::unique_ptr<Error>>;
  static State copy(const State& state) {
    if (state.index() == 0) return State(std::in_place_index<0>, std::get<0>(state));
    return State(std::in_place_index<1>, std::make_unique<Error>(*std::get<1>(state)));
  }

  State state_;
};

// The outcome of an operation that yields nothing on success.
using Status = std::optional<Error>;

}  // namespace vorn

// The one-line rendering of every error variant, and printing error lists.
#include "vorn/error.hpp"

#include <array>

#include "vorn/fault.hpp"

namespace vorn {

namespace {

// Merges a set of lambdas into one callable whose overloads std::visit picks between by the type
// of the alternative.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets the lambda types, which cannot be written out, be deduced from the braced initialiser.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

void line_prefixed(std::string& out, std::uint32_t line, const std::string& message) {
  out += "[line ";
  out += std::to_string(line);
  out += "] ";
  out += message;
}

// Adds no trailing space, so whatever follows the bracket has to bring its own.
void at_address(std::string& out, std::uint32_t address) {
  out += "[address ";
  out += std::to_string(address);
  out += "]";
}

// Only the opening quote is written here; the suffix must start with the closing one. Address 7,
// name "x" and the suffix "' is not a settable property" give "[address 7] 'x' is not a settable
// property".
void named_at_address(std::string& out, std::uint32_t address, const std::string& name,
                      const char* suffix) {
  at_address(out, address);
  out += " '";
  out += name;
  out += suffix;
}

// Adds no quotes of its own: head has to end with the opening quote and tail has to begin with the
// closing one.
void quoted_name(std::string& out, const char* head, const std::string& name, const char* tail) {
  out += head;
  out += name;
  out += tail;
}

}  // namespace

// Appends without clearing, so a caller can build on existing text or reuse a buffer. The text
// ends without a newline; the standard output sink adds it.
void render(const Error& error, std::string& out) {
  // There is no catch-all lambda, so a new alternative in the variant fails to compile until it is
  // given a rendering here.
  std::visit(
      Overloaded{
          [&](const LexError& e) { line_prefixed(out, e.line, e.message); },
          [&](const ParseErrorAtEnd& e) { out += "[end] " + e.message; },
          [&](const ParseError& e) { line_prefixed(out, e.token.line, e.message); },
          [&](const CompileError& e) { line_prefixed(out, e.line, e.message); },
          [&](const CallableAlreadyRegistered& e) {
            quoted_name(out, "A callable named '", e.name, "' is already registered");
          },
          [&](const PropertyAlreadyRegistered& e) {
            quoted_name(out, "A property named '", e.name, "' is already registered");
          },
          [&](const UnknownCallable& e) {
            quoted_name(out, "No callable named '", e.name, "' was registered");
          },
          [&](const UnknownProperty& e) {
            quoted_name(out, "No property named '", e.name, "' was registered");
          },
          [&](const UndeclaredProperty& e) {
            quoted_name(out, "The '", e.name, "' property was not declared with a 'use' statement");
          },
          [&](const PropertyNotSettable& e) {
            named_at_address(out, e.address, e.name, "' is not a settable property");
          },
          [&](const PropertyNotRegistered& e) {
            named_at_address(out, e.address, e.name, "' is not a registered property");
          },
          [&](const CallableNotRegistered& e) {
            named_at_address(out, e.address, e.name, "' is not a registered callable");
          },
          [&](const ParallelCallNotBuiltin& e) {
            at_address(out, e.address);
            out += " Only built-in callables can be called in parallel";
          },
          [&](const InvalidCallable& e) { out += e.description + " is not a valid Callable"; },
          [&](const StackUnderflow& e) {
            at_address(out, e.address);
            out += " Stack underflow";
          },
          [&](const StackIndexOutOfRange& e) {
            at_address(out, e.address);
            out += " Attempt to index outside of the stack";
          },
          [&](const RuntimeError& e) { out += e.message; },
          [&](const CompilerRunning&) { out += "Cannot modify compiler state while it's running"; },
          [&](const InterpreterRunning&) {
            out += "Cannot modify interpreter state while it's running";
          },
          [&](const ConcurrentAccess&) {
            out +=
                "Something went wrong while accessing from multiple threads. Consider not doing "
                "that.";
          },
          [&](const CallCheckError& e) { out += e.message; },
          [&](const IrError& e) { line_prefixed(out, e.line, e.message); },
          [&](const HostError& e) { out += e.message; },
      },
      error.variant);
}

// Convenience form for a single error; loops over many are better served by the appending
// overload, which can keep one buffer.
std::string render(const Error& error) {
  std::string out;
  render(error, out);
  return out;
}

namespace {

// In the order of the variants.
constexpr std::array<std::string_view, std::variant_size_v<ErrorVariant>> kind_names = {
    "LexError",
    "ParseErrorAtEnd",
    "ParseError",
    "CompileError",
    "CallableAlreadyRegistered",
    "PropertyAlreadyRegistered",
    "UnknownCallable",
    "UnknownProperty",
    "UndeclaredProperty",
    "PropertyNotSettable",
    "PropertyNotRegistered",
    "CallableNotRegistered",
    "ParallelCallNotBuiltin",
    "InvalidCallable",
    "StackUnderflow",
    "StackIndexOutOfRange",
    "RuntimeError",
    "CompilerRunning",
    "InterpreterRunning",
    "ConcurrentAccess",
    "CallCheckError",
    "IrError",
    "HostError",
};

}  // namespace

// The tag is used directly as an index, so kind_names must follow the order of the variants. The
// array's size comes from the variant: a surplus name fails to compile, but a missing one leaves
// an empty view at the end, and a misplaced one shifts the names after it.
std::string_view kind_name(const Error& error) {
  return kind_names[error.tag()];
}

// Works on the shape of the alternative rather than a list of types: an error that has an address
// member, such as StackUnderflow, yields it, and one without yields nullopt. A new variant with an
// address is therefore picked up without a change here.
std::optional<std::uint32_t> address_of(const Error& error) {
  return std::visit(
      [](const auto& e) -> std::optional<std::uint32_t> {
        // The test is made at compile time for each alternative, so the access to e.address is
        // discarded for types that lack the member.
        if constexpr (requires { e.address; })
          return e.address;
        else
          return std::nullopt;
      },
      error.variant);
}

// Hands the list to the overload below with the process-wide standard output sink.
void print_errors(const Errors& errors) {
  print_errors(errors, standard_output());
}

// Sends one line per error, in list order; an empty list sends nothing.
void print_errors(const Errors& errors, DiagnosticSink& sink) {
  std::string line;
  for (const Error& error : errors) {
    // The buffer is shared by all iterations to save allocations. Since render appends, skipping
    // this would repeat the earlier errors in each later line.
    line.clear();
    render(error, line);
    sink.line(line);
  }
}

}  // namespace vorn

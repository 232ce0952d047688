// The instruction set of the stack machine, and the writer and reader of its
// one-instruction-per-line text form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vorn/error.hpp"
#include "vorn/fault.hpp"
#include "vorn/value.hpp"

namespace vorn {

// Every instruction, once: X(Kind, "mnemonic", operand shape, family). The
// label's mnemonic is empty: it is written as its name. The enum, the table
// that the writer and the reader are driven by, and the families that the
// shortcuts and the tests rely on are all derived from this list.
#define VORN_INSTRUCTIONS(X)                       \
  X(Load, "load", Slot, Data)                      \
  X(Store, "store", Slot, Data)                    \
  X(Get, "get", Name, Data)                        \
  X(Set, "set", Name, Data)                        \
  X(Push, "push", Value, Data)                     \
  X(Pop, "pop", None, Data)                        \
  X(Dup, "dup", None, Data)                        \
  X(Add, "add", None, Arithmetic)                  \
  X(Sub, "sub", None, Arithmetic)                  \
  X(Mul, "mul", None, Arithmetic)                  \
  X(Div, "div", None, Arithmetic)                  \
  X(Mod, "mod", None, Arithmetic)                  \
  X(Exp, "exp", None, Arithmetic)                  \
  X(Neg, "neg", None, Unary)                       \
  X(Abs, "abs", None, Unary)                       \
  X(And, "and", None, Logic)                       \
  X(Or, "or", None, Logic)                         \
  X(Not, "not", None, Unary)                       \
  X(Xor, "xor", None, Logic)                       \
  X(Eq, "eq", None, Comparison)                    \
  X(Ne, "ne", None, Comparison)                    \
  X(Lt, "lt", None, Comparison)                    \
  X(Le, "le", None, Comparison)                    \
  X(Gt, "gt", None, Comparison)                    \
  X(Ge, "ge", None, Comparison)                    \
  X(Jump, "jump", Offset, Control)                 \
  X(JumpUnless, "jump_unless", Offset, Control)    \
  X(JumpIf, "jump_if", Offset, Control)            \
  X(Label, "", Label, Control)                     \
  X(Call, "call", Call, Calls)                     \
  X(CallParallel, "call_parallel", Entries, Calls) \
  X(CallRace, "call_race", Entries, Calls)         \
  X(Yield, "yield", None, Control)                 \
  X(Return, "return", None, Control)

#define VORN_OP_ENUM(kind, mnemonic, shape, family) kind,
enum class Op : std::uint8_t { VORN_INSTRUCTIONS(VORN_OP_ENUM) };
#undef VORN_OP_ENUM

// What an instruction carries besides its kind; this fixes its text form.
enum class OperandShape : std::uint8_t {
  None,     // pop
  Slot,     // load 3
  Offset,   // jump -7
  Name,     // get "speed"
  Value,    // push 2.5
  Call,     // call "move" 2
  Entries,  // call_race "#wait" 1 "watch" 0
  Label,    // main:
};

// What an instruction does, in broad strokes.
enum class OpFamily : std::uint8_t {
  Data,        // moves values between the stack, the slots and the properties
  Arithmetic,  // a binary operator on numbers (add also joins strings)
  Unary,       // an operator on the top value
  Logic,       // a binary operator on truth values
  Comparison,  // a binary operator giving a truth value
  Control,     // jumps, labels, yield, return
  Calls,       // starts native calls or groups
};

struct OpInfo {
  Op op;
  std::string_view mnemonic;  // empty for the label, which is written as its name
  OperandShape shape;
  OpFamily family;
};

#define VORN_OP_INFO(kind, mnemonic, shape, family) \
  OpInfo{Op::kind, mnemonic, OperandShape::shape, OpFamily::family},
inline constexpr OpInfo op_table[] = {VORN_INSTRUCTIONS(VORN_OP_INFO)};
#undef VORN_OP_INFO

inline constexpr std::size_t op_count = std::size(op_table);

constexpr const OpInfo& op_info(Op op) {
  return op_table[static_cast<std::size_t>(op)];
}
constexpr OperandShape shape_of(Op op) {
  return op_info(op).shape;
}
constexpr OpFamily family_of(Op op) {
  return op_info(op).family;
}

// One group to start from a call_parallel or call_race.
struct CallEntry {
  std::string name;
  std::uint32_t arity = 0;
  bool operator==(const CallEntry&) const = default;
};

// A kind and its operands. The integer operands sit beside the kind so that
// the dispatch loop reads them from the instruction's first bytes; the one
// owned operand (name, value or entry list) shares a variant, which keeps an
// instruction at 64 bytes. Fields that the kind does not use stay zero or
// empty, so that equal instructions compare equal.
struct Instruction {
  using Payload = std::variant<std::monostate, std::string, vorn::Value, std::vector<CallEntry>>;

  Op op = Op::Pop;
  std::uint32_t slot = 0;   // load, store
  std::uint32_t arity = 0;  // call
  std::int32_t offset = 0;  // jump, jump_unless, jump_if
  Payload payload;

  // Any kind, by its operand shape; a kind of another shape is a fault.
  static Instruction simple(Op op);
  static Instruction with_slot(Op op, std::uint32_t slot);
  static Instruction with_offset(Op op, std::int32_t offset);
  static Instruction with_name(Op op, std::string name);  // get, set, label
  static Instruction with_entries(Op op, std::vector<CallEntry> entries);

  static Instruction load(std::uint32_t slot) { return with_slot(Op::Load, slot); }
  static Instruction store(std::uint32_t slot) { return with_slot(Op::Store, slot); }
  static Instruction get(std::string name) { return with_name(Op::Get, std::move(name)); }
  static Instruction set(std::string name) { return with_name(Op::Set, std::move(name)); }
  static Instruction push(vorn::Value value);
  static Instruction jump(std::int32_t offset) { return with_offset(Op::Jump, offset); }
  static Instruction jump_unless(std::int32_t offset) {
    return with_offset(Op::JumpUnless, offset);
  }
  static Instruction jump_if(std::int32_t offset) { return with_offset(Op::JumpIf, offset); }
  static Instruction label(std::string name) { return with_name(Op::Label, std::move(name)); }
  static Instruction call(std::string name, std::uint32_t arity);
  static Instruction call_parallel(std::vector<CallEntry> entries) {
    return with_entries(Op::CallParallel, std::move(entries));
  }
  static Instruction call_race(std::vector<CallEntry> entries) {
    return with_entries(Op::CallRace, std::move(entries));
  }

  // The owned operand; asking a kind for one it does not carry is a fault.
  const std::string& name() const { return checked(std::get_if<std::string>(&payload)); }
  const vorn::Value& value() const { return checked(std::get_if<vorn::Value>(&payload)); }
  const std::vector<CallEntry>& entries() const {
    return checked(std::get_if<std::vector<CallEntry>>(&payload));
  }

  bool operator==(const Instruction&) const = default;

 private:
  template <class T>
  static const T& checked(const T* operand) {
    if (operand == nullptr) [[unlikely]]
      fatal_fault("instruction has no such operand");
    return *operand;
  }
};

// An instruction's address is its index.
using Program = std::vector<Instruction>;

// Writing. A value in text: numbers in shortest round-trip positional form
// (never an exponent; "NaN", "inf", "-inf"), strings between double quotes
// with nothing escaped, "true", "false", "nil".
void render_value(const Value& value, std::string& out);
void render_instruction(const Instruction& instruction, std::string& out);
std::string render_instruction(const Instruction& instruction);
// Each instruction's line followed by a line feed. A string or name holding a
// double quote or a line feed cannot be written, since the reader would take
// it for the end of the string or of the line: an `IrError` for the first
// such instruction, with the line it would have been written on.
Result<std::string> render_program(const Program& program);

// Reading. The steps below report their failures as an `IrError` with line
// 0; `parse_program` puts the line's number in.
Result<Program> parse_program(std::string_view text);
// The same, also appending to `positions` (unless null) the byte offset at
// which each instruction's line starts.
Result<Program> parse_program(std::string_view text, std::vector<std::uint32_t>* positions);
// One line, without its line end, not empty.
Result<Instruction> parse_instruction(std::string_view line);
// Words split at unquoted one-cluster spaces; always at least one word.
std::vector<std::string_view> split_words(std::string_view line);
// The operand of a push.
Result<Value> parse_value(std::string_view operand);

}  // namespace vorn

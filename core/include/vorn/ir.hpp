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

// The numbering is part of the instruction set: keep the order.
enum class Op : std::uint8_t {
  Load,
  Store,
  Get,
  Set,
  Push,
  Pop,
  Dup,
  Add,
  Sub,
  Mul,
  Div,
  Mod,
  Exp,
  Neg,
  Abs,
  And,
  Or,
  Not,
  Xor,
  Eq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
  Jump,
  JumpUnless,
  JumpIf,
  Label,
  Call,
  CallParallel,
  CallRace,
  Yield,
  Return,
};

inline constexpr std::size_t op_count = static_cast<std::size_t>(Op::Return) + 1;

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

struct OpInfo {
  Op op;
  std::string_view mnemonic;  // empty for the label, which is written as its name
  OperandShape shape;
};

// The one description of the instruction set: the writer and the reader are
// driven by it.
inline constexpr std::array<OpInfo, op_count> op_table = {{
    {Op::Load, "load", OperandShape::Slot},
    {Op::Store, "store", OperandShape::Slot},
    {Op::Get, "get", OperandShape::Name},
    {Op::Set, "set", OperandShape::Name},
    {Op::Push, "push", OperandShape::Value},
    {Op::Pop, "pop", OperandShape::None},
    {Op::Dup, "dup", OperandShape::None},
    {Op::Add, "add", OperandShape::None},
    {Op::Sub, "sub", OperandShape::None},
    {Op::Mul, "mul", OperandShape::None},
    {Op::Div, "div", OperandShape::None},
    {Op::Mod, "mod", OperandShape::None},
    {Op::Exp, "exp", OperandShape::None},
    {Op::Neg, "neg", OperandShape::None},
    {Op::Abs, "abs", OperandShape::None},
    {Op::And, "and", OperandShape::None},
    {Op::Or, "or", OperandShape::None},
    {Op::Not, "not", OperandShape::None},
    {Op::Xor, "xor", OperandShape::None},
    {Op::Eq, "eq", OperandShape::None},
    {Op::Ne, "ne", OperandShape::None},
    {Op::Lt, "lt", OperandShape::None},
    {Op::Le, "le", OperandShape::None},
    {Op::Gt, "gt", OperandShape::None},
    {Op::Ge, "ge", OperandShape::None},
    {Op::Jump, "jump", OperandShape::Offset},
    {Op::JumpUnless, "jump_unless", OperandShape::Offset},
    {Op::JumpIf, "jump_if", OperandShape::Offset},
    {Op::Label, "", OperandShape::Label},
    {Op::Call, "call", OperandShape::Call},
    {Op::CallParallel, "call_parallel", OperandShape::Entries},
    {Op::CallRace, "call_race", OperandShape::Entries},
    {Op::Yield, "yield", OperandShape::None},
    {Op::Return, "return", OperandShape::None},
}};

constexpr bool op_table_follows_enum() {
  for (std::size_t i = 0; i < op_table.size(); ++i)
    if (static_cast<std::size_t>(op_table[i].op) != i) return false;
  return true;
}
static_assert(op_table_follows_enum(), "op_table must list every Op in enum order");

constexpr const OpInfo& op_info(Op op) {
  return op_table[static_cast<std::size_t>(op)];
}
constexpr OperandShape shape_of(Op op) {
  return op_info(op).shape;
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
// Each instruction's line followed by a line feed.
std::string render_program(const Program& program);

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

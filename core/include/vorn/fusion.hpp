// Fused instructions: common instruction sequences recognised once when an
// engine is built, and run in one step.
//
// A fused entry stands beside the instruction at its first address and is a
// shortcut for running the instructions from there, taken only when it gives
// what the plain instructions would: when every slot it reads holds a number
// already on the stack (or, for an append to a slot, a string). Otherwise
// the engine runs the instructions one at a time, so errors, their addresses
// and where a task stops are those of the plain program. Entering a sequence
// anywhere but at its start simply runs the plain instructions, or a shorter
// sequence fused from there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "vorn/fault.hpp"
#include "vorn/ir.hpp"
#include "vorn/value.hpp"

namespace vorn {

enum class FusedKind : std::uint8_t {
  None,
  // load L; push N | load R; lt | le | gt | ge | eq | ne; jump_unless | jump_if K
  CompareBranch,
  // load S; push N | push T | load R; add | sub | mul | div | mod | exp; store S
  // (a pushed string T only with add: the slot's string grows in place)
  // Both this and an expression that does not branch take a `jump` that
  // follows them along.
  UpdateSlot,
  // push V; jump_unless | jump_if K: decided when the program is read, and
  // the value never reaches the stack (`while true` loops)
  ConstantBranch,
  // An expression of loaded slots, pushed numbers and the operators on
  // numbers, with at most one comparison as its last operator; its value is
  // pushed, stored into a slot, or taken by a conditional jump.
  Expression,
};

// Where the right operand of a four-instruction entry comes from.
enum class FusedOperand : std::uint8_t {
  Number,  // push N, held in the entry
  Text,    // push T, read from the push instruction itself
  Slot,    // load R
};

// An expression runs on registers of plain numbers: first the slots it
// reads and the numbers it pushes are put in theirs, then each operator
// writes its result into a register of its own.
using Register = std::uint8_t;
inline constexpr std::size_t max_expression_registers = 64;

struct ExpressionStep {
  Op op = Op::Pop;
  Register left = 0;  // the only operand of a unary operator
  Register right = 0;
  Register result = 0;
};

enum class ExpressionEnd : std::uint8_t { Push, Store, Branch };

struct FusedExpression {
  std::vector<std::pair<Register, std::uint32_t>> slots;  // each slot read, once
  std::vector<std::pair<Register, double>> numbers;       // put in place once
  std::uint32_t registers = 0;  // where its registers start in the shared file
  std::uint32_t width = 0;      // how many it has
  std::vector<ExpressionStep> steps;
  bool compares = false;  // the last step is a comparison: the value is a truth value
  ExpressionEnd end = ExpressionEnd::Push;
  std::uint32_t store = 0;  // the slot of the store
};

// The one byte the engine dispatches a fused entry on: a four-instruction
// entry's operator with a pushed number on the right, then its operator with
// a loaded slot on the right, then the other kinds, the append of a pushed
// string among them.
inline constexpr std::uint8_t slot_operand_codes = op_count;
inline constexpr std::uint8_t expression_code = 2 * op_count;
inline constexpr std::uint8_t constant_branch_code = expression_code + 1;
inline constexpr std::uint8_t append_text_code = expression_code + 2;
inline constexpr std::uint8_t unfused_code = expression_code + 3;
static_assert(unfused_code <= UINT8_MAX, "fused codes fit in a byte");

struct Fused {
  FusedKind kind = FusedKind::None;
  std::uint8_t code = unfused_code;
  Op op = Op::Pop;  // the comparison or the arithmetic
  FusedOperand right_from = FusedOperand::Number;
  bool branch_if = false;        // jump_if rather than jump_unless
  std::uint32_t length = 0;      // instructions the entry stands for
  std::uint32_t next = 0;        // where the task goes on, unless it branches
  std::uint32_t left = 0;        // slot
  std::uint32_t right = 0;       // slot, when the right operand is loaded
  std::uint32_t target = 0;      // address of the jump's target
  std::uint32_t expression = 0;  // index among the expressions
  double constant = 0.0;         // N
};

struct FusedProgram {
  std::vector<Fused> entries;  // one per address, and one past the end, never fused
  std::vector<FusedExpression> expressions;
  // Every expression's registers, the pushed numbers already in place: a
  // run writes only the slots' numbers and the results.
  std::vector<double> registers;
};

FusedProgram fuse_program(const Program& program);

// What each operator computes on numbers, in one switch, for every shortcut:
// the value unit's functions, so that a shortcut and the plain operator
// cannot differ. A unary operator takes `l` alone, and a comparison gives 1
// for true and 0 for false.
inline double compute_step(Op op, double l, double r) {
  switch (op) {
    case Op::Add:
      return number_add(l, r);
    case Op::Sub:
      return number_sub(l, r);
    case Op::Mul:
      return number_mul(l, r);
    case Op::Div:
      return number_div(l, r);
    case Op::Mod:
      return number_mod(l, r);
    case Op::Exp:
      return number_exp(l, r);
    case Op::Neg:
      return number_neg(l);
    case Op::Abs:
      return number_abs(l);
    case Op::Lt:
      return number_lt(l, r) ? 1.0 : 0.0;
    case Op::Le:
      return number_le(l, r) ? 1.0 : 0.0;
    case Op::Gt:
      return number_gt(l, r) ? 1.0 : 0.0;
    case Op::Ge:
      return number_ge(l, r) ? 1.0 : 0.0;
    case Op::Eq:
      return number_eq(l, r) ? 1.0 : 0.0;
    case Op::Ne:
      return number_ne(l, r) ? 1.0 : 0.0;
    default:
      fatal_fault("fused step of unknown kind");
  }
}

}  // namespace vorn

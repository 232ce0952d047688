// Fused instructions: the common four-instruction sequences of loops and
// counters, recognised once when an engine is built, and run in one step.
//
// A fused entry stands beside the instruction at its first address and is a
// shortcut for running the four instructions from there, taken only when its
// operands are numbers already on the stack, or, for an append to a slot,
// strings. Otherwise the engine runs the instructions one at a time, so
// errors, their addresses and where a task stops are those of the plain
// program. Entering a sequence anywhere but at its start simply runs the
// plain instructions.
#pragma once

#include <cstdint>
#include <vector>

#include "vorn/ir.hpp"

namespace vorn {

enum class FusedKind : std::uint8_t {
  None,
  // load L; push N | load R; lt | le | gt | ge | eq | ne; jump_unless | jump_if K
  CompareBranch,
  // load S; push N | push T | load R; add | sub | mul | div | mod; store S
  // (a pushed string T only with add: the slot's string grows in place)
  UpdateSlot,
};

// Where the right operand comes from.
enum class FusedOperand : std::uint8_t {
  Number,  // push N, held in `constant`
  Text,    // push T, read from the push instruction itself
  Slot,    // load R
};

struct Fused {
  FusedKind kind = FusedKind::None;
  Op op = Op::Pop;             // the comparison or the arithmetic
  FusedOperand right_from = FusedOperand::Number;
  bool branch_if = false;      // jump_if rather than jump_unless
  std::uint32_t left = 0;      // slot
  std::uint32_t right = 0;     // slot, when the right operand is loaded
  std::uint32_t target = 0;    // address of the jump's target
  double constant = 0.0;       // N
};

// How many instructions a fused entry covers.
inline constexpr std::uint32_t fused_length = 4;

// One entry per address, and one more past the end that is never fused.
std::vector<Fused> fuse_program(const Program& program);

}  // namespace vorn

#include "vorn/fusion.hpp"

#include <span>

namespace vorn {

namespace {

bool is_comparison(Op op) {
  return family_of(op) == OpFamily::Comparison;
}

bool is_arithmetic(Op op) {
  return family_of(op) == OpFamily::Arithmetic;
}

// The right operand: a number or a string pushed, or a slot loaded.
bool take_right(const Instruction& instruction, Fused& fused) {
  if (instruction.op == Op::Load) {
    fused.right_from = FusedOperand::Slot;
    fused.right = instruction.slot;
    return true;
  }
  if (instruction.op != Op::Push) return false;
  const Value& value = instruction.value();
  if (value.is_number()) {
    fused.constant = value.as_number();
    return true;
  }
  fused.right_from = FusedOperand::Text;
  return value.is_string();
}

Fused fuse_at(std::span<const Instruction, fused_length> code, std::uint32_t address) {
  Fused fused;
  if (code[0].op != Op::Load || !take_right(code[1], fused)) return Fused{};
  fused.left = code[0].slot;
  fused.op = code[2].op;
  const Instruction& last = code[3];
  const bool text = fused.right_from == FusedOperand::Text;
  if (is_comparison(fused.op) && !text && (last.op == Op::JumpUnless || last.op == Op::JumpIf)) {
    fused.kind = FusedKind::CompareBranch;
    fused.branch_if = last.op == Op::JumpIf;
    // The jump's own address plus its offset, wrapping as the plain jump does.
    fused.target = address + 3 + static_cast<std::uint32_t>(last.offset);
    return fused;
  }
  if (is_arithmetic(fused.op) && (!text || fused.op == Op::Add) && last.op == Op::Store &&
      last.slot == fused.left) {
    fused.kind = FusedKind::UpdateSlot;
    return fused;
  }
  return Fused{};
}

}  // namespace

std::vector<Fused> fuse_program(const Program& program) {
  std::vector<Fused> fused(program.size() + 1);
  for (std::size_t address = 0; address + fused_length <= program.size(); ++address) {
    std::span<const Instruction, fused_length> code(program.data() + address, fused_length);
    fused[address] = fuse_at(code, static_cast<std::uint32_t>(address));
  }
  return fused;
}

}  // namespace vorn

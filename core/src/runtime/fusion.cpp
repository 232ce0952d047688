// Recognising the fused sequences of a program: loop tests, counters, appends, expressions.
#include "vorn/fusion.hpp"

#include <algorithm>
#include <optional>
#include <span>

namespace vorn {

namespace {

bool is_comparison(Op op) {
  return family_of(op) == OpFamily::Comparison;
}

bool is_arithmetic(Op op) {
  return family_of(op) == OpFamily::Arithmetic;
}

bool is_number_unary(Op op) {
  return op == Op::Neg || op == Op::Abs;
}

// ---------------------------------------------------------------------------
// Four-instruction sequences

constexpr std::uint32_t four = 4;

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

Fused fuse_four(std::span<const Instruction, four> code, std::uint32_t address) {
  Fused fused;
  fused.length = four;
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

// A conditional jump on a pushed value goes where the value's truth sends
// it, every time.
Fused fuse_constant_branch(const Program& program, std::uint32_t address) {
  if (address + 2 > program.size()) return Fused{};
  const Instruction& push = program[address];
  const Instruction& jump = program[address + 1];
  if (push.op != Op::Push || (jump.op != Op::JumpUnless && jump.op != Op::JumpIf)) return Fused{};
  Fused fused;
  fused.kind = FusedKind::ConstantBranch;
  fused.length = 2;
  const bool taken = truthy(push.value()) == (jump.op == Op::JumpIf);
  fused.next = taken ? address + 1 + static_cast<std::uint32_t>(jump.offset) : address + 2;
  return fused;
}

// ---------------------------------------------------------------------------
// Expressions

// Reads an expression from its first instruction by tracking which register
// each stack entry above the starting depth would hold. The expression ends
// where the stack is one entry above that depth for the last time before an
// instruction it cannot take: one that would reach below the starting depth,
// one of another kind, or anything after a comparison.
class ExpressionReader {
 public:
  // The expression and how many instructions it stands for, its store or
  // jump included; the jump's target and kind go into `entry`.
  std::optional<FusedExpression> read(const Program& program, std::size_t start, Fused& entry) {
    std::optional<FusedExpression> best;
    for (std::size_t address = start; address < program.size(); ++address) {
      if (!take(program[address])) break;
      if (stack_.size() == 1 && !expression_.steps.empty()) {
        best = expression_;
        best->width = next_;
        entry.length = static_cast<std::uint32_t>(address - start + 1);
      }
      if (expression_.compares) break;
    }
    if (!best) return std::nullopt;
    const std::size_t next = start + entry.length;
    if (next < program.size()) finish(*best, program[next], next, entry);
    return best;
  }

 private:
  bool take(const Instruction& instruction) {
    switch (instruction.op) {
      case Op::Load:
        return take_slot(instruction.slot);
      case Op::Push:
        if (!instruction.value().is_number() || !room()) return false;
        expression_.numbers.emplace_back(next_, instruction.value().as_number());
        stack_.push_back(next_++);
        return true;
      default:
        break;
    }
    const bool binary = is_arithmetic(instruction.op) || is_comparison(instruction.op);
    if (binary && stack_.size() >= 2 && room()) {
      const Register right = pop();
      const Register left = pop();
      push_result(instruction.op, left, right);
      expression_.compares = is_comparison(instruction.op);
      return true;
    }
    if (is_number_unary(instruction.op) && !stack_.empty() && room()) {
      const Register operand = pop();
      push_result(instruction.op, operand, operand);
      return true;
    }
    return false;
  }

  // A slot read twice keeps its register: nothing in an expression writes it.
  // The entries are bounded as the registers are, so that reading from each
  // address stays short whatever the program.
  bool take_slot(std::uint32_t slot) {
    if (stack_.size() >= max_expression_registers) return false;
    for (const auto& [reg, read] : expression_.slots) {
      if (read == slot) {
        stack_.push_back(reg);
        return true;
      }
    }
    if (!room()) return false;
    expression_.slots.emplace_back(next_, slot);
    stack_.push_back(next_++);
    return true;
  }

  bool room() const { return next_ < max_expression_registers; }

  Register pop() {
    const Register reg = stack_.back();
    stack_.pop_back();
    return reg;
  }

  void push_result(Op op, Register left, Register right) {
    expression_.steps.push_back({op, left, right, next_});
    stack_.push_back(next_++);
  }

  // What takes the value: a store or a conditional jump right after it is
  // folded in; anything else finds the value pushed.
  static void finish(FusedExpression& expression, const Instruction& next, std::size_t address,
                     Fused& entry) {
    if (next.op == Op::Store) {
      expression.end = ExpressionEnd::Store;
      expression.store = next.slot;
      ++entry.length;
    } else if (next.op == Op::JumpUnless || next.op == Op::JumpIf) {
      expression.end = ExpressionEnd::Branch;
      entry.branch_if = next.op == Op::JumpIf;
      entry.target = static_cast<std::uint32_t>(address) + static_cast<std::uint32_t>(next.offset);
      ++entry.length;
    }
  }

  std::vector<Register> stack_;
  FusedExpression expression_;
  Register next_ = 0;
};

// Where an entry that does not branch goes on: past its instructions, or
// where a `jump` right after them leads, which it then stands for as well.
void continue_after(const Program& program, std::uint32_t address, Fused& entry) {
  const std::uint32_t after = address + entry.length;
  entry.next = after;
  if (entry.kind == FusedKind::CompareBranch) return;
  if (after < program.size() && program[after].op == Op::Jump) {
    entry.next = after + static_cast<std::uint32_t>(program[after].offset);
    ++entry.length;
  }
}

std::uint8_t code_of(const Fused& entry) {
  switch (entry.kind) {
    case FusedKind::CompareBranch:
    case FusedKind::UpdateSlot:
      switch (entry.right_from) {
        case FusedOperand::Number:
          return static_cast<std::uint8_t>(entry.op);
        case FusedOperand::Slot:
          return static_cast<std::uint8_t>(slot_operand_codes +
                                           static_cast<std::uint8_t>(entry.op));
        case FusedOperand::Text:
          return append_text_code;
      }
      break;
    case FusedKind::Expression:
      return expression_code;
    case FusedKind::ConstantBranch:
      return constant_branch_code;
    case FusedKind::None:
      break;
  }
  return unfused_code;
}

}  // namespace

FusedProgram fuse_program(const Program& program) {
  FusedProgram fused;
  fused.entries.resize(program.size() + 1);
  for (std::size_t address = 0; address < program.size(); ++address) {
    Fused& entry = fused.entries[address];
    const auto here = static_cast<std::uint32_t>(address);
    if (address + four <= program.size()) {
      std::span<const Instruction, four> code(program.data() + address, four);
      entry = fuse_four(code, here);
      if (entry.kind != FusedKind::None) {
        continue_after(program, here, entry);
        continue;
      }
    }
    entry = fuse_constant_branch(program, here);
    if (entry.kind != FusedKind::None) continue;
    Fused expression_entry;
    std::optional<FusedExpression> expression =
        ExpressionReader().read(program, address, expression_entry);
    // A lone operator on a pushed or loaded value gains too little to pay
    // for the shortcut's checks.
    if (!expression || expression_entry.length < 3) continue;
    expression_entry.kind = FusedKind::Expression;
    expression_entry.expression = static_cast<std::uint32_t>(fused.expressions.size());
    expression->registers = static_cast<std::uint32_t>(fused.registers.size());
    fused.registers.resize(fused.registers.size() + expression->width);
    for (const auto& [reg, number] : expression->numbers)
      fused.registers[expression->registers + reg] = number;
    if (expression->end == ExpressionEnd::Branch)
      expression_entry.next = here + expression_entry.length;
    else
      continue_after(program, here, expression_entry);
    fused.expressions.push_back(std::move(*expression));
    entry = expression_entry;
  }
  for (Fused& entry : fused.entries)
    entry.code = code_of(entry);
  return fused;
}

}  // namespace vorn

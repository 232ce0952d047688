// Operators applied to a task's value stack, failing with the engine's
// underflow error when the stack holds too few operands.
#pragma once

#include <cstdint>

#include "vorn/error.hpp"
#include "vorn/value.hpp"

namespace vorn {

// Out of line, so that the operators' fast paths stay small.
Error stack_underflow(std::uint32_t address);

// An operator instruction on a task's value stack (any array with size,
// back, operator[], pop_back and clear; index 0 the bottom). The right
// operand is popped first: with one value on the stack it is gone when the
// underflow is reported. A failed binary operator leaves neither operand.
template <BinaryOperator Operator, class Stack>
inline Status apply_binary(Stack& stack, std::uint32_t address) {
  if (stack.size() < 2) [[unlikely]] {
    stack.clear();
    return stack_underflow(address);
  }
  Status status = Operator(stack[stack.size() - 2], stack.back());
  stack.pop_back();
  if (status) [[unlikely]]
    stack.pop_back();
  return status;
}

template <UnaryOperator Operator, class Stack>
inline Status apply_unary(Stack& stack, std::uint32_t address) {
  if (stack.size() == 0) [[unlikely]]
    return stack_underflow(address);
  return Operator(stack.back());
}

}  // namespace vorn

// The runtime value and the operators that the engine applies to it.
//
// The operators are inline and work in place: the left operand's slot
// receives the result, so a numeric or boolean operation touches no heap and
// builds no error unless the operands are rejected.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "error.hpp"
#include "fault.hpp"

namespace vorn {

struct Nil {
  bool operator==(const Nil&) const = default;
};

// The variant order: a value's type is its index in `Value`'s union.
enum class ValueType : std::uint8_t { Number, String, Bool, Nil };

class Value {
 public:
  Value() : data_(std::in_place_index<3>) {}

  // Named constructors only: a literal 1 or "x" would otherwise convert to
  // the wrong variant without a word.
  static Value number(double n) { return Value(std::in_place_index<0>, n); }
  static Value string(std::string text) { return Value(std::in_place_index<1>, std::move(text)); }
  static Value boolean(bool b) { return Value(std::in_place_index<2>, b); }
  static Value nil() { return Value(); }

  ValueType type() const { return static_cast<ValueType>(data_.index()); }
  bool is_number() const { return data_.index() == 0; }
  bool is_string() const { return data_.index() == 1; }
  bool is_bool() const { return data_.index() == 2; }
  bool is_nil() const { return data_.index() == 3; }

  double as_number() const { return *checked(std::get_if<0>(&data_)); }
  const std::string& as_string() const { return *checked(std::get_if<1>(&data_)); }
  std::string& as_string() { return *checked(std::get_if<1>(&data_)); }
  bool as_bool() const { return *checked(std::get_if<2>(&data_)); }

  // Replace the value in place; a string's bytes are released.
  void set_number(double n) { data_.emplace<0>(n); }
  void set_bool(bool b) { data_.emplace<2>(b); }

  // Identity of representation, for comparing programs and test results:
  // same variant and same content, where any NaN is identical to any NaN and
  // 0 differs from -0. The language's own equality is `values_equal`.
  bool operator==(const Value& other) const;

 private:
  template <std::size_t I, class... Args>
  explicit Value(std::in_place_index_t<I> index, Args&&... args)
      : data_(index, std::forward<Args>(args)...) {}

  template <class T>
  static T* checked(T* alternative) {
    if (alternative == nullptr) [[unlikely]]
      fatal_fault("value accessed as the wrong type");
    return alternative;
  }
  template <class T>
  static const T* checked(const T* alternative) {
    if (alternative == nullptr) [[unlikely]]
      fatal_fault("value accessed as the wrong type");
    return alternative;
  }

  std::variant<double, std::string, bool, Nil> data_;
};

inline bool truthy(const Value& v) {
  switch (v.type()) {
    case ValueType::Number:
      return v.as_number() != 0.0;  // NaN is truthy
    case ValueType::String:
      return !v.as_string().empty();
    case ValueType::Bool:
      return v.as_bool();
    case ValueType::Nil:
      return false;
  }
  return false;
}

inline bool values_equal(const Value& l, const Value& r) {
  if (l.type() != r.type()) return false;
  switch (l.type()) {
    case ValueType::Number:
      return l.as_number() == r.as_number();
    case ValueType::String:
      return l.as_string() == r.as_string();
    case ValueType::Bool:
      return l.as_bool() == r.as_bool();
    case ValueType::Nil:
      return true;
  }
  return false;
}

// Why an operator rejected its operands.
enum class OperandFault : std::uint8_t {
  RightNotNumber,
  RightNotString,
  NotNumberOrString,
  NotNumbers,
  NegateNonNumber,
  AbsNonNumber,
};

std::string_view operand_fault_message(OperandFault fault);

// Out of line, so that the operators' fast paths stay small.
Error operand_error(OperandFault fault);
Error stack_underflow(std::uint32_t address);

// Binary operators: `left` is replaced by the result. After a failure the
// caller discards both operands, so `left` is then unspecified.
// Unary operators: `top` is replaced by the result, or left as it was after
// a failure.
using BinaryOperator = Status (*)(Value& left, const Value& right);
using UnaryOperator = Status (*)(Value& top);

inline Status op_add(Value& left, const Value& right) {
  if (left.is_number()) {
    if (!right.is_number()) [[unlikely]]
      return operand_error(OperandFault::RightNotNumber);
    left.set_number(left.as_number() + right.as_number());
    return std::nullopt;
  }
  if (left.is_string()) {
    if (!right.is_string()) return operand_error(OperandFault::RightNotString);
    left.as_string() += right.as_string();
    return std::nullopt;
  }
  return operand_error(OperandFault::NotNumberOrString);
}

// The shared shape of the operators that take two numbers.
template <class Compute>
inline Status numeric(Value& left, const Value& right, Compute compute) {
  if (!left.is_number() || !right.is_number()) [[unlikely]]
    return operand_error(OperandFault::NotNumbers);
  compute(left, left.as_number(), right.as_number());
  return std::nullopt;
}

inline Status op_sub(Value& left, const Value& right) {
  return numeric(left, right, [](Value& out, double l, double r) { out.set_number(l - r); });
}
inline Status op_mul(Value& left, const Value& right) {
  return numeric(left, right, [](Value& out, double l, double r) { out.set_number(l * r); });
}
inline Status op_div(Value& left, const Value& right) {
  return numeric(left, right, [](Value& out, double l, double r) { out.set_number(l / r); });
}
inline Status op_mod(Value& left, const Value& right) {
  return numeric(left, right,
                 [](Value& out, double l, double r) { out.set_number(std::fmod(l, r)); });
}
inline Status op_exp(Value& left, const Value& right) {
  return numeric(left, right,
                 [](Value& out, double l, double r) { out.set_number(std::pow(l, r)); });
}
inline Status op_lt(Value& left, const Value& right) {
  return numeric(left, right, [](Value& out, double l, double r) { out.set_bool(l < r); });
}
inline Status op_le(Value& left, const Value& right) {
  return numeric(left, right, [](Value& out, double l, double r) { out.set_bool(l <= r); });
}
inline Status op_gt(Value& left, const Value& right) {
  return numeric(left, right, [](Value& out, double l, double r) { out.set_bool(l > r); });
}
inline Status op_ge(Value& left, const Value& right) {
  return numeric(left, right, [](Value& out, double l, double r) { out.set_bool(l >= r); });
}

inline Status op_eq(Value& left, const Value& right) {
  left.set_bool(values_equal(left, right));
  return std::nullopt;
}
inline Status op_ne(Value& left, const Value& right) {
  left.set_bool(!values_equal(left, right));
  return std::nullopt;
}
inline Status op_and(Value& left, const Value& right) {
  left.set_bool(truthy(left) && truthy(right));
  return std::nullopt;
}
inline Status op_or(Value& left, const Value& right) {
  left.set_bool(truthy(left) || truthy(right));
  return std::nullopt;
}
inline Status op_xor(Value& left, const Value& right) {
  left.set_bool(truthy(left) != truthy(right));
  return std::nullopt;
}

inline Status op_neg(Value& top) {
  if (!top.is_number()) [[unlikely]]
    return operand_error(OperandFault::NegateNonNumber);
  top.set_number(-top.as_number());  // flips the sign bit, NaN included
  return std::nullopt;
}
inline Status op_abs(Value& top) {
  if (!top.is_number()) [[unlikely]]
    return operand_error(OperandFault::AbsNonNumber);
  top.set_number(std::fabs(top.as_number()));
  return std::nullopt;
}
inline Status op_not(Value& top) {
  top.set_bool(!truthy(top));
  return std::nullopt;
}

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

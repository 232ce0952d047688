// Value equality, and the messages of the operators' failures.
#include "vorn/value.hpp"

#include <bit>
#include <cstdint>

namespace vorn {

namespace {

// NaNs may differ in sign and payload bits, so a pair of them is matched before the bits are
// compared. The bit comparison then separates 0 from -0, which == on doubles would treat as equal.
bool same_number(double l, double r) {
  if (std::isnan(l) && std::isnan(r)) return true;
  return std::bit_cast<std::uint64_t>(l) == std::bit_cast<std::uint64_t>(r);
}

}  // namespace

// The type check has to come first: the accessors below raise a fatal fault when the value holds
// another alternative.
bool Value::operator==(const Value& other) const {
  if (type() != other.type()) return false;
  switch (type()) {
    case ValueType::Number:
      return same_number(as_number(), other.as_number());
    case ValueType::String:
      return as_string() == other.as_string();
    case ValueType::Bool:
      return as_bool() == other.as_bool();
    case ValueType::Nil:
      return true;
  }
  return false;
}

// The views point at string literals, so they never dangle. A value outside the enumeration
// reaches fatal_fault, which throws.
std::string_view operand_fault_message(OperandFault fault) {
  switch (fault) {
    case OperandFault::RightNotNumber:
      return "Right operand must be a number";
    case OperandFault::RightNotString:
      return "Right operand must be a string";
    case OperandFault::NotNumberOrString:
      return "Operands must be a number or a string";
    case OperandFault::NotNumbers:
      return "Both operands must be numbers";
    case OperandFault::NegateNonNumber:
      return "Only numbers can be negated";
    case OperandFault::AbsNonNumber:
      return "Absolute value only works with numbers";
  }
  fatal_fault("unknown operand fault");
}

Error operand_error(OperandFault fault) {
  return Error{RuntimeError{std::string(operand_fault_message(fault))}};
}

}  // namespace vorn

// The runtime value and the operators that the engine applies to it.
//
// The operators are inline and work in place: the left operand's slot
// receives the result, so a numeric or boolean operation touches no heap and
// builds no error unless the operands are rejected.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "vorn/error.hpp"
#include "vorn/fault.hpp"

namespace vorn {

enum class ValueType : std::uint8_t { Number, String, Bool, Nil };

// The bytes of a string value, shared by the value's copies: copying a
// string, as `push` and `load` do, costs a count rather than an allocation.
// Whoever changes the bytes takes a copy of their own first, so the sharing
// never shows. Counted atomically, since values may be copied on any thread
// that holds them. This handle is the one owner of its block's count.
class SharedText {
 public:
  explicit SharedText(std::string text) : block_(new Block{{1}, std::move(text)}) {}
  SharedText(const SharedText& other) noexcept : block_(other.block_) {
    block_->count.fetch_add(1, std::memory_order_relaxed);
  }
  SharedText(SharedText&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  SharedText& operator=(const SharedText& other) noexcept {
    SharedText copy(other);
    std::swap(block_, copy.block_);
    return *this;
  }
  SharedText& operator=(SharedText&& other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~SharedText() {
    if (block_ && block_->count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block_;
  }

  const std::string& text() const { return block_->text; }
  std::string& unique_text() {
    if (block_->count.load(std::memory_order_acquire) != 1) *this = SharedText(block_->text);
    return block_->text;
  }

 private:
  struct Block {
    std::atomic<std::size_t> count;
    std::string text;
  };

  Block* block_;
};

// A tagged union by hand rather than a std::variant: copying, moving,
// overwriting and destroying a number or a boolean is then a tag test and a
// plain copy, which the dispatch loop does for nearly every instruction. A
// string's bytes live out of line and are shared between copies, so that a
// value takes 16 bytes and a task's stack of numbers stays small; a moved-from
// string becomes nil.
class Value {
 public:
  Value() : type_(ValueType::Nil), scalar_{0.0} {}
  Value(const Value& other) : type_(other.type_) { copy_payload(other); }
  Value(Value&& other) noexcept : type_(other.type_) { move_payload(std::move(other)); }
  Value& operator=(const Value& other) {
    if (this != &other) {
      if (is_string() && other.is_string()) {
        string_ = other.string_;
        return *this;
      }
      release();
      type_ = ValueType::Nil;  // until the copy, which may allocate, is done
      copy_payload(other);
      type_ = other.type_;
    }
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      release();
      type_ = other.type_;
      move_payload(std::move(other));
    }
    return *this;
  }
  ~Value() { release(); }

  // Named constructors only: a literal 1 or "x" would otherwise convert to
  // the wrong variant without a word.
  static Value number(double n) {
    Value v;
    v.set_number(n);
    return v;
  }
  static Value string(std::string text) {
    Value v;
    new (&v.string_) SharedText(std::move(text));
    v.type_ = ValueType::String;
    return v;
  }
  static Value boolean(bool b) {
    Value v;
    v.set_bool(b);
    return v;
  }
  static Value nil() { return Value(); }

  ValueType type() const { return type_; }
  bool is_number() const { return type_ == ValueType::Number; }
  bool is_string() const { return type_ == ValueType::String; }
  bool is_bool() const { return type_ == ValueType::Bool; }
  bool is_nil() const { return type_ == ValueType::Nil; }

  double as_number() const {
    require(ValueType::Number);
    return scalar_.number;
  }
  const std::string& as_string() const {
    require(ValueType::String);
    return string_.text();
  }
  // For changing the bytes: this value's own, unshared.
  std::string& as_string() {
    require(ValueType::String);
    return string_.unique_text();
  }
  bool as_bool() const {
    require(ValueType::Bool);
    return scalar_.boolean;
  }

  // Replace the value in place; a string's bytes are released.
  void set_number(double n) {
    release();
    type_ = ValueType::Number;
    scalar_.number = n;
  }
  void set_bool(bool b) {
    release();
    type_ = ValueType::Bool;
    scalar_.boolean = b;
  }

  // Identity of representation, for comparing programs and test results:
  // same variant and same content, where any NaN is identical to any NaN and
  // 0 differs from -0. The language's own equality is `values_equal`.
  bool operator==(const Value& other) const;

 private:
  void require(ValueType type) const {
    if (type_ != type) [[unlikely]]
      fatal_fault("value accessed as the wrong type");
  }
  // Leaves the payload dead; the caller sets the tag and payload next.
  void release() {
    if (is_string()) string_.~SharedText();
  }
  // This payload is dead; the caller sets the tag.
  void copy_payload(const Value& other) {
    if (other.is_string())
      new (&string_) SharedText(other.string_);
    else
      scalar_ = other.scalar_;
  }
  void move_payload(Value&& other) {
    if (other.is_string()) {
      new (&string_) SharedText(std::move(other.string_));
      other.string_.~SharedText();
      other.type_ = ValueType::Nil;
      other.scalar_.number = 0.0;
    } else {
      scalar_ = other.scalar_;
    }
  }

  // Copied as a whole, whichever member is live.
  union Scalar {
    double number;
    bool boolean;
  };

  ValueType type_;
  union {
    Scalar scalar_;
    SharedText string_;
  };
};

static_assert(sizeof(Value) == 16, "a value is a tag and one word");

// The arithmetic and the order of numbers, each defined here once: the
// operators below and every shortcut the engine takes compute through these.
inline double number_add(double l, double r) {
  return l + r;
}
inline double number_sub(double l, double r) {
  return l - r;
}
inline double number_mul(double l, double r) {
  return l * r;
}
inline double number_div(double l, double r) {
  return l / r;
}
// fmod's value to the bit, computed far faster than the C library's fmod
// while the quotient is below 2^52. There the whole quotient `q` taken from
// the rounded division is the true one or one too many (the division rounds
// up only to the next whole number), and |l| - q|r| is then exact: a fused
// multiply-add rounds once, and the value is a multiple of the operands'
// lowest bits that fits in a double. One too many leaves it below zero, and
// adding |r| back gives the true remainder, which is representable. A
// quotient below 1 is l itself; the sign of a zero is l's, as fmod's is.
inline double number_mod(double l, double r) {
  const double a = std::fabs(l);
  const double b = std::fabs(r);
  const double quotient = a / b;  // NaN or infinite for every case fmod must take
  if (quotient < 1.0) return l;
  if (quotient < 0x1p52) {
    const auto whole = static_cast<double>(static_cast<std::int64_t>(quotient));
    double remainder = std::fma(-whole, b, a);
    if (remainder < 0.0) remainder += b;
    return std::copysign(remainder, l);
  }
  return std::fmod(l, r);
}

inline double number_exp(double l, double r) {
  return std::pow(l, r);
}
inline double number_neg(double n) {
  return -n;
}  // flips the sign bit, NaN included
inline double number_abs(double n) {
  return std::fabs(n);
}
inline bool number_eq(double l, double r) {
  return l == r;
}
inline bool number_ne(double l, double r) {
  return l != r;
}
inline bool number_lt(double l, double r) {
  return l < r;
}
inline bool number_le(double l, double r) {
  return l <= r;
}
inline bool number_gt(double l, double r) {
  return l > r;
}
inline bool number_ge(double l, double r) {
  return l >= r;
}
inline bool number_truthy(double n) {
  return n != 0.0;
}  // NaN is truthy

inline bool truthy(const Value& v) {
  switch (v.type()) {
    case ValueType::Number:
      return number_truthy(v.as_number());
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
      return number_eq(l.as_number(), r.as_number());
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

// Binary operators: `left` is replaced by the result. After a failure the
// caller discards both operands, so what `left` then holds does not matter.
// Unary operators: `top` is replaced by the result, or left as it was after
// a failure.
using BinaryOperator = Status (*)(Value& left, const Value& right);
using UnaryOperator = Status (*)(Value& top);

inline Status op_add(Value& left, const Value& right) {
  if (left.is_number()) {
    if (!right.is_number()) [[unlikely]]
      return operand_error(OperandFault::RightNotNumber);
    left.set_number(number_add(left.as_number(), right.as_number()));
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
inline Status with_numbers(Value& left, const Value& right, Compute compute) {
  if (!left.is_number() || !right.is_number()) [[unlikely]]
    return operand_error(OperandFault::NotNumbers);
  compute(left, left.as_number(), right.as_number());
  return std::nullopt;
}

// An operator on two numbers giving a number, or giving a truth value.
template <double (*Compute)(double, double)>
inline Status op_numbers(Value& left, const Value& right) {
  return with_numbers(left, right,
                      [](Value& out, double l, double r) { out.set_number(Compute(l, r)); });
}
template <bool (*Compare)(double, double)>
inline Status op_order(Value& left, const Value& right) {
  return with_numbers(left, right,
                      [](Value& out, double l, double r) { out.set_bool(Compare(l, r)); });
}

inline Status op_sub(Value& left, const Value& right) {
  return op_numbers<number_sub>(left, right);
}
inline Status op_mul(Value& left, const Value& right) {
  return op_numbers<number_mul>(left, right);
}
inline Status op_div(Value& left, const Value& right) {
  return op_numbers<number_div>(left, right);
}
inline Status op_mod(Value& left, const Value& right) {
  return op_numbers<number_mod>(left, right);
}
inline Status op_exp(Value& left, const Value& right) {
  return op_numbers<number_exp>(left, right);
}
inline Status op_lt(Value& left, const Value& right) {
  return op_order<number_lt>(left, right);
}
inline Status op_le(Value& left, const Value& right) {
  return op_order<number_le>(left, right);
}
inline Status op_gt(Value& left, const Value& right) {
  return op_order<number_gt>(left, right);
}
inline Status op_ge(Value& left, const Value& right) {
  return op_order<number_ge>(left, right);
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
  top.set_number(number_neg(top.as_number()));
  return std::nullopt;
}
inline Status op_abs(Value& top) {
  if (!top.is_number()) [[unlikely]]
    return operand_error(OperandFault::AbsNonNumber);
  top.set_number(number_abs(top.as_number()));
  return std::nullopt;
}
inline Status op_not(Value& top) {
  top.set_bool(!truthy(top));
  return std::nullopt;
}

}  // namespace vorn

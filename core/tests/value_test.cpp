// Values' truth, equality and strings, and the operators' results and errors.
#include "vorn/value.hpp"
#include "vorn/stack_operators.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace vorn {

// Readable failures; internal linkage keeps it out of other test files' way.
static void PrintTo(const Value& value, std::ostream* out) {
  // GoogleTest finds PrintTo by argument-dependent lookup, which does not look into the unnamed
  // namespace below, so it has to stay directly in vorn. A set sign bit adds ", -" to a number,
  // which makes the sign of a NaN visible too.
  switch (value.type()) {
    case ValueType::Number:
      *out << "Number(" << value.as_number() << (std::signbit(value.as_number()) ? ", -" : "")
           << ")";
      return;
    case ValueType::String:
      *out << "String(\"" << value.as_string() << "\")";
      return;
    case ValueType::Bool:
      *out << (value.as_bool() ? "true" : "false");
      return;
    case ValueType::Nil:
      *out << "nil";
      return;
  }
}

namespace {

using Stack = std::vector<Value>;
using StackOperator = Status (*)(Stack&, std::uint32_t);

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

Value num(double n) {
  return Value::number(n);
}
// Takes a C string, so the text ends at the first NUL.
Value str(const char* s) {
  return Value::string(s);
}
Value boolean(bool b) {
  return Value::boolean(b);
}
Value nil() {
  return Value::nil();
}

// Success becomes an empty text, and an error of another kind a marker that matches none of the
// expected messages. The tables can therefore compare one string and learn both whether the
// operator failed and how.
std::string message_of(const Status& status) {
  if (!status) return "";
  if (!status->is<RuntimeError>()) return "<not a RuntimeError>";
  return status->as<RuntimeError>().message;
}

TEST(ValueTruthy, FalseOnlyForZeroEmptyFalseAndNil) {
  struct Case {
    Value value;
    bool truthy;
  };
  // Strings are judged by being empty, not by what they spell, so "0" and "false" are true. NaN is
  // true because it is not equal to zero.
  const Case cases[] = {
      {num(0), false},         {num(-0.0), false},    {num(nan), true}, {num(1), true},
      {num(-inf), true},       {str(""), false},      {str("0"), true}, {str("false"), true},
      {boolean(false), false}, {boolean(true), true}, {nil(), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(truthy(c.value), c.truthy) << testing::PrintToString(c.value);
}

TEST(ValueEquality, SameVariantAndContent) {
  struct Case {
    Value left, right;
    bool equal;
  };
  // This is the equality of the eq operator: NaN differs from itself and the two zeros are equal,
  // the opposite of what the next test expects of Value's own ==.
  const Case cases[] = {
      {num(1), num(1), true},
      {num(0), num(-0.0), true},
      {num(nan), num(nan), false},
      {num(1), str("1"), false},
      {num(0), boolean(false), false},
      {nil(), boolean(false), false},
      {nil(), nil(), true},
      {str("ab"), str("ab"), true},
      {str("ab"), str("abc"), false},
      {str(""), str(""), true},
      {boolean(true), boolean(true), true},
      {boolean(true), boolean(false), false},
      {str(""), nil(), false},
  };
  // Both orders are tried, since the result must not depend on which operand is on the left.
  for (const Case& c : cases) {
    EXPECT_EQ(values_equal(c.left, c.right), c.equal);
    EXPECT_EQ(values_equal(c.right, c.left), c.equal);
  }
}

// EXPECT_EQ on values uses their own ==, not values_equal. The operator tables rely on the
// difference: an expected NaN can match a computed one, and a result of 0 where -0 is expected is
// reported.
TEST(ValueEquality, IdentityTellsNegativeZeroAndMatchesNaN) {
  // Negating the NaN flips its sign bit, so the match must not depend on that bit.
  EXPECT_EQ(num(nan), num(-nan));
  EXPECT_NE(num(0), num(-0.0));
  EXPECT_NE(num(1), str("1"));
  EXPECT_EQ(str("x"), str("x"));
}

TEST(ValueString, CopiesOwnTheirBytes) {
  Value original = str("abc");
  Value copy = original;
  // as_string on a non-const value gives a reference that can be written through, so the append
  // changes the copy in place.
  copy.as_string() += "d";
  EXPECT_EQ(original.as_string(), "abc");
  EXPECT_EQ(copy.as_string(), "abcd");
}

// Every pairing of assignment across variants; the sanitizer builds catch a
// string released twice or never.
TEST(ValueString, AssignmentAcrossVariants) {
  const std::string long_text(100, 'x');  // beyond any small-string buffer
  // Two strings of different lengths make the pairs include a long string replacing a short one
  // and the reverse, besides changes between types.
  const Value samples[] = {num(1.5), Value::string(long_text), str("ab"), boolean(true), nil()};
  for (const Value& from : samples) {
    for (const Value& to : samples) {
      // The target starts out holding a value, so the assignment has to let go of old contents,
      // not just fill an empty object.
      Value copied = to;
      copied = from;
      EXPECT_EQ(copied, from);
      Value moved = to;
      // The move takes from a fresh copy, leaving the sample intact for the comparison and for
      // later pairs.
      Value source = from;
      moved = std::move(source);
      EXPECT_EQ(moved, from);
      Value self = from;
      // Assigning through a reference keeps the self-assignment from being plain to the compiler.
      // The value must survive it: releasing the old string before reading the new one would lose
      // both.
      const Value& alias = self;
      self = alias;
      EXPECT_EQ(self, from);
    }
  }
  Value v = Value::string(long_text);
  // The setters replace the type in place, so they too must drop the string that was held.
  v.set_number(2);
  EXPECT_EQ(v, num(2));
  // A string is put back first, so that set_bool also starts from one and not from the number.
  v = Value::string(long_text);
  v.set_bool(false);
  EXPECT_EQ(v, boolean(false));
}

// The rows are filled by position, so the order of the fields matters. A row with {} as its result
// expects a failure and gives the message; a row with a result can leave the message out.
struct BinaryCase {
  const char* name;
  StackOperator apply;
  Value left, right;
  std::optional<Value> result;  // absent when the operator fails
  const char* message = "";
};

// Instantiates the shared wrapper for one operator and exposes it as a plain function pointer, so
// a single table can hold operators that are different template arguments.
template <BinaryOperator Op>
constexpr StackOperator binary = &apply_binary<Op, Stack>;
template <UnaryOperator Op>
constexpr StackOperator unary = &apply_unary<Op, Stack>;

TEST(ValueOperators, BinaryOperatorTable) {
  const char* const numbers = "Both operands must be numbers";
  // For add the left operand's type decides the message: a number on the left asks for a number, a
  // string for a string, and other types fail whatever is on the right. The result of mod takes
  // the sign of the left operand, so -7 mod 2 is -1 and 7 mod -2 is 1. The logical operators give
  // booleans, not one of their operands: 1 and "x" is true, not "x".
  const BinaryCase cases[] = {
      {"add", binary<op_add>, num(1), num(2), num(3)},
      {"add", binary<op_add>, str("ab"), str("cd"), str("abcd")},
      {"add", binary<op_add>, str(""), str(""), str("")},
      {"add", binary<op_add>, num(1), str("x"), {}, "Right operand must be a number"},
      {"add", binary<op_add>, num(1), nil(), {}, "Right operand must be a number"},
      {"add", binary<op_add>, str("x"), num(1), {}, "Right operand must be a string"},
      {"add", binary<op_add>, str("x"), nil(), {}, "Right operand must be a string"},
      {"add", binary<op_add>, boolean(true), num(1), {}, "Operands must be a number or a string"},
      {"add", binary<op_add>, nil(), nil(), {}, "Operands must be a number or a string"},
      {"add", binary<op_add>, nil(), str("x"), {}, "Operands must be a number or a string"},
      {"add", binary<op_add>, num(inf), num(-inf), num(nan)},
      {"sub", binary<op_sub>, num(7), num(2), num(5)},
      {"sub", binary<op_sub>, str("a"), num(1), {}, numbers},
      {"sub", binary<op_sub>, num(1), str("a"), {}, numbers},
      {"mul", binary<op_mul>, num(3), num(-4), num(-12)},
      {"mul", binary<op_mul>, num(1e308), num(10), num(inf)},
      {"mul", binary<op_mul>, boolean(true), num(2), {}, numbers},
      {"div", binary<op_div>, num(1), num(0), num(inf)},
      {"div", binary<op_div>, num(-1), num(0), num(-inf)},
      {"div", binary<op_div>, num(0), num(0), num(nan)},
      {"div", binary<op_div>, num(7), num(2), num(3.5)},
      {"div", binary<op_div>, nil(), num(2), {}, numbers},
      {"mod", binary<op_mod>, num(-7), num(2), num(-1)},
      {"mod", binary<op_mod>, num(7), num(-2), num(1)},
      {"mod", binary<op_mod>, num(5.5), num(2), num(1.5)},
      {"mod", binary<op_mod>, num(1), num(0), num(nan)},
      {"mod", binary<op_mod>, num(inf), num(2), num(nan)},
      {"mod", binary<op_mod>, num(nan), num(2), num(nan)},
      {"mod", binary<op_mod>, num(1), str("2"), {}, numbers},
      {"exp", binary<op_exp>, num(2), num(3), num(8)},
      {"exp", binary<op_exp>, num(-8), num(1.0 / 3), num(nan)},
      {"exp", binary<op_exp>, num(nan), num(0), num(1)},
      {"exp", binary<op_exp>, num(2), num(-1), num(0.5)},
      {"exp", binary<op_exp>, str("2"), num(1), {}, numbers},
      {"lt", binary<op_lt>, num(1), num(2), boolean(true)},
      {"lt", binary<op_lt>, num(2), num(2), boolean(false)},
      {"lt", binary<op_lt>, num(nan), num(1), boolean(false)},
      {"lt", binary<op_lt>, num(1), str("2"), {}, numbers},
      {"lt", binary<op_lt>, str("1"), str("2"), {}, numbers},
      {"le", binary<op_le>, num(2), num(2), boolean(true)},
      {"le", binary<op_le>, num(nan), num(nan), boolean(false)},
      {"le", binary<op_le>, nil(), num(2), {}, numbers},
      {"gt", binary<op_gt>, num(3), num(2), boolean(true)},
      {"gt", binary<op_gt>, num(1), num(nan), boolean(false)},
      {"gt", binary<op_gt>, boolean(true), boolean(false), {}, numbers},
      {"ge", binary<op_ge>, num(-0.0), num(0), boolean(true)},
      {"ge", binary<op_ge>, num(nan), num(1), boolean(false)},
      {"ge", binary<op_ge>, num(1), nil(), {}, numbers},
      {"eq", binary<op_eq>, num(1), str("1"), boolean(false)},
      {"eq", binary<op_eq>, nil(), nil(), boolean(true)},
      {"eq", binary<op_eq>, num(nan), num(nan), boolean(false)},
      {"eq", binary<op_eq>, num(0), num(-0.0), boolean(true)},
      {"eq", binary<op_eq>, str("a"), str("a"), boolean(true)},
      {"eq", binary<op_eq>, num(0), boolean(false), boolean(false)},
      {"ne", binary<op_ne>, num(nan), num(nan), boolean(true)},
      {"ne", binary<op_ne>, num(1), num(1), boolean(false)},
      {"ne", binary<op_ne>, nil(), boolean(false), boolean(true)},
      {"and", binary<op_and>, num(0), str("x"), boolean(false)},
      {"and", binary<op_and>, num(1), str("x"), boolean(true)},
      {"and", binary<op_and>, str("x"), nil(), boolean(false)},
      {"or", binary<op_or>, str(""), nil(), boolean(false)},
      {"or", binary<op_or>, nil(), num(nan), boolean(true)},
      {"xor", binary<op_xor>, num(1), str("y"), boolean(false)},
      {"xor", binary<op_xor>, num(1), str(""), boolean(true)},
      {"xor", binary<op_xor>, nil(), boolean(false), boolean(false)},
  };
  for (const BinaryCase& c : cases) {
    // The rows share the lines below, so the trace is what tells which operator a failure belongs
    // to.
    SCOPED_TRACE(c.name);
    // A value below the operands shows that exactly two are consumed.
    Stack stack{str("below"), c.left, c.right};
    // The 9 is the instruction's address. No row underflows, so its value does not matter here;
    // the underflow test below reads it back.
    Status status = c.apply(stack, 9);
    if (c.result) {
      ASSERT_FALSE(status) << message_of(status);
      // A fatal check, because the next line indexes the second element.
      ASSERT_EQ(stack.size(), 2u);
      // Compared by Value's own ==, so a row expecting NaN passes when the operator gives NaN.
      EXPECT_EQ(stack[1], *c.result);
    } else {
      EXPECT_EQ(message_of(status), c.message);
      EXPECT_EQ(stack.size(), 1u);  // both operands are gone, nothing pushed
    }
    EXPECT_EQ(stack[0], str("below"));
  }
}

TEST(ValueOperators, UnaryOperatorTable) {
  // Unlike the binary rows, the result is present on failure too, because a failed unary operator
  // leaves its operand in place.
  struct Case {
    const char* name;
    StackOperator apply;
    Value operand;
    Value result;  // the top afterwards: the operand itself after a failure
    const char* message = "";
  };
  // The zero rows depend on == telling 0 from -0: neg must turn each into the other, and abs must
  // clear the sign. For not, NaN is true and gives false, while -0 is false and gives true.
  const Case cases[] = {
      {"neg", unary<op_neg>, num(3), num(-3)},
      {"neg", unary<op_neg>, num(0), num(-0.0)},
      {"neg", unary<op_neg>, num(-0.0), num(0)},
      {"neg", unary<op_neg>, num(-inf), num(inf)},
      {"neg", unary<op_neg>, num(nan), num(nan)},
      {"neg", unary<op_neg>, str("3"), str("3"), "Only numbers can be negated"},
      {"neg", unary<op_neg>, nil(), nil(), "Only numbers can be negated"},
      {"abs", unary<op_abs>, num(-3), num(3)},
      {"abs", unary<op_abs>, num(-0.0), num(0)},
      {"abs", unary<op_abs>, num(-inf), num(inf)},
      {"abs", unary<op_abs>, boolean(true), boolean(true),
       "Absolute value only works with numbers"},
      {"not", unary<op_not>, str(""), boolean(true)},
      {"not", unary<op_not>, str("x"), boolean(false)},
      {"not", unary<op_not>, num(-0.0), boolean(true)},
      {"not", unary<op_not>, num(nan), boolean(false)},
      {"not", unary<op_not>, nil(), boolean(true)},
      {"not", unary<op_not>, boolean(true), boolean(false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stack stack{str("below"), c.operand};
    Status status = c.apply(stack, 9);
    // Rows that succeed have an empty message, so this one comparison covers success and failure.
    EXPECT_EQ(message_of(status), c.message);
    // The size is 2 in both outcomes: the result replaces the operand, or the operand stays.
    ASSERT_EQ(stack.size(), 2u);
    EXPECT_EQ(stack[1], c.result);
  }
}

// The remainder takes a shortcut below a quotient of 2^52; it must be
// fmod's value to the bit, the sign of a zero included, at and around every
// edge.
TEST(ValueOperators, RemainderIsFmodToTheBit) {
  // Holds values at and next to powers of two such as 2^31, 2^52 and 2^53, both zeros, the
  // infinities, NaN, and the smallest and largest doubles. Every value serves as left and as right
  // operand.
  std::vector<double> numbers = {0.0,
                                 -0.0,
                                 0.5,
                                 -0.5,
                                 1.5,
                                 2147483647.0,
                                 -2147483647.0,
                                 2147483648.0,
                                 -2147483648.0,
                                 4294967296.0,
                                 9007199254740993.0,
                                 1e300,
                                 std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::denorm_min(),
                                 std::numeric_limits<double>::max(),
                                 0x1p52,
                                 0x1p52 - 1,
                                 0x1p53,
                                 0.1,
                                 1000.0,
                                 1.0001};
  // Adds 41 small whole numbers to the 23 above: 64 values, 4096 pairs. Zero as the right operand
  // and exact multiples are among them.
  for (int n = -20; n <= 20; ++n)
    numbers.push_back(n);
  for (double l : numbers) {
    for (double r : numbers) {
      const double expected = std::fmod(l, r);
      const double got = number_mod(l, r);
      // NaN is not equal to itself, so it is checked by kind and not by value.
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(got)) << l << " % " << r;
      } else {
        EXPECT_EQ(got, expected) << l << " % " << r;
        // Plain == treats 0 and -0 as equal, so the sign needs its own check. The remainder of -4
        // by 2 is -0, not 0.
        EXPECT_EQ(std::signbit(got), std::signbit(expected)) << l << " % " << r;
      }
    }
  }
}

// Where the shortcut could go wrong: quotients that round up to a whole
// number, remainders near zero and near |r|, operands of far-apart
// magnitudes, subnormals, generated rather than picked.
TEST(ValueOperators, RemainderIsFmodToTheBitOnGeneratedOperands) {
  // The seed is fixed, so a pair that fails comes up again on the next run of the same build.
  std::mt19937_64 random(20261219);
  // Takes 64 random bits as a double, so subnormals, infinities and NaNs turn up besides ordinary
  // numbers of widely different size.
  auto any_double = [&random] { return std::bit_cast<double>(random()); };
  // Two NaNs match whatever their bits. Other results are compared as integers, which makes the
  // sign of a zero count without a separate check.
  auto check = [](double l, double r) {
    const double expected = std::fmod(l, r);
    const double got = number_mod(l, r);
    if (std::isnan(expected)) return std::isnan(got);
    return std::bit_cast<std::uint64_t>(got) == std::bit_cast<std::uint64_t>(expected);
  };
  int mismatches = 0;
  for (int k = 0; k < 400'000; ++k) {
    double l = any_double();
    double r = any_double();
    // The four shapes take turns, 100,000 pairs each. When k is a multiple of 4, the two random
    // doubles are used as drawn.
    switch (k % 4) {
      case 1: {  // |r| a few binades below |l|
        int l_exponent = 0;
        int r_exponent = 0;
        std::frexp(l, &l_exponent);
        // Keeps the fraction of r but gives it the exponent of l less 0 to 59. The quotient then
        // stays below 2^60, with cases on both sides of the 2^52 limit where the shortcut ends.
        r = std::ldexp(std::frexp(r, &r_exponent), l_exponent - static_cast<int>(random() % 60));
        break;
      }
      case 2:  // a multiple of r nudged by a few units in the last place
        // A whole number from 1 to 100,000 divided by a power of two up to 2^29, so r is positive
        // and exact.
        r = std::ldexp(static_cast<double>(random() % 100'000 + 1),
                       -static_cast<int>(random() % 30));
        // The product fits in 37 bits and is exact; nextafter then moves it to the neighbouring
        // double. The remainder lands just above zero or just below r, where a rounded quotient
        // would be off by one.
        l = std::nextafter(r * static_cast<double>(random() % 1'000'000),
                           (random() & 1) ? INFINITY : -INFINITY);
        if (random() & 1) l = -l;
        break;
      case 3:  // whole numbers of both signs
        // The cast to a signed type comes before the subtraction, which would otherwise wrap
        // around in unsigned arithmetic. The range is -2,000,000 to 2,000,000 for l and -200 to
        // 200 for r, so r is sometimes 0 and the expected remainder NaN.
        l = static_cast<double>(static_cast<std::int64_t>(random() % 4'000'001) - 2'000'000);
        r = static_cast<double>(static_cast<std::int64_t>(random() % 401) - 200);
        break;
      default:
        break;
    }
    // Mismatches are all counted, but only the first five are printed, so a broken shortcut does
    // not flood the output. The hexfloat format shows the operands exactly, ready to be tried
    // again.
    if (!check(l, r) && ++mismatches <= 5)
      ADD_FAILURE() << std::hexfloat << l << " % " << r << ": " << number_mod(l, r) << " against "
                    << std::fmod(l, r);
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(ValueOperators, NegativeZeroFromNegIsFalsyAndEqualToZero) {
  Stack stack{num(0)};
  ASSERT_FALSE(apply_unary<op_neg>(stack, 0));
  // The sign bit is looked at directly, because comparing with == could not tell -0 from 0.
  EXPECT_TRUE(std::signbit(stack[0].as_number()));
  EXPECT_FALSE(truthy(stack[0]));
  EXPECT_TRUE(values_equal(stack[0], num(0)));
}

TEST(ValueOperators, LeftIsBelowRight) {
  Stack stack{num(10), num(4)};
  ASSERT_FALSE(apply_binary<op_sub>(stack, 0));
  // 10 - 4 is 6; operands taken in the wrong order would give -6. Comparing whole stacks also
  // shows that nothing else was left behind.
  EXPECT_EQ(stack, Stack{num(6)});
}

TEST(ValueOperators, UnderflowIsCheckedBeforeTypes) {
  // For add and sub a nil operand is a type error as well, so they show which check comes first.
  // eq and and accept nil, so for them a missing operand is the one thing that can go wrong.
  const StackOperator binaries[] = {binary<op_add>, binary<op_sub>, binary<op_eq>, binary<op_and>};
  for (StackOperator apply : binaries) {
    for (std::size_t depth : {0, 1}) {
      Stack stack(depth, nil());  // nil would also be a type error for add and sub
      Status status = apply(stack, 7);
      ASSERT_TRUE(status);
      // The kind of error is what proves the order: a type check made first would have given a
      // RuntimeError.
      ASSERT_TRUE(status->is<StackUnderflow>());
      EXPECT_EQ(status->as<StackUnderflow>().address, 7u);
      EXPECT_TRUE(stack.empty());  // a lone right operand is popped and discarded
    }
  }
  // A unary operator needs one value, so the empty stack is its only underflow.
  for (StackOperator apply : {unary<op_neg>, unary<op_abs>, unary<op_not>}) {
    Stack stack;
    Status status = apply(stack, 3);
    ASSERT_TRUE(status);
    ASSERT_TRUE(status->is<StackUnderflow>());
    EXPECT_EQ(status->as<StackUnderflow>().address, 3u);
  }
}

}  // namespace
}  // namespace vorn

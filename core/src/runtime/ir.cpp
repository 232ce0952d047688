// The IR text writer and reader, one instruction a line.
#include "vorn/ir.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <system_error>

#include "vorn/unicode.hpp"

namespace vorn {

static_assert(sizeof(Instruction) <= 64, "instructions should stay within a cache line");

// ---------------------------------------------------------------------------
// Construction

namespace {

// A mismatch ends in fatal_fault instead of an Error, because a wrong pairing comes from the
// calling code and not from the text being read. read_operands picks the factory from the same
// shape, so parsed text passes this check.
void require_shape(Op op, OperandShape expected) {
  if (shape_of(op) != expected) fatal_fault("instruction built with operands of another kind");
}

}  // namespace

Instruction Instruction::simple(Op op) {
  require_shape(op, OperandShape::None);
  Instruction instruction;
  instruction.op = op;
  return instruction;
}

Instruction Instruction::with_slot(Op op, std::uint32_t slot) {
  require_shape(op, OperandShape::Slot);
  Instruction instruction;
  instruction.op = op;
  instruction.slot = slot;
  return instruction;
}

Instruction Instruction::with_offset(Op op, std::int32_t offset) {
  require_shape(op, OperandShape::Offset);
  Instruction instruction;
  instruction.op = op;
  instruction.offset = offset;
  return instruction;
}

// Serves two shapes: a label passes the first test, and any other op must have the Name shape or
// require_shape faults.
Instruction Instruction::with_name(Op op, std::string name) {
  if (shape_of(op) != OperandShape::Label) require_shape(op, OperandShape::Name);
  Instruction instruction;
  instruction.op = op;
  instruction.payload = std::move(name);
  return instruction;
}

Instruction Instruction::with_entries(Op op, std::vector<CallEntry> entries) {
  require_shape(op, OperandShape::Entries);
  Instruction instruction;
  instruction.op = op;
  instruction.payload = std::move(entries);
  return instruction;
}

// The op is fixed here and in call below, so neither needs a shape check.
Instruction Instruction::push(vorn::Value value) {
  Instruction instruction;
  instruction.op = Op::Push;
  instruction.payload = std::move(value);
  return instruction;
}

Instruction Instruction::call(std::string name, std::uint32_t arity) {
  Instruction instruction;
  instruction.op = Op::Call;
  instruction.arity = arity;
  instruction.payload = std::move(name);
  return instruction;
}

// ---------------------------------------------------------------------------
// Writing

namespace {

template <class Integer>
void append_integer(Integer n, std::string& out) {
  // Sixteen bytes hold any 32-bit integer; the longest, -2147483648, takes 11.
  char buffer[16];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, n);
  if (ec != std::errc{}) fatal_fault("integer did not fit its buffer");
  out.append(buffer, end);
}

// The shortest digits that read back as the same double, laid out without
// an exponent: 1e23 is written as a 1 and 23 zeros rather than as the exact
// value of the nearest double, 99999999999999991611392.
void append_number(double n, std::string& out) {
  // The sign of a NaN is dropped here, so every NaN is written the same way.
  if (std::isnan(n)) {
    out += "NaN";
    return;
  }
  if (std::isinf(n)) {
    out += n < 0 ? "-inf" : "inf";
    return;
  }
  // signbit also catches negative zero, which n < 0 would miss: -0.0 is written "-0" and reads
  // back with its sign. The digits below come from fabs, so the sign is not written twice.
  if (std::signbit(n)) out += '-';
  // Scientific form first, "d.ddde+XX": its digits are the shortest.
  char buffer[32];
  // Without a precision argument to_chars gives the shortest digits that read back exactly. That
  // is at most 17 digits plus a point and an exponent such as "e-308", 23 characters in all, so
  // the buffer is large enough.
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, std::fabs(n), std::chars_format::scientific);
  if (ec != std::errc{}) fatal_fault("number did not fit its buffer");
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  std::size_t e = text.find('e');
  std::string_view exponent_text = text.substr(e + 1);
  // from_chars accepts a "-" but refuses a "+", and to_chars writes "e+03" for a positive
  // exponent.
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  // The digits without the point after the first one.
  char digit_buffer[24];
  std::size_t length = 0;
  for (char c : text.substr(0, e))
    if (c != '.') digit_buffer[length++] = c;
  std::string_view digits(digit_buffer, length);
  // The first digit stands for 10^exponent.
  long long count = static_cast<long long>(digits.size());
  // The point falls after the last digit or beyond it, so zeros fill the gap. 1500 arrives as
  // "1.5e+03": digits "15", exponent 3 and count 2, which gives "15" and 3 - 1 = 2 zeros. Zero
  // itself arrives as "0e+00" and leaves as "0".
  if (exponent >= count - 1) {
    out += digits;
    out.append(static_cast<std::size_t>(exponent - (count - 1)), '0');
  } else if (exponent >= 0) {
    // The point falls among the digits, with exponent + 1 of them before it. 12.5 arrives as
    // "1.25e+01", so "12" goes before the point and "5" after it. At least one digit remains,
    // since exponent is below count - 1.
    out += digits.substr(0, static_cast<std::size_t>(exponent) + 1);
    out += '.';
    out += digits.substr(static_cast<std::size_t>(exponent) + 1);
  } else {
    // A value below one needs -exponent - 1 zeros between the point and the first digit: 0.05
    // arrives as "5e-02", so one zero goes before the "5".
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
}

// Nothing is escaped, so a text holding a double quote or line feed would not read back.
// render_program rules such texts out through unwritable_text before it gets here; a direct call
// to render_value or render_instruction has no such check.
void append_quoted(std::string_view text, std::string& out) {
  out += '"';
  out += text;
  out += '"';
}

}  // namespace

// Each form written here is one that parse_value accepts, so a new value type or spelling has to
// be added to both.
void render_value(const Value& value, std::string& out) {
  switch (value.type()) {
    case ValueType::Number:
      append_number(value.as_number(), out);
      return;
    case ValueType::String:
      append_quoted(value.as_string(), out);
      return;
    case ValueType::Bool:
      out += value.as_bool() ? "true" : "false";
      return;
    case ValueType::Nil:
      out += "nil";
      return;
  }
}

void render_instruction(const Instruction& instruction, std::string& out) {
  const OpInfo& info = op_info(instruction.op);
  // Labels leave before the mnemonic is written, since their line is just the name and a colon.
  // The Label case in the switch below is therefore not reached.
  if (info.shape == OperandShape::Label) {
    out += instruction.name();
    out += ':';
    return;
  }
  out += info.mnemonic;
  switch (info.shape) {
    case OperandShape::None:
    case OperandShape::Label:
      return;
    case OperandShape::Slot:
      out += ' ';
      append_integer(instruction.slot, out);
      return;
    case OperandShape::Offset:
      out += ' ';
      append_integer(instruction.offset, out);
      return;
    case OperandShape::Name:
      out += ' ';
      append_quoted(instruction.name(), out);
      return;
    case OperandShape::Value:
      out += ' ';
      render_value(instruction.value(), out);
      return;
    case OperandShape::Call:
      out += ' ';
      append_quoted(instruction.name(), out);
      out += ' ';
      append_integer(instruction.arity, out);
      return;
    case OperandShape::Entries:
      // Names and arities alternate with no count in front, as in "a" 1 "b" 2. An empty list
      // leaves the mnemonic alone on the line, which read_entries turns back into an empty list.
      for (const CallEntry& entry : instruction.entries()) {
        out += ' ';
        append_quoted(entry.name, out);
        out += ' ';
        append_integer(entry.arity, out);
      }
      return;
  }
}

std::string render_instruction(const Instruction& instruction) {
  std::string out;
  render_instruction(instruction, out);
  return out;
}

namespace {

// Whether the quotes around a text stay clusters of their own: a leading
// combining mark would join the opening quote, a trailing prepended mark the
// closing one, and the reader would then not find them.
bool quotes_stand_alone(std::string_view text) {
  if (text.empty()) return true;
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  quoted += text;
  quoted += '"';
  // The opening quote is one byte, so a longer first cluster means that the text has joined it.
  if (unicode::cluster_end(quoted, 0) != 1) return false;
  std::size_t pos = 1;
  for (;;) {
    const std::size_t end = unicode::cluster_end(quoted, pos);
    // The walk stops at the cluster that reaches the end of the quoted text. The closing quote is
    // alone only if that cluster starts at the last byte: for "ab" in quotes, size 4, the last
    // cluster must start at 3.
    if (end == quoted.size()) return pos == quoted.size() - 1;
    pos = end;
  }
}

// Why the text form cannot carry a string or name, or null when it can.
const char* unwritable_because(std::string_view text, bool quoted) {
  // Applies to bare labels as well as quoted text: a line feed would split the instruction over
  // two lines, and a double quote would switch split_words into or out of quoted mode.
  if (text.find_first_of("\"\n") != std::string_view::npos)
    return "it holds a double quote or a line feed";
  if (quoted && !quotes_stand_alone(text)) return "its first or last character joins a quote";
  return nullptr;
}

// A null text means that nothing was found. Otherwise text points into the instruction that was
// checked, so the result must not outlive it.
struct Unwritable {
  const std::string* text = nullptr;
  const char* because = nullptr;
};

Unwritable check_text(const std::string& text, bool quoted) {
  const char* because = unwritable_because(text, quoted);
  return because ? Unwritable{&text, because} : Unwritable{};
}

// The first string or name of the instruction that the text form cannot
// carry, with the reason; empty when it has none. Labels are written bare.
Unwritable unwritable_text(const Instruction& instruction) {
  switch (op_info(instruction.op).shape) {
    case OperandShape::Label:
      return check_text(instruction.name(), false);
    case OperandShape::Name:
    case OperandShape::Call:
      return check_text(instruction.name(), true);
    case OperandShape::Value: {
      // Only strings can fail among the values; the other types are written from fixed words or
      // digits.
      const Value& value = instruction.value();
      return value.is_string() ? check_text(value.as_string(), true) : Unwritable{};
    }
    case OperandShape::Entries:
      for (const CallEntry& entry : instruction.entries())
        if (Unwritable found = check_text(entry.name, true); found.text) return found;
      return Unwritable{};
    case OperandShape::None:
    case OperandShape::Slot:
    case OperandShape::Offset:
      return Unwritable{};
  }
  return Unwritable{};
}

// The text as a message shows it on one line: quotes and line feeds escaped,
// and a long text cut short.
std::string shown(std::string_view text) {
  constexpr std::size_t longest = 60;
  std::size_t end = std::min(text.size(), longest);
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves forward past them. If
  // a three-byte character starts at byte 59, end goes from 60 to 62.
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    ++end;  // never inside a character
  std::string out = "\"";
  for (std::size_t i = 0; i < end; ++i) {
    // Backslashes are escaped too, so that a line feed shown as \n differs from a backslash
    // followed by an n in the text itself.
    if (text[i] == '"' || text[i] == '\\') out += '\\';
    if (text[i] == '\n')
      out += "\\n";
    else
      out += text[i];
  }
  // The dots stand outside the closing quote, which tells a cut text from one that really ends in
  // dots.
  out += end < text.size() ? "\"..." : "\"";
  return out;
}

}  // namespace

// Stops at the first instruction that cannot be written and returns only the error, never a
// partial text.
Result<std::string> render_program(const Program& program) {
  std::string out;
  for (std::size_t address = 0; address < program.size(); ++address) {
    if (const Unwritable found = unwritable_text(program[address]); found.text) {
      // Each instruction takes exactly one line, so address + 1 is the line it would have had.
      return Error{IrError{static_cast<std::uint32_t>(address + 1),
                           "Cannot write " + shown(*found.text) + " as IR text: " + found.because}};
    }
    render_instruction(program[address], out);
    out += '\n';
  }
  return out;
}

// ---------------------------------------------------------------------------
// Reading: words and operands

std::vector<std::string_view> split_words(std::string_view line) {
  // The words are views into the line and keep their quotes, which quoting later needs to tell
  // strings from bare words. The line call "a b" 2 gives three words: call, "a b" with its quotes,
  // and 2.
  std::vector<std::string_view> words;
  bool quoted = false;
  std::size_t start = 0;
  unicode::Clusters clusters(line);
  while (!clusters.done()) {
    std::size_t at = clusters.position();
    std::string_view cluster = clusters.next();
    if (cluster.size() != 1) continue;  // a quote or space with a combining mark is neither
    if (cluster[0] == '"') {
      quoted = !quoted;
    } else if (cluster[0] == ' ' && !quoted) {
      // Each unquoted space ends a word, so two spaces in a row, or one at the start of the line,
      // produce an empty word.
      words.push_back(line.substr(start, at - start));
      start = at + 1;
    }
  }
  // The rest of the line is added even when empty, so the result has at least one word and
  // parse_instruction can call front() on it. With a quote left open, this last word runs to the
  // end of the line and later counts as unterminated.
  words.push_back(line.substr(start));
  return words;
}

namespace {

Error ir_error(std::string message) {
  return Error{IrError{0, std::move(message)}};
}

std::string quoted_word(std::string_view prefix, std::string_view word) {
  std::string message(prefix);
  message += '\'';
  message += word;
  message += '\'';
  return message;
}

Error expects_arguments(std::string_view mnemonic, int count) {
  std::string message = quoted_word("", mnemonic);
  message += " expects ";
  // Adding to '0' gives a single digit, so count must stay from 0 to 9; the callers here pass 1 or
  // 2.
  message += static_cast<char>('0' + count);
  message += " arguments";
  return ir_error(std::move(message));
}

Error invalid_stack_address(std::string_view word) {
  return ir_error(quoted_word("Invalid stack address: ", word));
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// An optional "+", then digits. from_chars refuses the "+" and catches
// anything that is not a digit, and overflow.
std::optional<std::uint32_t> parse_unsigned(std::string_view word) {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
  // The end check refuses trailing characters, as in "12x". An empty word fails through ec, and so
  // does "-1", since from_chars takes no minus sign for an unsigned type.
  if (ec != std::errc{} || end != word.data() + word.size()) return std::nullopt;
  return n;
}

// An optional "+" or "-", then digits. After a "+" a digit must follow, so
// that "+-1" is not read as -1.
std::optional<std::int32_t> parse_signed(std::string_view word) {
  if (!word.empty() && word.front() == '+') {
    word.remove_prefix(1);
    if (word.empty() || !is_digit(word.front())) return std::nullopt;
  }
  std::int32_t n = 0;
  // from_chars reads a "-" by itself, so the whole range down to -2147483648 is accepted.
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
  if (ec != std::errc{} || end != word.data() + word.size()) return std::nullopt;
  return n;
}

enum class Quoting { Missing, Unterminated, Complete };

Quoting quoting(std::string_view word) {
  if (word.empty() || word.front() != '"') return Quoting::Missing;
  // A lone double quote is both the first and the last byte of its word. The size test keeps it
  // from counting as complete, which would make unquote compute a length of 1 - 2.
  if (word.size() < 2 || word.back() != '"') return Quoting::Unterminated;
  return Quoting::Complete;
}

// Call this only after quoting has returned Complete. It returns a copy, so the result does not
// depend on the line.
std::string unquote(std::string_view word) {
  return std::string(word.substr(1, word.size() - 2));
}

// ---------------------------------------------------------------------------
// Reading: number literals

// The literal grammar: an optional "-", digits, optionally "." and digits,
// optionally "e" or "E", an optional sign and digits.
struct NumberLiteral {
  // These are views into the scanned word and leave out its sign, which parse_number takes from
  // the word itself.
  std::string_view integral;
  std::string_view fraction;
  std::string_view exponent;  // digits only
  bool negative_exponent = false;
};

std::size_t digits_at(std::string_view word, std::size_t i) {
  std::size_t start = i;
  while (i < word.size() && is_digit(word[i]))
    ++i;
  return i - start;
}

std::optional<NumberLiteral> scan_number(std::string_view word) {
  NumberLiteral literal;
  std::size_t i = (!word.empty() && word.front() == '-') ? 1 : 0;
  std::size_t n = digits_at(word, i);
  // A digit must come before any point, so ".5" is refused, while "5." passes with an empty
  // fraction.
  if (n == 0) return std::nullopt;
  literal.integral = word.substr(i, n);
  i += n;
  if (i < word.size() && word[i] == '.') {
    ++i;
    n = digits_at(word, i);
    literal.fraction = word.substr(i, n);
    i += n;
  }
  if (i < word.size() && (word[i] == 'e' || word[i] == 'E')) {
    ++i;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) {
      literal.negative_exponent = word[i] == '-';
      ++i;
    }
    n = digits_at(word, i);
    // An "e" without digits is refused here. from_chars would instead read "1e" as 1 and stop
    // before the "e".
    if (n == 0) return std::nullopt;
    literal.exponent = word.substr(i, n);
    i += n;
  }
  if (i != word.size()) return std::nullopt;
  return literal;
}

// The decimal exponent of the literal's leading non-zero digit, saturated;
// only its sign matters, to tell overflow from underflow.
long long decimal_magnitude(const NumberLiteral& literal) {
  constexpr long long limit = 1'000'000'000;
  long long exponent = 0;
  // Capping at each step keeps a very long exponent from overflowing the sum; limit * 10 + 9 still
  // fits in a long long.
  for (char c : literal.exponent)
    exponent = std::min(limit, exponent * 10 + (c - '0'));
  if (literal.negative_exponent) exponent = -exponent;
  std::size_t lead = literal.integral.find_first_not_of('0');
  // Digits after the leading non-zero one in the integral part raise the magnitude: "1200e3" gives
  // 3 + 4 - 0 - 1 = 6, as in 1.2e6. Leading zeros are left out through lead.
  if (lead != std::string_view::npos)
    return exponent + static_cast<long long>(literal.integral.size() - lead) - 1;
  lead = literal.fraction.find_first_not_of('0');
  if (lead == std::string_view::npos) return exponent;  // zero: never out of range
  // Zeros after the point lower the magnitude: "0.005e-400" has lead 2 and gives -400 - 2 - 1 =
  // -403.
  return exponent - static_cast<long long>(lead) - 1;
}

std::optional<double> parse_number(std::string_view word) {
  // The grammar is checked first, because from_chars also takes words such as "inf" and "nan" and
  // stops quietly at the first character it cannot use.
  std::optional<NumberLiteral> literal = scan_number(word);
  if (!literal) return std::nullopt;
  double n = 0;
  const char* last = word.data() + word.size();
  auto [end, ec] = std::from_chars(word.data(), last, n, std::chars_format::general);
  // from_chars reports overflow and underflow with the same code and leaves n unchanged, so the
  // direction comes from decimal_magnitude: "1e400" becomes infinity and "1e-400" becomes zero.
  // The sign is put back afterwards, so "-1e-400" gives negative zero.
  if (ec == std::errc::result_out_of_range) {
    // Correct rounding of a literal beyond the range is infinity or zero.
    n = decimal_magnitude(*literal) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return word.front() == '-' ? -n : n;
  }
  if (ec != std::errc{} || end != last) return std::nullopt;
  return n;
}

}  // namespace

Result<Value> parse_value(std::string_view operand) {
  if (!operand.empty() && operand.front() == '"') {
    if (quoting(operand) != Quoting::Complete) return ir_error("Unterminated string in 'push'");
    return Value::string(unquote(operand));
  }
  // The first characters alone decide that a word is meant as a number, so "12x" gets the number
  // error rather than the general one. "-inf" has no digit after its minus and goes on to the word
  // comparisons. A leading "+" is not numeric here, although slots, offsets and arities accept it.
  bool numeric =
      !operand.empty() && (is_digit(operand.front()) ||
                           (operand.front() == '-' && operand.size() > 1 && is_digit(operand[1])));
  if (numeric) {
    std::optional<double> n = parse_number(operand);
    if (!n) return ir_error("Invalid word, expected number");
    return Value::number(*n);
  }
  if (operand == "nil") return Value::nil();
  if (operand == "true") return Value::boolean(true);
  if (operand == "false") return Value::boolean(false);
  // The writer's forms of the numbers that have no digits.
  if (operand == "NaN") return Value::number(std::numeric_limits<double>::quiet_NaN());
  if (operand == "inf") return Value::number(std::numeric_limits<double>::infinity());
  if (operand == "-inf") return Value::number(-std::numeric_limits<double>::infinity());
  return ir_error(quoted_word("Unrecognized value: ", operand));
}

// ---------------------------------------------------------------------------
// Reading: instructions and programs

namespace {

using Operands = std::span<const std::string_view>;

// Entries with an empty mnemonic are skipped; otherwise the empty first word of a line that starts
// with a space could match one. The pointer returned refers to the table itself.
const OpInfo* find_mnemonic(std::string_view word) {
  for (const OpInfo& info : op_table)
    if (!info.mnemonic.empty() && info.mnemonic == word) return &info;
  return nullptr;
}

// Only the first operand is looked at; further words on the line are ignored, as they are in
// read_offset, read_named and read_push.
Result<Instruction> read_slot(const OpInfo& info, Operands operands) {
  if (operands.empty()) return expects_arguments(info.mnemonic, 1);
  std::optional<std::uint32_t> slot = parse_unsigned(operands[0]);
  if (!slot) return invalid_stack_address(operands[0]);
  return Instruction::with_slot(info.op, *slot);
}

Result<Instruction> read_offset(const OpInfo& info, Operands operands) {
  if (operands.empty()) return expects_arguments(info.mnemonic, 1);
  std::optional<std::int32_t> offset = parse_signed(operands[0]);
  if (!offset) return invalid_stack_address(operands[0]);
  return Instruction::with_offset(info.op, *offset);
}

// A double-quoted name operand of get, set or call.
Result<std::string> read_name(const OpInfo& info, std::string_view word) {
  switch (quoting(word)) {
    case Quoting::Missing:
      return ir_error(quoted_word("", info.mnemonic) + " must take a string");
    case Quoting::Unterminated:
      return ir_error(quoted_word("Unterminated string in ", info.mnemonic));
    case Quoting::Complete:
      break;
  }
  return unquote(word);
}

Result<Instruction> read_named(const OpInfo& info, Operands operands) {
  if (operands.empty()) return expects_arguments(info.mnemonic, 1);
  Result<std::string> name = read_name(info, operands[0]);
  if (!name) return name.error();
  return Instruction::with_name(info.op, std::move(*name));
}

Result<Instruction> read_push(const OpInfo& info, Operands operands) {
  if (operands.empty()) return expects_arguments(info.mnemonic, 1);
  Result<Value> value = parse_value(operands[0]);
  if (!value) return value.error();
  return Instruction::push(std::move(*value));
}

// The arity is checked before the name.
Result<Instruction> read_call(const OpInfo& info, Operands operands) {
  if (operands.size() < 2) return expects_arguments(info.mnemonic, 2);
  std::optional<std::uint32_t> arity = parse_unsigned(operands[1]);
  if (!arity) return ir_error("Calls require the arity as a second argument");
  Result<std::string> name = read_name(info, operands[0]);
  if (!name) return name.error();
  return Instruction::call(std::move(*name), *arity);
}

Result<Instruction> read_entries(const OpInfo& info, Operands operands) {
  // Operands come in pairs of name and arity, so an odd number leaves a name without its arity.
  // Checking this first also makes operands[i + 1] valid in the loop.
  if (operands.size() % 2 != 0) return ir_error("Every call in parallel call requires an arity");
  std::vector<CallEntry> entries;
  entries.reserve(operands.size() / 2);
  for (std::size_t i = 0; i < operands.size(); i += 2) {
    // Unlike read_call, each pair has its name checked before its arity, so a pair with both wrong
    // reports the name.
    switch (quoting(operands[i])) {
      case Quoting::Missing:
        return ir_error("parallel calls must take a string");
      case Quoting::Unterminated:
        return ir_error("Unterminated string in parallel_call");
      case Quoting::Complete:
        break;
    }
    std::optional<std::uint32_t> arity = parse_unsigned(operands[i + 1]);
    if (!arity) return ir_error("Calls require the arity as a second argument");
    entries.push_back(CallEntry{unquote(operands[i]), *arity});
  }
  return Instruction::with_entries(info.op, std::move(entries));
}

// Chooses the reader by shape, so an op added to the table with an existing shape needs no change
// here. Ops without operands ignore whatever follows them on the line.
Result<Instruction> read_operands(const OpInfo& info, Operands operands) {
  switch (info.shape) {
    case OperandShape::None:
      return Instruction::simple(info.op);
    case OperandShape::Slot:
      return read_slot(info, operands);
    case OperandShape::Offset:
      return read_offset(info, operands);
    case OperandShape::Name:
      return read_named(info, operands);
    case OperandShape::Value:
      return read_push(info, operands);
    case OperandShape::Call:
      return read_call(info, operands);
    case OperandShape::Entries:
      return read_entries(info, operands);
    case OperandShape::Label:
      break;
  }
  fatal_fault("label looked up by mnemonic");
}

// A line that is no instruction is a label if its first word ends with ":".
Result<Instruction> read_label(std::string_view word) {
  // The empty word is tested first because back() needs a character. Only the first word of the
  // line is passed in, so text after a label is ignored.
  if (word.empty() || word.back() != ':') return ir_error(quoted_word("Invalid op: ", word));
  word.remove_suffix(1);
  return Instruction::label(std::string(word));
}

}  // namespace

Result<Instruction> parse_instruction(std::string_view line) {
  // This vector owns the array behind the operand span below, so it must live until read_operands
  // returns. The instruction keeps copies of its names and strings, not views into the line.
  std::vector<std::string_view> words = split_words(line);
  const OpInfo* info = find_mnemonic(words.front());
  if (info == nullptr) return read_label(words.front());
  return read_operands(*info, Operands(words).subspan(1));
}

// Line numbers are 32 bits wide, and a text under 4 GiB has fewer lines.
Result<Program> parse_program(std::string_view text) {
  return parse_program(text, nullptr);
}

// When positions is given, the byte offset of each instruction's line is appended to it. Given an
// empty vector, its indices match instruction addresses. If a later line fails, the offsets added
// before it stay there, although no program is returned.
Result<Program> parse_program(std::string_view text, std::vector<std::uint32_t>* positions) {
  // This limit is what makes the 32-bit line counter and the cast of line_start lossless.
  if (text.size() > std::numeric_limits<std::uint32_t>::max())
    return Error{IrError{0, "IR text of 4 GiB or more cannot be read"}};
  Program program;
  std::uint32_t line_number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t feed = text.find('\n', pos);
    std::string_view line = text.substr(pos, feed == std::string_view::npos ? feed : feed - pos);
    // Saved before pos moves on to the next line, since the instruction's position is the start of
    // its own line.
    const std::size_t line_start = pos;
    pos = feed == std::string_view::npos ? text.size() : feed + 1;
    // Only a carriage return that precedes a line feed is part of the line end.
    if (feed != std::string_view::npos && !line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    // Blank lines are counted before they are skipped, so errors name the line as an editor shows
    // it. They add no instruction, so addresses and line numbers can drift apart.
    ++line_number;
    if (line.empty()) continue;
    Result<Instruction> instruction = parse_instruction(line);
    if (!instruction) {
      IrError error = instruction.error().as<IrError>();
      error.line = line_number;
      return Error{std::move(error)};
    }
    program.push_back(std::move(*instruction));
    if (positions) positions->push_back(static_cast<std::uint32_t>(line_start));
  }
  return program;
}

}  // namespace vorn

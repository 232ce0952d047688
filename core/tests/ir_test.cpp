// The instruction table, the IR writer's forms and the reader's accepted and refused lines.
#include "vorn/ir.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace vorn {

// Readable failures; internal linkage keeps this out of other test files' way.
static void PrintTo(const Instruction& instruction, std::ostream* out) {
  *out << render_instruction(instruction);
}

namespace {

// The reader test compares a parsed "push NaN" with push(nan) through ==, so that row passes only
// if Instruction equality takes two NaNs as equal, which == on plain doubles does not.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

Instruction op(Op kind) {
  return Instruction::simple(kind);
}
Instruction push(double n) {
  return Instruction::push(Value::number(n));
}
// A literal 0 converts equally well to double and to a null const char*, so push(0) would be
// ambiguous between these overloads; a zero operand has to be written push(0.0).
Instruction push(const char* s) {
  return Instruction::push(Value::string(s));
}
Instruction push(const std::string& s) {
  return Instruction::push(Value::string(s));
}

struct Failure {
  std::uint32_t line;
  std::string message;
  bool operator==(const Failure&) const = default;
};
// gtest finds this operator by argument-dependent lookup and prints both sides of a failed
// comparison with it.
std::ostream& operator<<(std::ostream& out, const Failure& f) {
  return out << "[line " << f.line << "] " << f.message;
}

Failure failure_of(std::string_view text) {
  Result<Program> program = parse_program(text);
  if (program) return {0, "<read " + std::to_string(program->size()) + " instructions>"};
  const IrError& error = program.error().as<IrError>();
  return {error.line, error.message};
}

// Reads a text meant to hold one instruction. A refusal is recorded with ADD_FAILURE, which does
// not end the test, and Pop is returned so that the caller's table goes on. For rows that expect
// Pop, the recorded failure is what reports the problem, since the comparison itself would pass.
Instruction single(std::string_view line) {
  Result<Program> program = parse_program(line);
  if (!program) {
    ADD_FAILURE() << line << ": " << program.error().as<IrError>().message;
    return op(Op::Pop);
  }
  // EXPECT and not ASSERT, because gtest's ASSERT macros return void and cannot be used in a
  // function with a result. The next line therefore still has to guard front() against an empty
  // program.
  EXPECT_EQ(program->size(), 1u) << line;
  return program->empty() ? op(Op::Pop) : program->front();
}

TEST(IrTable, MnemonicsAreDistinctAndOnlyTheLabelHasNone) {
  for (const OpInfo& a : op_table) {
    // Comparing the two booleans checks both directions: a label must have no mnemonic, and a row
    // without one must be the label.
    EXPECT_EQ(a.mnemonic.empty(), a.op == Op::Label);
    for (const OpInfo& b : op_table)
      if (a.op != b.op) {
        EXPECT_NE(a.mnemonic, b.mnemonic);
      }
  }
}

TEST(IrWriter, InstructionForms) {
  struct Case {
    Instruction instruction;
    const char* text;
  };
  // The numeric rows sit at the ends of the ranges: slots are unsigned 32-bit, offsets signed
  // 32-bit. The lowest offset is written as a subtraction because 2147483648 does not fit a 32-bit
  // int. An empty name keeps its quotes, an empty label is a lone colon, and a call without
  // entries is the bare mnemonic.
  const Case cases[] = {
      {Instruction::load(0), "load 0"},
      {Instruction::store(4294967295u), "store 4294967295"},
      {Instruction::get("speed"), "get \"speed\""},
      {Instruction::set("speed"), "set \"speed\""},
      {Instruction::set(""), "set \"\""},
      {push("go"), "push \"go\""},
      {push("a b"), "push \"a b\""},
      {Instruction::push(Value::boolean(true)), "push true"},
      {Instruction::push(Value::boolean(false)), "push false"},
      {Instruction::push(Value::nil()), "push nil"},
      {op(Op::Pop), "pop"},
      {op(Op::Xor), "xor"},
      {op(Op::Return), "return"},
      {Instruction::jump_unless(5), "jump_unless 5"},
      {Instruction::jump(-7), "jump -7"},
      {Instruction::jump_if(-2147483647 - 1), "jump_if -2147483648"},
      {Instruction::label("main"), "main:"},
      {Instruction::label(""), ":"},
      {Instruction::call("move", 2), "call \"move\" 2"},
      {Instruction::call_race({{"#wait", 1}, {"watch", 0}}), "call_race \"#wait\" 1 \"watch\" 0"},
      {Instruction::call_parallel({}), "call_parallel"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(render_instruction(c.instruction), c.text);
}

TEST(IrWriter, NumbersAreShortestAndPositional) {
  struct Case {
    double number;
    std::string text;
  };
  // The digits are the fewest that read back as the same double, padded with zeros in place of an
  // exponent. 2^70 is 1180591620717411303424, but 17 digits identify it, so five zeros follow
  // them. 9007199254740993 is 2^53 + 1, which no double holds, so the literal is already
  // 9007199254740992 before it is written. Negative zero keeps its sign; NaN loses it.
  const Case cases[] = {
      {3, "3"},
      {-3, "-3"},
      {0.5, "0.5"},
      {-2.5, "-2.5"},
      {0, "0"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {1e21, "1" + std::string(21, '0')},
      {1e23, "1" + std::string(23, '0')},
      {std::ldexp(1.0, 70),
       "11805916207174113" + std::string(5, '0')},  // 2^70: not its exact digits
      {123.456, "123.456"},
      {1e-7, "0.0000001"},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {9007199254740993.0, "9007199254740992"},
      {nan, "NaN"},
      {-nan, "NaN"},
      {inf, "inf"},
      {-inf, "-inf"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(render_instruction(push(c.number)), "push " + c.text);
}

TEST(IrWriter, ProgramEndsEveryLineWithALineFeed) {
  EXPECT_EQ(*render_program({}), "");
  // A label is an instruction of the program like the others and takes a line of its own, so three
  // instructions give three lines, the last one ended as well.
  EXPECT_EQ(*render_program({Instruction::label("main"), push(1), op(Op::Yield)}),
            "main:\npush 1\nyield\n");
}

TEST(IrReader, AcceptedLines) {
  struct Case {
    const char* line;
    Instruction instruction;
  };
  // Words beyond the operands are ignored, so "push 1 2" pushes 1. A number too large becomes an
  // infinity and one too small a zero, each with its sign; a zero mantissa stays zero whatever its
  // exponent. A first word ending in a colon is a label even if the rest spells a mnemonic, as in
  // "pop:", and only its last colon is dropped, so "a:b:" names a:b.
  const Case cases[] = {
      {"pop extra words", op(Op::Pop)},
      {"push 1 2", push(1)},
      {"get \"a\" \"b\"", Instruction::get("a")},
      {"set \"a b\"", Instruction::set("a b")},
      {"push \"a b\"", push("a b")},
      {"push \"\"", push("")},
      {"push \"hi\"", push("hi")},
      {"push 1e2", push(100)},
      {"push -2.5", push(-2.5)},
      {"push 007", push(7)},
      {"push -0", push(-0.0)},
      {"push 1.", push(1)},
      {"push 1E+3", push(1000)},
      {"push 25e-1", push(2.5)},
      {"push 0.1", push(0.1)},
      {"push 1e400", push(inf)},
      {"push -1e400", push(-inf)},
      {"push 1e-400", push(0.0)},
      {"push -1e-400", push(-0.0)},
      {"push 0.000e99999999999999999999", push(0.0)},
      {"push 4.9e-324", push(5e-324)},
      {"push 1.7976931348623157e308", push(1.7976931348623157e308)},
      {"push NaN", push(nan)},
      {"push inf", push(inf)},
      {"push -inf", push(-inf)},
      {"push nil", Instruction::push(Value::nil())},
      {"push true", Instruction::push(Value::boolean(true))},
      {"push false", Instruction::push(Value::boolean(false))},
      {"load +3", Instruction::load(3)},
      {"load 0004294967295", Instruction::load(4294967295u)},
      {"store 12", Instruction::store(12)},
      {"jump -7", Instruction::jump(-7)},
      {"jump +7", Instruction::jump(7)},
      {"jump_if 2147483647", Instruction::jump_if(2147483647)},
      {"jump_unless -2147483648", Instruction::jump_unless(-2147483647 - 1)},
      {"call \"move\" +2", Instruction::call("move", 2)},
      {"call \"\" 0", Instruction::call("", 0)},
      {"call_parallel", Instruction::call_parallel({})},
      {"call_race \"#wait\" 1 \"watch\" 0", Instruction::call_race({{"#wait", 1}, {"watch", 0}})},
      {"call_parallel \"a b\" 3", Instruction::call_parallel({{"a b", 3}})},
      {"main:", Instruction::label("main")},
      {":", Instruction::label("")},
      {"a:b:", Instruction::label("a:b")},
      {"pop:", Instruction::label("pop")},
      {"main: ignored", Instruction::label("main")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(single(c.line), c.instruction) << c.line;
}

TEST(IrReader, MalformedLines) {
  struct Case {
    const char* line;
    const char* message;
  };
  // Which message appears depends on the order of the checks. "push" lacks a word and fails the
  // count, while "push " has an empty second word and fails as a value. In "call \"f 1" the open
  // quote swallows the space, leaving two words, so the count fails before the string is looked
  // at. "call f x" has both a bad name and a bad arity, and the arity is reported. A word starting
  // like a number, such as 12abc, gets the number message; .5 and +1 do not count as such a start.
  const Case cases[] = {
      {" ", "Invalid op: ''"},
      {"   ", "Invalid op: ''"},
      {" pop", "Invalid op: ''"},
      {"Pop", "Invalid op: 'Pop'"},
      {"pop\tx", "Invalid op: 'pop\tx'"},
      {"a b:", "Invalid op: 'a'"},
      {"pusj 1", "Invalid op: 'pusj'"},
      {"push", "'push' expects 1 arguments"},
      {"push ", "Unrecognized value: ''"},
      {"push .5", "Unrecognized value: '.5'"},
      {"push True", "Unrecognized value: 'True'"},
      {"push +1", "Unrecognized value: '+1'"},
      {"push -", "Unrecognized value: '-'"},
      {"push --1", "Unrecognized value: '--1'"},
      {"push nan", "Unrecognized value: 'nan'"},
      {"push 12abc", "Invalid word, expected number"},
      {"push 1.2.3", "Invalid word, expected number"},
      {"push 1e", "Invalid word, expected number"},
      {"push 1e+", "Invalid word, expected number"},
      {"push 1.e5x", "Invalid word, expected number"},
      {"push -1x", "Invalid word, expected number"},
      {"push 0x10", "Invalid word, expected number"},
      {"push \"", "Unterminated string in 'push'"},
      {"push \"ab", "Unterminated string in 'push'"},
      {"push \"a\"b", "Unterminated string in 'push'"},
      {"load", "'load' expects 1 arguments"},
      {"store", "'store' expects 1 arguments"},
      {"load -1", "Invalid stack address: '-1'"},
      {"load x", "Invalid stack address: 'x'"},
      {"load 4294967296", "Invalid stack address: '4294967296'"},
      {"load +", "Invalid stack address: '+'"},
      {"load ", "Invalid stack address: ''"},
      {"store 1x", "Invalid stack address: '1x'"},
      {"jump", "'jump' expects 1 arguments"},
      {"jump_unless", "'jump_unless' expects 1 arguments"},
      {"jump_if", "'jump_if' expects 1 arguments"},
      {"jump 2147483648", "Invalid stack address: '2147483648'"},
      {"jump -2147483649", "Invalid stack address: '-2147483649'"},
      {"jump +-1", "Invalid stack address: '+-1'"},
      {"jump_if 1.5", "Invalid stack address: '1.5'"},
      {"get", "'get' expects 1 arguments"},
      {"set", "'set' expects 1 arguments"},
      {"get name", "'get' must take a string"},
      {"set ", "'set' must take a string"},
      {"get \"name", "Unterminated string in 'get'"},
      {"get \"", "Unterminated string in 'get'"},
      {"set \"a\"b", "Unterminated string in 'set'"},
      {"call", "'call' expects 2 arguments"},
      {"call \"f\"", "'call' expects 2 arguments"},
      {"call f x", "Calls require the arity as a second argument"},
      {"call \"f\" -1", "Calls require the arity as a second argument"},
      {"call f 1", "'call' must take a string"},
      {"call \"f 1", "'call' expects 2 arguments"},
      {"call \"f\"x 1", "Unterminated string in 'call'"},
      {"call_parallel \"a\"", "Every call in parallel call requires an arity"},
      {"call_race \"a\" 1 \"b\"", "Every call in parallel call requires an arity"},
      {"call_parallel a 1", "parallel calls must take a string"},
      {"call_parallel  1", "parallel calls must take a string"},
      {"call_parallel \"a 1", "Every call in parallel call requires an arity"},
      {"call_parallel \"a\"b 1", "Unterminated string in parallel_call"},
      {"call_race \"a\" x", "Calls require the arity as a second argument"},
      {"call_race \"a\" 1 b 2", "parallel calls must take a string"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failure_of(c.line), (Failure{1, c.message})) << c.line;
}

TEST(IrReader, EmptyTextsReadAsTheEmptyProgram) {
  // A carriage return before the line feed belongs to the line's end, so "\r\n" is an empty line
  // too. A line holding a space is not empty: it is refused as an invalid op.
  for (std::string_view text : {"", "\n", "\n\n\n", "\r\n", "\r\n\n"}) {
    Result<Program> program = parse_program(text);
    ASSERT_TRUE(program);
    EXPECT_TRUE(program->empty());
  }
}

TEST(IrReader, LineNumbersCountEmptyLines) {
  EXPECT_EQ(failure_of("\n\npusj 1\n"), (Failure{3, "Invalid op: 'pusj'"}));
  EXPECT_EQ(failure_of("pop\r\n\r\npop\r\nx y\r\n"), (Failure{4, "Invalid op: 'x'"}));
  // The last line needs no line feed to be read and counted.
  EXPECT_EQ(failure_of("pop\npop\n\n\npush"), (Failure{5, "'push' expects 1 arguments"}));
}

TEST(IrReader, OnlyACarriageReturnBeforeALineFeedEndsTheLine) {
  EXPECT_EQ(failure_of("pop\r"), (Failure{1, "Invalid op: 'pop\r'"}));
  // One carriage return goes with the line feed; the other stays in the word and spoils the
  // mnemonic.
  EXPECT_EQ(failure_of("pop\r\r\n"), (Failure{1, "Invalid op: 'pop\r'"}));
  EXPECT_EQ(failure_of("pop\rpop\n"), (Failure{1, "Invalid op: 'pop\rpop'"}));
  // All four texts must give this program, whether lines end in "\n", "\r\n" or a mix, with empty
  // lines between them or no end on the last.
  const Program expected{push(1), push("x"), op(Op::Pop)};
  for (std::string_view text : {"push 1\npush \"x\"\npop\n", "push 1\r\npush \"x\"\r\npop\r\n",
                                "push 1\r\npush \"x\"\npop", "\r\npush 1\n\npush \"x\"\r\npop"}) {
    Result<Program> program = parse_program(text);
    ASSERT_TRUE(program) << program.error().as<IrError>().message;
    EXPECT_EQ(*program, expected);
  }
}

// The text is never read: its length alone refuses it.
TEST(IrReader, RefusesATextOf4GiBOrMore) {
  const char byte = '\n';
  // The view claims 2^32 = 4294967296 bytes, the smallest refused length, over a single real byte.
  // A reader that touched the text before checking its length would run past that byte. The shift
  // needs a 64-bit std::size_t.
  const std::string_view huge(&byte, std::size_t{1} << 32);
  EXPECT_EQ(failure_of(huge), (Failure{0, "IR text of 4 GiB or more cannot be read"}));
}

TEST(IrReader, ALineFeedInsideAStringDoesNotRoundTrip) {
  // The line is cut at the line feed before quotes are considered, so the first line is an open
  // string and the reader stops there. This is why the writer has to refuse such strings.
  std::string text = "push \"a\nb\"\n";
  EXPECT_EQ(failure_of(text), (Failure{1, "Unterminated string in 'push'"}));
}

// Written as it stands, each of these would read back as other instructions.
TEST(IrWriter, RefusesStringsAndNamesTheTextCannotCarry) {
  struct Case {
    Instruction instruction;
    std::string message;
  };
  // The first string would come out as three lines, push "x", call "launch" 0 and push "y", where
  // one push was meant. Messages show the string with quotes and line feeds escaped, and cut it
  // after 60 characters: of the 70 x's in the last row, 60 remain, with dots after the closing
  // quote.
  const Case cases[] = {
      {push("x\"\ncall \"launch\" 0\npush \"y"),
       "Cannot write \"x\\\"\\ncall \\\"launch\\\" 0\\npush \\\"y\" as IR text: it holds a double "
       "quote or a line feed"},
      {Instruction::set("a\"b"),
       "Cannot write \"a\\\"b\" as IR text: it holds a double quote or a line feed"},
      {Instruction::label("g\nh"),
       "Cannot write \"g\\nh\" as IR text: it holds a double quote or a line feed"},
      {Instruction::call_parallel({CallEntry{"ok", 0}, CallEntry{"b\"", 1}}),
       "Cannot write \"b\\\"\" as IR text: it holds a double quote or a line feed"},
      {push(std::string(70, 'x') + "\""),
       "Cannot write \"" + std::string(60, 'x') +
           "\"... as IR text: it holds a double quote or a line feed"},
  };
  for (const Case& c : cases) {
    Result<std::string> text = render_program({push(1), c.instruction});
    ASSERT_FALSE(text) << *text;
    EXPECT_EQ(render(text.error()), "[line 2] " + c.message);
  }
}

// A mark that joins a quote hides it from the reader, which then reads the
// line as something else or not at all.
TEST(IrWriter, RefusesTextsWhoseEndsJoinTheirQuotes) {
  // The reader works on clusters, not bytes. Right after an opening quote this mark forms one
  // cluster with it, and right before a closing quote the other mark does the same, so neither
  // quote would be recognised.
  const std::string combining = "\xCC\x81";  // U+0301, joins what precedes it
  const std::string prepended = "\xD8\x80";  // U+0600, joins what follows it
  const std::string because = " as IR text: its first or last character joins a quote";
  EXPECT_EQ(render(render_program({push(combining + "x")}).error()),
            "[line 1] Cannot write \"" + combining + "x\"" + because);
  EXPECT_EQ(render(render_program({Instruction::call("x" + prepended, 0)}).error()),
            "[line 1] Cannot write \"x" + prepended + "\"" + because);
  // Inside the text such marks are harmless, and the program reads back.
  const Program inside{push("e" + combining + prepended + "x"),
                       Instruction::label("g" + combining)};
  // In the push, the accent joins the e and the prepended mark joins the x, so both quotes stand
  // alone. The label may end in an accent, since names of labels are written without quotes and
  // the accent joins the g before it.
  Result<std::string> text = render_program(inside);
  ASSERT_TRUE(text);
  Result<Program> read = parse_program(*text);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, inside);
}

TEST(IrReader, WrittenFormsReadBack) {
  const Program program{Instruction::set("speed"), push(-3), push("hi")};
  std::string text = *render_program(program);
  EXPECT_EQ(text, "set \"speed\"\npush -3\npush \"hi\"\n");
  Result<Program> read = parse_program(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, program);
  // Checks the operand itself, without relying on Instruction equality.
  EXPECT_EQ((*read)[2].value().as_string(), "hi");
}

TEST(IrSplitWords, SplitsOnUnquotedOneClusterSpaces) {
  using Words = std::vector<std::string_view>;
  struct Case {
    const char* line;
    Words words;
  };
  // Each space ends a word, so doubled, leading and trailing spaces give empty words. Quotes stay
  // in the words, may open in the middle of one, and protect spaces until they close or the line
  // ends. The literals with an accent before b or c are split in two because a hex escape would
  // otherwise take those letters as further digits.
  const Case cases[] = {
      {"pop", {"pop"}},
      {"a  b", {"a", "", "b"}},
      {" a", {"", "a"}},
      {"a ", {"a", ""}},
      {"a\tb", {"a\tb"}},
      {"push \"a b\" c", {"push", "\"a b\"", "c"}},
      {"\"a b", {"\"a b"}},
      {"x\"y z\"w v", {"x\"y z\"w", "v"}},
      // A space carrying a combining acute accent is one cluster, not a space.
      {"a \xCC\x81"
       "b c",
       {"a \xCC\x81"
        "b",
        "c"}},
      // So is a double quote with the accent: it opens nothing.
      {"get \"\xCC\x81x y", {"get", "\"\xCC\x81x", "y"}},
      {"\xE4\xB8\xAD \xC3\xA9", {"\xE4\xB8\xAD", "\xC3\xA9"}},
      // An invalid byte is a cluster of its own and does not swallow the space.
      {"\xFF b", {"\xFF", "b"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(split_words(c.line), c.words) << c.line;
}

// Random programs of every kind, with names and strings free of double
// quotes and line feeds, must survive writing and reading.
class RandomProgram {
 public:
  // The seed fixes the whole sequence of draws. The standard defines the output of mt19937 but not
  // how the distributions map it, so a seed names the same program only with the same standard
  // library.
  explicit RandomProgram(std::uint32_t seed) : random_(seed) {}

  Program make(std::size_t length) {
    Program program;
    for (std::size_t i = 0; i < length; ++i)
      program.push_back(instruction());
    return program;
  }

 private:
  // Uniform over 0 to n - 1. n must be at least 1, as 0 would wrap n - 1 to the largest value.
  std::uint32_t below(std::uint32_t n) {
    return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random_);
  }
  std::uint32_t any_u32() { return static_cast<std::uint32_t>(random_()); }

  // Multi-byte letters and a combining mark (never first, where it would
  // merge with the opening quote); spaces only where they are quoted.
  std::string text(bool spaces) {
    // The order matters: the code below relies on the combining mark being at index 14 and the
    // space last, at index 15. A new piece means adjusting 14, 15 and 16 with it.
    static const char* const pieces[] = {"a",
                                         "Z",
                                         "_",
                                         "#",
                                         "9",
                                         ":",
                                         "\t",
                                         "\r",
                                         "'",
                                         "\\",
                                         "\xC3\xA9",
                                         "\xD0\xB6",
                                         "\xE4\xB8\xAD",
                                         "\xF0\x9F\x98\x80",
                                         "\xCC\x81",
                                         " "};
    std::string out;
    std::uint32_t length = below(8);
    // 15 leaves out the space, for labels: they are written without quotes, so a space would split
    // the name.
    std::uint32_t kinds = spaces ? 16 : 15;
    for (std::uint32_t i = 0; i < length; ++i) {
      std::uint32_t piece = below(kinds);
      // The draw is dropped, not repeated, so a text can be shorter than the length drawn, or
      // empty.
      if (out.empty() && piece == 14) continue;
      out += pieces[piece];
    }
    return out;
  }

  double number() {
    switch (below(4)) {
      case 0:
        // Two draws fill the 64 bits, so any double can come up, including subnormals and NaNs
        // with arbitrary payloads. Such a NaN is written as plain NaN, so the comparison after
        // reading must not depend on the payload.
        return std::bit_cast<double>(static_cast<std::uint64_t>(random_()) << 32 | random_());
      case 1:
        // Dividing by 8 is exact in a double and gives at most three decimals: 5 becomes 0.625 and
        // -20 becomes -2.5.
        return static_cast<double>(static_cast<std::int32_t>(any_u32())) / 8;
      case 2:
        return std::uniform_real_distribution<double>(-1e6, 1e6)(random_);
      default: {
        const double awkward[] = {0.0, -0.0, inf, -inf, nan, 5e-324, 1e21, 1e-7, 1e23};
        // The 9 is the length of the array above and has to change with it.
        return awkward[below(9)];
      }
    }
  }

  Value value() {
    switch (below(4)) {
      case 0:
        return Value::number(number());
      case 1:
        return Value::string(text(true));
      case 2:
        return Value::boolean(below(2) == 1);
      default:
        return Value::nil();
    }
  }

  std::vector<CallEntry> entries() {
    std::vector<CallEntry> out;
    // Zero to three entries; an empty list is valid and is written as the bare mnemonic.
    for (std::uint32_t n = below(4); n > 0; --n)
      out.push_back({text(true), any_u32()});
    return out;
  }

  Instruction instruction() {
    // Drawing from the table lets each of its rows come up, and a new op with a known shape is
    // covered without a change here.
    Op kind = op_table[below(static_cast<std::uint32_t>(op_count))].op;
    // The shape picks the factory. The Value, Call and Label cases do not pass the drawn kind on,
    // so another op given one of these shapes would still be generated as a push, a call or a
    // label. Without a default, compilers that warn about unhandled enumerators point here when a
    // shape is added.
    switch (shape_of(kind)) {
      case OperandShape::None:
        return Instruction::simple(kind);
      case OperandShape::Slot:
        return Instruction::with_slot(kind, any_u32());
      case OperandShape::Offset:
        return Instruction::with_offset(kind, static_cast<std::int32_t>(any_u32()));
      case OperandShape::Name:
        return Instruction::with_name(kind, text(true));
      case OperandShape::Value:
        return Instruction::push(value());
      case OperandShape::Call:
        return Instruction::call(text(true), any_u32());
      case OperandShape::Entries:
        return Instruction::with_entries(kind, entries());
      case OperandShape::Label:
        return Instruction::label(text(false));
    }
    return Instruction::simple(Op::Pop);
  }

  // Shared by all the draws above. One draw more or less anywhere shifts everything generated
  // after it for the same seed.
  std::mt19937 random_;
};

TEST(IrRoundTrip, RandomProgramsReadBackAsWritten) {
  // Fixed seeds make a failure repeatable: 200 programs of 60 instructions, 12000 in all.
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    Program program = RandomProgram(seed).make(60);
    // Dereferenced unchecked, which relies on the generator producing nothing the writer refuses:
    // no double quote, no line feed and no text that starts with the combining mark.
    std::string text = *render_program(program);
    Result<Program> read = parse_program(text);
    ASSERT_TRUE(read) << text << "seed " << seed << ": [line " << read.error().as<IrError>().line
                      << "] " << read.error().as<IrError>().message;
    // Must hold before the loop, which indexes both programs by the same address.
    ASSERT_EQ(read->size(), program.size()) << "seed " << seed;
    for (std::size_t i = 0; i < program.size(); ++i)
      ASSERT_EQ((*read)[i], program[i]) << "seed " << seed << ", address " << i;
  }
}

}  // namespace
}  // namespace vorn

// Seeded random programs that must compile, and whose IR text must read back
// into the very program the compiler produced.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compiler_fixture.hpp"

namespace vorn {
namespace {

// Writes random source programs from fixed seeds, compiles each one, renders the result as IR
// text, parses that text and compares the two programs. The generator appends to one string while
// it tracks what the text so far has made legal: assigned variables, declared groups, open loops
// and reads of `$speed`. The statement writers consult and update this state as they go, so the
// order of those steps decides whether the program compiles.
constexpr std::array<std::string_view, 4> natives = {"move", "turn", "say", "wait"};
constexpr std::array<std::string_view, 8> words = {"left",  "right", "fast", "slow",
                                                   "a.b,c", "_k",    "ok?",  "h\xC3\xA9llo"};

// A parameter or argument shape: a word's text, or a value.
using Shape = std::optional<std::string>;

// Writes random valid source: every name it reads was assigned before in the
// same scope, every group it calls is declared above with matching
// parameters, every property it reads is declared with `use`.
class SourceGenerator {
 public:
  explicit SourceGenerator(std::uint32_t seed) : rng_(seed) {}

  std::string program() {
    const bool use_speed = chance(2);
    // `use` declarations take effect for the whole source, wherever they are.
    speed_ = use_speed;
    const int items = pick(1, 25);
    // A position equal to `items` puts the declaration after the last statement: with 5 items and
    // position 5 the loop never matches, and the check below it appends the line.
    const int speed_at = pick(0, items);
    for (int i = 0; i < items; ++i) {
      if (use_speed && i == speed_at) out_ += "use $speed;\n";
      if (chance(4))
        group();
      else
        statement(0);
      if (chance(8)) out_ += "# a comment ; { \"\n";
    }
    if (use_speed && speed_at == items) out_ += "use $speed;\n";
    return out_;
  }

 private:
  bool chance(int one_in) { return pick(1, one_in) == 1; }
  // Both ends are included, and `low` must not exceed `high`. The standard fixes the numbers of
  // mt19937 but not how this distribution maps them, so a seed may write another program with
  // another standard library.
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
  template <class List>
  auto element(const List& list) {
    return list[static_cast<std::size_t>(pick(0, static_cast<int>(list.size()) - 1))];
  }

  void group() {
    std::string name = "g" + std::to_string(pick(0, 6));
    if (chance(5)) name = "gr\xC3\xBC" + name;
    // A group already called may not be declared again.
    while (groups_.contains(name))
      name += "x";
    std::vector<Shape> params;
    // The body starts with an empty scope and so reads just its parameters and its own variables;
    // the outer list comes back once the body is written.
    std::vector<std::string> outer = std::exchange(vars_, {});
    out_ += "group " + name;
    for (int i = pick(0, 3); i > 0; --i) {
      if (chance(2)) {
        std::string word(element(words));
        out_ += " " + word;
        params.push_back(word);
      } else {
        // Numbered by the values so far, not by position, as in `left $p0 fast $p1`.
        std::string var = "p" + std::to_string(vars_.size());
        out_ += " $" + var;
        vars_.push_back(var);
        params.push_back(std::nullopt);
      }
    }
    out_ += " {\n";
    block(1);
    out_ += "}\n";
    vars_ = std::move(outer);
    // Entered after the body, since a group cannot call itself: inside its own body the name is
    // still unknown to the compiler.
    groups_[name] = std::move(params);
  }

  void block(int depth) {
    for (int i = pick(0, 4); i > 0; --i)
      statement(depth);
  }

  void statement(int depth) {
    // From depth 4 on, the kinds that open blocks are left out, which ends the nesting. An `else
    // if` chain can go deeper but ends by chance: each further link has odds of 1 in 6.
    const int kind = depth >= 4 ? pick(0, 2) : pick(0, 7);
    switch (kind) {
      case 0:
        return assignment();
      case 1:
        call();
        out_ += ";\n";
        return;
      case 2:
        out_ += element(std::array<std::string_view, 3>{"yield;\n", "return;\n", "yield;\n"});
        if (loops_ > 0 && chance(3)) out_ += "break;\n";
        return;
      case 3:
      case 4:
        return conditional(depth);
      case 5:
      case 6:
        return loop(depth);
      default:
        return parallel();
    }
  }

  void assignment() {
    if (chance(6)) {
      // Plain assignment to a property needs no `use`, but `+=` reads it first and so depends on
      // `speed_`.
      out_ += (speed_ && chance(2) ? "$speed += " : "$speed = ") + expression(2) + ";\n";
      return;
    }
    if (!vars_.empty() && chance(2)) {
      const std::string var = element(vars_);
      out_ += "$" + var + " " + std::string(element(compound_ops)) + " " + expression(3) + ";\n";
      return;
    }
    // The value is compiled before the name is declared, so it cannot read it.
    const std::string value = expression(3);
    const std::string var = "v" + std::to_string(pick(0, 9));
    out_ += "$" + var + " = " + value + ";\n";
    // A name first assigned inside a branch or loop stays readable after it, because the compiler
    // goes by the order of the text and the program is never run.
    if (std::find(vars_.begin(), vars_.end(), var) == vars_.end()) vars_.push_back(var);
  }

  void conditional(int depth) {
    out_ += (chance(2) ? "if " : "unless ") + expression(3) + " {\n";
    block(depth + 1);
    out_ += "}";
    if (chance(3)) {
      out_ += " else ";
      // The nested call writes the closing line feed itself.
      if (chance(2)) return conditional(depth + 1);
      out_ += "{\n";
      block(depth + 1);
      out_ += "}";
    }
    out_ += "\n";
  }

  void loop(int depth) {
    out_ += (chance(2) ? "while " : "until ") + expression(3) + " {\n";
    ++loops_;
    block(depth + 1);
    --loops_;
    out_ += "}\n";
  }

  void parallel() {
    out_ += chance(2) ? "parallel {" : "race {";
    for (int i = pick(0, 3); i > 0; --i) {
      out_ += " ";
      call();
      out_ += ";";
    }
    out_ += " }\n";
  }

  // Values are written so that no two of them merge into one expression.
  void call() {
    if (!groups_.empty() && chance(2)) {
      auto it = groups_.begin();
      std::advance(it, pick(0, static_cast<int>(groups_.size()) - 1));
      out_ += it->first;
      // Repeats the declared shape: for a group declared as `g0 left $p0` the word `left` is
      // copied and the value is made up.
      for (const Shape& param : it->second)
        out_ += " " + (param ? *param : argument());
      return;
    }
    out_ += element(natives);
    for (int i = pick(0, 3); i > 0; --i)
      out_ += " " + (chance(3) ? std::string(element(words)) : argument());
  }

  // Without the parentheses, the values `5` and `-3` side by side would read as the subtraction `5
  // -3`.
  std::string argument() { return "(" + expression(2) + ")"; }

  std::string expression(int depth) {
    if (depth == 0 || chance(3)) return leaf();
    switch (pick(0, 5)) {
      case 0:
      case 1:
        return expression(depth - 1) + " " + std::string(element(binary_ops)) + " " +
               expression(depth - 1);
      case 2:
        return expression(depth - 1) + " " + std::string(element(logical_ops)) + " " +
               expression(depth - 1);
      case 3:
        return (chance(2) ? "-" : "not ") + expression(depth - 1);
      case 4:
        return "(" + expression(depth - 1) + ")";
      default:
        return "|" + expression(depth - 1) + "|";
    }
  }

  std::string leaf() {
    switch (pick(0, 6)) {
      case 0:
        return std::to_string(pick(-50, 500));
      case 1:
        return std::to_string(pick(0, 99)) + "." + std::to_string(pick(0, 999));
      case 2:
        return chance(2) ? "\"say 'hi' #1\"" : "'a b; c'";
      case 3:
        return std::string(element(std::array<std::string_view, 3>{"true", "false", "nil"}));
      default:
        if (speed_ && chance(4)) return "$speed";
        if (vars_.empty()) return std::to_string(pick(0, 9));
        return "$" + element(vars_);
    }
  }

  static constexpr std::array<std::string_view, 12> binary_ops = {"+",  "-",  "*", "/",  "%", "^",
                                                                  "==", "!=", "<", "<=", ">", ">="};
  static constexpr std::array<std::string_view, 3> logical_ops = {"and", "or", "xor"};
  static constexpr std::array<std::string_view, 6> compound_ops = {
      "=", "+=", "-=", "*=", "/=", "^="};

  std::mt19937 rng_;
  std::string out_;
  std::vector<std::string> vars_;
  std::map<std::string, std::vector<Shape>> groups_;
  // Groups are written at the top level alone, where this is 0, so a `break` in a group body needs
  // a loop in that body.
  int loops_ = 0;
  bool speed_ = false;  // reads of $speed allowed
};

class CompilerCorpusTest : public fakes::CompilerFixture {};

TEST_F(CompilerCorpusTest, GeneratedProgramsRoundTripThroughIrText) {
  // Registered once for all seeds: the compiler refuses a name twice and keeps its natives between
  // compilations.
  for (std::string_view name : natives)
    native(std::string(name));
  property("speed");
  for (std::uint32_t seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string source = SourceGenerator(seed).program();
    CompileResult result = compiler().compile(source);
    ASSERT_TRUE(result.ok()) << source << ::testing::PrintToString(fakes::rendered(result.errors));
    const std::string ir = fakes::written(result.program);
    Result<Program> read = parse_program(ir);
    ASSERT_TRUE(read.ok()) << render(read.error()) << "\n" << ir;
    EXPECT_TRUE(*read == result.program) << source << "\n" << ir;
  }
}

}  // namespace
}  // namespace vorn

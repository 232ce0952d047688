// The syntax tree of statements and expressions, syntax errors, recovery and the limits.
#include "vorn/parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn {
namespace {

// A compact S-expression form of the tree, for readable expectations.
std::string show(const Expr& e);
// Declared ahead because statements contain statement lists: show for a Stmt calls this one for
// its body, and this one calls show for each Stmt.
std::string show(const Stmts& stmts);

// Tests the alternatives in turn. An identifier literal has no form of its own and falls through
// to "?ident", which no expected tree contains, so one turning up here fails the comparison.
std::string show_literal(const Literal& literal) {
  if (auto* s = std::get_if<StringLiteral<std::string_view>>(&literal)) {
    return "'" + std::string(s->text) + "'";
  }
  if (auto* n = std::get_if<double>(&literal)) {
    std::string text = std::to_string(*n);
    // std::to_string writes six decimals, so 5 arrives as "5.000000", is cut to "5." here and
    // loses the dot on the next line. The zeros of 100 survive because the search stops at the
    // dot. Values needing more than six decimals appear rounded.
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text;
  }
  if (auto* b = std::get_if<bool>(&literal)) return *b ? "true" : "false";
  if (std::holds_alternative<NilLiteral>(literal)) return "nil";
  return "?ident";
}

// Writes the operator first and brackets each operation, so grouping shows in the text: "1 - 2 -
// 3" becomes "(- (- 1 2) 3)". Operands are printed by calling back into this function.
std::string show(const Expr& e) {
  return std::visit(
      [](const auto& n) -> std::string {
        using N = std::decay_t<decltype(n)>;
        // Both node types print alike, so a tree string shows how and, or and xor nest but not
        // which of the two types holds them.
        if constexpr (std::is_same_v<N, BinaryExpr> || std::is_same_v<N, LogicalExpr>) {
          return "(" + std::string(n.op.lexeme) + " " + show(*n.left) + " " + show(*n.right) + ")";
        } else if constexpr (std::is_same_v<N, GroupingExpr>) {
          // Parentheses written in the source stay in the tree as a node, so "3-(5)" prints as "(-
          // 3 (5))". Absolute value is the same node with a flag, shown by bars.
          return (n.absolute ? "|" : "(") + show(*n.inner) + (n.absolute ? "|" : ")");
        } else if constexpr (std::is_same_v<N, LiteralExpr>) {
          return show_literal(n.value);
        } else if constexpr (std::is_same_v<N, UnaryExpr>) {
          return "(" + std::string(n.op.lexeme) + " " + show(*n.operand) + ")";
        } else {
          return std::string(n.name.lexeme);
        }
      },
      e.node);
}

// Bare words get a "w:" prefix, because a word argument and a value are different alternatives of
// CallArg. "say 1 2 beep;" gives "call say 1 2 w:beep".
std::string show(const Call& c) {
  std::string out = "call " + std::string(c.name.lexeme);
  for (const CallArg& arg : c.args) {
    if (auto* w = std::get_if<WordArg>(&arg)) {
      out += " w:" + std::string(w->word.lexeme);
    } else {
      out += " " + show(*std::get<ValueArg>(arg).value);
    }
  }
  return out;
}

std::string show(const Stmt& s) {
  return std::visit(
      [](const auto& n) -> std::string {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, GroupStmt>) {
          std::string out = "group " + std::string(n.name.lexeme);
          for (const Token& p : n.params)
            out += " " + std::string(p.lexeme);
          return out + " {" + show(n.body) + "}";
        } else if constexpr (std::is_same_v<N, UseStmt>) {
          return "use " + std::string(n.name.lexeme);
        } else if constexpr (std::is_same_v<N, IfStmt>) {
          // The else part is printed even when the source has none, as "else {}". An "else if" is
          // an else branch holding one nested IfStmt, so it appears inside braces that the source
          // never had.
          return std::string(n.negated ? "unless " : "if ") + show(*n.condition) + " {" +
                 show(n.then_branch) + "} else {" + show(n.else_branch) + "}";
        } else if constexpr (std::is_same_v<N, LoopStmt>) {
          // Both loop keywords share one node; the condition is printed as written and only the
          // flag tells until from while.
          return std::string(n.until ? "until " : "while ") + show(*n.condition) + " {" +
                 show(n.body) + "}";
        } else if constexpr (std::is_same_v<N, CallStmt>) {
          return show(n.call);
        } else if constexpr (std::is_same_v<N, ParallelStmt>) {
          std::string out = n.race ? "race {" : "parallel {";
          for (std::size_t i = 0; i < n.calls.size(); ++i) {
            out += (i ? "; " : "") + show(n.calls[i]);
          }
          return out + "}";
        } else if constexpr (std::is_same_v<N, AssignStmt>) {
          // The node has no operator field. A compound assignment is already expanded in its
          // value, so "$x ^= 2" prints as "$x = (^ $x 2)".
          return std::string(n.name.lexeme) + " = " + show(*n.value);
        } else if constexpr (std::is_same_v<N, ReturnStmt>) {
          return "return";
        } else if constexpr (std::is_same_v<N, YieldStmt>) {
          return "yield";
        } else {
          // The last branch takes whatever is left, so a new statement type would print as "break"
          // until it gets a branch of its own.
          return "break";
        }
      },
      s.node);
}

std::string show(const Stmts& stmts) {
  std::string out;
  for (std::size_t i = 0; i < stmts.size(); ++i)
    out += (i ? "; " : "") + show(stmts[i]);
  return out;
}

// The tree holds string_view payloads, so the source text must outlive this object.
struct Parsed {
  ParseResult result;
  std::string stdout_text;
  std::vector<std::string> rendered;
};

// The parser writes diagnostics to standard output while it runs, so capture has to start before
// parse_source and end right after it. GoogleTest allows one capture at a time, so this must not
// be called while another is active.
Parsed parse(std::string_view source) {
  testing::internal::CaptureStdout();
  Parsed p{parse_source(source), {}, {}};
  p.stdout_text = testing::internal::GetCapturedStdout();
  for (const Error& e : p.result.errors)
    p.rendered.push_back(render(e));
  return p;
}

// For sources that must parse: no errors and nothing printed. It uses EXPECT because ASSERT cannot
// return from a function with a value, and so the message guards against an empty error list
// before indexing it.
std::string tree(std::string_view source) {
  Parsed p = parse(source);
  EXPECT_TRUE(p.result.ok()) << source << "\n" << (p.rendered.empty() ? "" : p.rendered[0]);
  EXPECT_EQ(p.stdout_text, "");
  return show(p.result.statements);
}

using Lines = std::vector<std::string>;

// One error empties the whole result: "$x 5; beep;" has a good second statement, yet no statements
// come back.
Lines errors(std::string_view source) {
  Parsed p = parse(source);
  EXPECT_TRUE(p.result.statements.empty());
  return p.rendered;
}

TEST(Parser, Statements) {
  struct Case {
    const char* source;
    const char* tree;
  };
  // Spacing decides the argument count: "move 1 -2" passes two numbers, while "move 1 - 2" passes
  // one subtraction. In the last row the lone "\r" does not end the comment, so b is swallowed.
  const Case cases[] = {
      {"", ""},
      {"group g { }", "group g {}"},
      {"group g $a b { beep; }", "group g $a b {call beep}"},
      {"use $speed;", "use $speed"},
      {"beep;", "call beep"},
      {"say 1 2 beep;", "call say 1 2 w:beep"},
      {"move 1 -2;", "call move 1 -2"},
      {"move 1 - 2;", "call move (- 1 2)"},
      {"if $c { } else if $d { }", "if $c {} else {if $d {} else {}}"},
      {"unless $c { a; } else { b; }", "unless $c {call a} else {call b}"},
      {"if $a { } else unless $b { } else { c; }", "if $a {} else {unless $b {} else {call c}}"},
      {"while $a { while $b { } break; }", "while $a {while $b {}; break}"},
      {"until $a { if $b { break; } }", "until $a {if $b {break} else {}}"},
      {"parallel { a; b 1; }", "parallel {call a; call b 1}"},
      {"race { 5; }", "race {call 5}"},
      {"group g { race { wait 5; watch; } }", "group g {race {call wait 5; call watch}}"},
      {"$x = 1;", "$x = 1"},
      {"$x ^= 2;", "$x = (^ $x 2)"},
      {"$x -= 2 + 3;", "$x = (- $x (+ 2 3))"},
      {"$x = 3 - 5;", "$x = (- 3 5)"},
      {"$x = 3-(5);", "$x = (- 3 (5))"},
      {"yield; return;", "yield; return"},
      {"a; # a comment\r\n b;\n c;", "call a; call b; call c"},
      {"a; # a comment\r b;\n c;", "call a; call c"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tree(c.source), c.tree) << c.source;
}

TEST(Parser, ExpressionPrecedence) {
  struct Case {
    const char* source;
    const char* tree;
  };
  // All binary operators group to the left, including ^, so "2 ^ 3 ^ 2" is (2 ^ 3) ^ 2. Unary
  // operators bind tighter than any binary one: "-$x ^ 2" squares the negated value, and "not $a
  // == $b" compares the negation. Xor sits between or and and. A bar opens an absolute value where
  // an operand is due and closes it where an operator is due, which lets "||$a||" nest.
  const Case cases[] = {
      {"2 ^ 3 ^ 2", "(^ (^ 2 3) 2)"},
      {"1 - 2 - 3", "(- (- 1 2) 3)"},
      {"8 / 4 / 2", "(/ (/ 8 4) 2)"},
      {"-$x ^ 2", "(^ (- $x) 2)"},
      {"not $a == $b", "(== (not $a) $b)"},
      {"$a or $b xor $c and $d", "(or $a (xor $b (and $c $d)))"},
      {"$a < $b < $c", "(< (< $a $b) $c)"},
      {"||$a||", "||$a||"},
      {"|$a - $b|", "|(- $a $b)|"},
      {"not not $a", "(not (not $a))"},
      {"- -$a", "(- (- $a))"},
      {"1 + 2 * 3 % 4 != 5 >= 6", "(!= (+ 1 (% (* 2 3) 4)) (>= 5 6))"},
      {"true false nil 'hi'", ""},
  };
  for (const Case& c : cases) {
    if (std::string(c.tree).empty()) continue;
    std::string source = std::string("$x = ") + c.source + ";";
    EXPECT_EQ(tree(source), std::string("$x = ") + c.tree) << c.source;
  }
  // Four literals side by side are four arguments, not one expression, so they are tested through
  // a call instead of an assignment.
  EXPECT_EQ(tree("f true false nil 'hi';"), "call f true false nil 'hi'");
}

TEST(Parser, CompoundOperatorTokenIsMadeByTheParser) {
  Parsed p = parse("\n$x *= 2;");
  const auto& assign = std::get<AssignStmt>(p.result.statements[0].node);
  const auto& binary = std::get<BinaryExpr>(assign.value->node);
  EXPECT_EQ(binary.op.ty, TokenType::Star);
  EXPECT_EQ(binary.op.lexeme, "*");
  // The operator "*" is derived from "*=", so it has no place of its own in the source and carries
  // zero offsets. The leading line feed in the input keeps 0 from being the start of any real
  // token; $x begins at 1.
  EXPECT_EQ(binary.op.start, 0u);
  EXPECT_EQ(binary.op.length, 0u);
  // The assigned variable is read again as the left operand, so the expansion needs a second node
  // with the same name.
  EXPECT_EQ(std::get<VariableExpr>(binary.left->node).name.lexeme, "$x");
}

TEST(Parser, StatementErrors) {
  struct Case {
    const char* source;
    Lines errors;
  };
  // "[end]" replaces the line number when the input runs out. A call without its semicolon keeps
  // looking for arguments, hence "Expect expression" for a plain "beep". In "$x = 3 -5;" the lexer
  // has already made "-5" one number, so the parser sees two values with no operator and wants the
  // semicolon. Where two errors are listed, the first abandons the block, and its closing brace is
  // then read as a statement at the top level.
  const Case cases[] = {
      {"beep", {"[end] Expect expression"}},
      {"break;", {"[line 1] 'break' is not allowed outside of loops"}},
      // The rejected break is skipped up to its semicolon, leaving the brace.
      {"group g { break; }",
       {"[line 1] 'break' is not allowed outside of loops",
        "[line 1] Statements must be conditionals, loops, assignments, or calls"}},
      {"if $a { break; }",
       {"[line 1] 'break' is not allowed outside of loops",
        "[line 1] Statements must be conditionals, loops, assignments, or calls"}},
      {"while $a { $x = ; }",
       {"[line 1] Expect expression",
        "[line 1] Statements must be conditionals, loops, assignments, or calls"}},
      {"$x 5; beep;", {"[line 1] Expected assignment operator"}},
      {"$x", {"[end] Expected assignment operator"}},
      {"use beep;", {"[line 1] Expect identifier after 'use'"}},
      {"use", {"[end] Expect identifier after 'use'"}},
      {"use $a", {"[end] Expect ';' after 'use' statement"}},
      {"group g 5 { }", {"[line 1] Group parameters can only be identifiers or words"}},
      {"group g a", {"[end] Group parameters can only be identifiers or words"}},
      {"group $g { }", {"[line 1] Expect group name after keyword 'group'"}},
      {"else { }", {"[line 1] Statements must be conditionals, loops, assignments, or calls"}},
      {"if $a { } else beep;", {"[line 1] Expect '{' or another 'if' statement after 'else'"}},
      {"if $a beep;", {"[line 1] Expect '{' after condition"}},
      {"while $a", {"[end] Expect '{' after condition"}},
      {"if $a {", {"[end] Statements must be conditionals, loops, assignments, or calls"}},
      {"parallel beep;", {"[line 1] Expect '{' after 'parallel' keyword"}},
      {"race beep;", {"[line 1] Expect '{' after 'parallel' keyword"}},
      {"race {", {"[end] Expect '}' after the calls of a parallel block"}},
      {"parallel { a; ", {"[end] Expect '}' after the calls of a parallel block"}},
      {"yield", {"[end] Expect ';' after 'yield'"}},
      {"return 1;", {"[line 1] Expect ';' after 'return'"}},
      {"while $a { break }", {"[line 1] Expect ';' after 'break'"}},
      {"$x = 1", {"[end] Expect ';' after assignment"}},
      {"$x = 3 -5;", {"[line 1] Expect ';' after assignment"}},
      {"sequence;", {"[line 1] Statements must be conditionals, loops, assignments, or calls"}},
      {"deadline;", {"[line 1] Statements must be conditionals, loops, assignments, or calls"}},
      {"5;", {"[line 1] Statements must be conditionals, loops, assignments, or calls"}},
      {"}", {"[line 1] Statements must be conditionals, loops, assignments, or calls"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(errors(c.source), c.errors) << c.source;
}

TEST(Parser, ExpressionErrors) {
  struct Case {
    const char* source;
    Lines errors;
  };
  // A bare word is valid only as a call argument, so "$x = word;" fails. There is no unary plus,
  // so "+5" fails at the sign.
  const Case cases[] = {
      {"$x = (1 + 2", {"[end] Expect ')' after expression"}},
      {"$x = |$a + 1);", {"[line 1] Expect closing '|' in absolute value expression"}},
      {"$x = ;", {"[line 1] Expect expression"}},
      {"$x = +5;", {"[line 1] Expect expression"}},
      {"$x = sequence;", {"[line 1] Expect expression"}},
      {"$x = and;", {"[line 1] Expect expression"}},
      {"$x = word;", {"[line 1] Expect expression"}},
      {"$x = 1 +", {"[end] Expect expression"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(errors(c.source), c.errors) << c.source;
}

TEST(Parser, RecoversAtTheTopLevel) {
  // Synchronisation stops after a semicolon or before a statement keyword;
  // words, identifiers and the other keywords do not stop it.
  Lines found = errors(
      "$x = ;\n"
      "beep\n"
      "while $a { } 5;\n"
      "if { }\n"
      "group 5 { } use 7;\n"
      "else break $y = 1; $z = ;\n");
  EXPECT_EQ(found, (Lines{
                       "[line 1] Expect expression",
                       "[line 3] Expect expression",
                       "[line 4] Expect expression",
                       "[line 5] Expect group name after keyword 'group'",
                       "[line 5] Expect identifier after 'use'",
                       "[line 6] Statements must be conditionals, loops, assignments, or calls",
                       "[line 6] Expect expression",
                   }));
}

TEST(Parser, LexerErrorsFollowParserErrors) {
  Parsed p = parse("say 'a");
  // The open string yields no token, so the parser runs out of input after say and reports that
  // first. Only the parser's error prints a line, "None" for the missing token.
  EXPECT_EQ(p.rendered, (Lines{"[end] Expect expression", "[line 1] Unterminated string"}));
  EXPECT_EQ(p.stdout_text, "None\n");
}

TEST(Parser, EveryErrorWritesItsDiagnosticLine) {
  Parsed p = parse("\n\n$x = ;\n$y = 3 -5;\n$z = \"a\\\tb\";\n$w = $v\n\n");
  // Each line describes the token at which parsing failed, or None at the end of input. The $z
  // statement is valid and prints nothing, so three errors give three lines. A whole number keeps
  // its decimal part, as in -5.0.
  EXPECT_EQ(p.stdout_text,
            "Some(OwnedToken { ty: Semicolon, line: 3, lexeme: \";\", literal: None })\n"
            "Some(OwnedToken { ty: Num, line: 4, lexeme: \"-5\", literal: Some(Number(-5.0)) })\n"
            "None\n");
  EXPECT_EQ(p.rendered.size(), 3u);
  Parsed q = parse("$x = 1 'a\\\"\t\r\nb';\n$x 'q'; $y $z;");
  EXPECT_EQ(
      q.stdout_text,
      R"(Some(OwnedToken { ty: Str, line: 1, lexeme: "'a\\\"\t\r\nb'", literal: Some(String("a\\\"\t\r\nb")) })
Some(OwnedToken { ty: Str, line: 3, lexeme: "'q'", literal: Some(String("q")) })
Some(OwnedToken { ty: Ident, line: 3, lexeme: "$z", literal: Some(Ident("z")) })
)");
}

TEST(Parser, SurvivesHostileInput) {
  // None of these may crash; each yields statements or errors.
  std::vector<std::string> inputs = {
      std::string("beep \0;\0", 8),
      "\xff\xfe; $\x80 = 1; \"\xc3",
      std::string(200'000, '('),
      "$x = " + std::string(200'000, '(') + "1" + std::string(200'000, ')') + ";",
      "$x = " + std::string(200'000, '|') + ";",
      "$x = " + std::string(100'000, '-') + "$y;",
      "$x = " + std::string(100'000, 'n') + ";",
      [] {
        std::string s;
        for (int i = 0; i < 100'000; ++i)
          s += "if $a { ";
        return s;
      }(),
      [] {
        // The text is flat but the tree is not: each "else if" sits in the else branch of the one
        // before, so nesting grows with the length of the chain.
        std::string s = "if $a { }";
        for (int i = 0; i < 100'000; ++i)
          s += " else if $a { }";
        return s;
      }(),
      [] {
        std::string s;
        while (s.size() < 10'000'000)
          s += "group g $a b { while $a < 3 { say b $a 'x'; $a += 1; } }\n";
        return s;
      }(),
      [] {
        // Each further "+ 1" takes the whole sum so far as its left operand, so the tree would
        // grow a million levels deep without a single parenthesis.
        std::string s = "$x = 1";
        for (int i = 0; i < 1'000'000; ++i)
          s += " + 1";
        return s + ";";
      }(),
      [] {
        std::string s;
        for (int i = 0; i < 100'000; ++i)
          s += "} { ; $ ' ";
        return s;
      }(),
  };
  for (const std::string& input : inputs) {
    testing::internal::CaptureStdout();
    ParseResult r = parse_source(input);
    // The text is dropped, but the call is needed: it ends the capture, and a second one cannot
    // start while the first is open.
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(r.ok() || !r.errors.empty());
  }
}

TEST(Parser, NestingLimit) {
  std::string within = "$x = " + std::string(255, '(') + "1" + std::string(255, ')') + ";";
  EXPECT_TRUE(parse(within).result.ok());
  // Only one error may come out: the refusal unwinds the whole statement, and the skip to the
  // semicolon passes the remaining parentheses. The leading line feed shows that the line is real.
  Lines deep = errors("\n$x = " + std::string(300, '(') + "1" + std::string(300, ')') + ";");
  EXPECT_EQ(deep, Lines{"[line 2] Nesting too deep: more than 256 levels"});
  // None of these blocks is closed. The refused level gives the first error, and the remaining ifs
  // then nest afresh until the input ends. The depth count must be back down after the refusal, or
  // those ifs would be refused too.
  std::string blocks;
  for (int i = 0; i < 300; ++i)
    blocks += "if $a { ";
  // The rest of the source still parses after the refused level.
  EXPECT_EQ(errors(blocks),
            (Lines{"[line 1] Nesting too deep: more than 256 levels",
                   "[end] Statements must be conditionals, loops, assignments, or calls"}));
  std::string chain = "if $a { }";
  for (int i = 0; i < 300; ++i)
    chain += " else if $a { }";
  EXPECT_EQ(errors(chain), Lines{"[line 1] Nesting too deep: more than 256 levels"});
  // Operator chains have a limit of their own, 4096, apart from the 256 nesting levels: 5000
  // additions are refused, while the 4000 below pass although they far exceed 256.
  std::string sum = "$x = 1";
  for (int i = 0; i < 5000; ++i)
    sum += " + 1";
  EXPECT_EQ(errors(sum + ";"),
            Lines{"[line 1] Expression too complex: more than 4096 levels of operators"});
  std::string long_ok = "$x = 1";
  for (int i = 0; i < 4000; ++i)
    long_ok += " + 1";
  EXPECT_TRUE(parse(long_ok + ";").result.ok());
}

}  // namespace
}  // namespace vorn

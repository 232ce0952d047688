// The syntax tree and the recursive-descent parser that builds it.
//
// Nodes keep the tokens they were made from, so names, operators and literal
// texts are views into the source text: a tree must not outlive its source.
// Expression nodes live in the arena of the parse that made them, so a tree
// must not outlive its parse result either.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vorn/diagnostics.hpp"
#include "vorn/error.hpp"
#include "vorn/lexer.hpp"
#include "vorn/token.hpp"

namespace vorn {

struct Expr;
// A child expression: each node has exactly one parent, and the arena frees
// them all at once.
using ExprPtr = Expr*;

struct BinaryExpr {
  ExprPtr left;
  BareToken op;
  ExprPtr right;
};
struct GroupingExpr {
  ExprPtr inner;
  bool absolute;
};
struct LiteralExpr {
  Literal value;
};
struct LogicalExpr {
  ExprPtr left;
  BareToken op;
  ExprPtr right;
};
struct UnaryExpr {
  BareToken op;
  ExprPtr operand;
};
struct VariableExpr {
  BareToken name;  // an Ident
};

struct Expr {
  std::variant<BinaryExpr, GroupingExpr, LiteralExpr, LogicalExpr, UnaryExpr, VariableExpr> node;
  // Levels of nodes from here down, this one included. The parser bounds it
  // so that every recursive walk over a tree has a bounded depth.
  std::uint32_t height = 1;
};

struct WordArg {
  BareToken word;
};
struct ValueArg {
  ExprPtr value;
};
using CallArg = std::variant<WordArg, ValueArg>;

struct Call {
  BareToken name;  // a Word in call statements; any token in parallel blocks
  std::vector<CallArg> args;
};

struct Stmt;
using Stmts = std::vector<Stmt>;

struct GroupStmt {
  BareToken name;
  std::vector<Token> params;  // each a Word or an Ident
  Stmts body;
};
struct UseStmt {
  Token name;
};
struct IfStmt {
  ExprPtr condition;
  Stmts then_branch;
  Stmts else_branch;            // an `else if` leaves exactly one IfStmt here
  bool negated;                 // written `unless`
  std::uint32_t keyword_start;  // where its `if` or `unless` stands in the source
};
struct LoopStmt {
  ExprPtr condition;
  Stmts body;
  bool until;
  std::uint32_t keyword_start;
};
struct CallStmt {
  Call call;
};
struct ParallelStmt {
  std::vector<Call> calls;
  bool race;
  std::uint32_t keyword_start;
};
struct AssignStmt {
  Token name;
  ExprPtr value;
};
struct ReturnStmt {
  Token keyword;
};
struct YieldStmt {
  Token keyword;
};
struct BreakStmt {
  Token keyword;
};

struct Stmt {
  // From any of its kinds, so that a list can make a statement in place.
  template <class Node, class = std::enable_if_t<!std::is_same_v<std::decay_t<Node>, Stmt>>>
  Stmt(Node&& kind) : node(std::forward<Node>(kind)) {}  // NOLINT: every kind converts implicitly

  std::variant<GroupStmt, UseStmt, IfStmt, LoopStmt, CallStmt, ParallelStmt, AssignStmt, ReturnStmt,
               YieldStmt, BreakStmt>
      node;
};

static_assert(std::is_trivially_destructible_v<Expr>, "the arena never runs destructors");

// Where a parse allocates its expression nodes: a bump allocator that frees
// everything at once, since a tree is built once and dropped whole. Its
// chunks hold whole nodes, the first as many as `expected_bytes` take, each
// next one twice as many as the last.
class ExprArena {
 public:
  explicit ExprArena(std::size_t expected_bytes)
      : next_chunk_(std::max<std::size_t>(expected_bytes / sizeof(Expr), 1)) {}
  ExprPtr make(const Expr& node) {
    if (left_ == 0) grow();
    --left_;
    return new (std::exchange(free_, free_ + sizeof(Expr))) Expr(node);
  }

 private:
  void grow();

  std::vector<std::unique_ptr<std::byte[]>> chunks_;
  std::byte* free_ = nullptr;  // room for `left_` more nodes
  std::size_t left_ = 0;
  std::size_t next_chunk_;  // nodes
};

// Recursion through parentheses, prefix operators and blocks stops at this
// depth, well before any thread's stack would run out.
inline constexpr std::uint32_t max_depth = 256;
// Left-deep operator chains do not recurse while parsing, but every later walk
// over the tree does, so the height of an expression is bounded too.
inline constexpr std::uint32_t max_height = 4096;

struct ParseResult {
  Stmts statements;                  // empty when anything failed
  Errors errors;                     // parse errors in the order found, then the lexer's
  std::vector<Span> spans;           // where each error lies, in the same order
  std::unique_ptr<ExprArena> arena;  // owns every expression of `statements`
  bool ok() const { return errors.empty(); }
};

// Parses a whole source. Every parse error also writes its diagnostic line to
// standard output, or to `sink`. An error at the end of the input lies just
// after the last token.
ParseResult parse_source(std::string_view source);
ParseResult parse_source(std::string_view source, DiagnosticSink& sink);

}  // namespace vorn

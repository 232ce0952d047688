// The recursive-descent parser: statements, expressions by precedence, recovery, limits.
#include "vorn/parser.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <new>
#include <string>

#include "vorn/fault.hpp"

namespace vorn {

namespace {

using T = TokenType;

// The messages of the two limits, stated from the limits themselves.
std::string too_deep() {
  return "Nesting too deep: more than " + std::to_string(max_depth) + " levels";
}

std::string too_high() {
  return "Expression too complex: more than " + std::to_string(max_height) + " levels of operators";
}

// Compound assignments get an operator token whose lexeme points into this
// fixed text rather than into the source.
constexpr std::string_view compound_ops = "-+/*%^";

struct BinaryLevel {
  std::initializer_list<T> ops;
  bool logical;
};

// Lowest precedence first; every level is left-associative.
const std::array<BinaryLevel, 8> binary_levels = {{
    {{T::Or}, true},
    {{T::Xor}, true},
    {{T::And}, true},
    {{T::BangEqual, T::EqualEqual}, false},
    {{T::Greater, T::GreaterEqual, T::Less, T::LessEqual}, false},
    {{T::Minus, T::Plus}, false},
    {{T::Slash, T::Star, T::Percent}, false},
    {{T::Caret}, false},
}};

constexpr std::size_t no_level = std::tuple_size_v<decltype(binary_levels)>;

// The index in `binary_levels` of each token kind that is a binary operator,
// `no_level` for every other kind: one load per operand.
const std::array<std::uint8_t, token_type_count> levels_by_kind = [] {
  std::array<std::uint8_t, token_type_count> levels;
  levels.fill(static_cast<std::uint8_t>(no_level));
  for (std::size_t level = 0; level < binary_levels.size(); ++level) {
    for (T kind : binary_levels[level].ops)
      levels[static_cast<std::size_t>(kind)] = static_cast<std::uint8_t>(level);
  }
  return levels;
}();

std::size_t binary_level(T kind) {
  return levels_by_kind[static_cast<std::size_t>(kind)];
}

std::optional<Token> compound_operator(const Token& token) {
  std::size_t index;
  switch (token.ty) {
    case T::MinusEqual:
      index = 0;
      break;
    case T::PlusEqual:
      index = 1;
      break;
    case T::SlashEqual:
      index = 2;
      break;
    case T::StarEqual:
      index = 3;
      break;
    case T::PercentEqual:
      index = 4;
      break;
    case T::CaretEqual:
      index = 5;
      break;
    default:
      return std::nullopt;
  }
  constexpr std::array<T, 6> kinds = {T::Minus, T::Plus, T::Slash, T::Star, T::Percent, T::Caret};
  return Token{kinds[index], compound_ops.substr(index, 1), std::nullopt, 0, 0};
}

class Parser {
 public:
  Parser(std::string_view source, ExprArena& arena, DiagnosticSink& sink)
      : lexer_(source), lines_(source), arena_(arena), sink_(sink) {}

  ParseResult parse(std::unique_ptr<ExprArena> arena) {
    ParseResult result;
    result.arena = std::move(arena);
    while (peek()) {
      Result<Stmt> stmt = declaration();
      if (stmt) {
        result.statements.push_back(std::move(*stmt));
      } else {
        errors_.push_back(std::move(stmt.error()));
        spans_.push_back(last_error_span_);
        synchronise();
      }
    }
    for (const Error& error : lexer_.errors())
      errors_.push_back(error);
    const std::vector<Span>& lexer_spans = lexer_.error_spans();
    spans_.insert(spans_.end(), lexer_spans.begin(), lexer_spans.end());
    if (!errors_.empty()) result.statements.clear();
    result.errors = std::move(errors_);
    result.spans = std::move(spans_);
    return result;
  }

 private:
  // Token access.
  const Token* peek() { return lexer_.peek(); }
  bool check(T kind) {
    const Token* token = peek();
    return token && token->ty == kind;
  }
  Token advance() {
    std::optional<Token> token = lexer_.next();
    if (!token) fatal_fault("parser advanced past the end of the input");
    return *token;
  }
  Result<Token> consume(T kind, const char* message) {
    if (check(kind)) return advance();
    return error_at_next(message);
  }

  // Errors. Each writes its diagnostic line before the error is built.
  // The span of the error being built is kept aside: only the top level,
  // which records the error, takes it.
  Error error_at(const Token& token, std::string message) {
    OwnedToken owned = lines_.to_owned(token);
    sink_.line("Some(" + record_form(owned) + ")");
    last_error_span_ = Span{token.start, token.length};
    return ParseError{std::move(message), std::move(owned)};
  }
  Error error_at_end(std::string message) {
    sink_.line("None");
    last_error_span_ = Span{lexer_.end_of_tokens(), 0};
    return ParseErrorAtEnd{std::move(message)};
  }
  Error error_at_next(std::string message) {
    const Token* token = peek();
    return token ? error_at(*token, std::move(message)) : error_at_end(std::move(message));
  }

  void synchronise() {
    if (!peek()) return;
    for (;;) {
      Token taken = advance();
      const Token* next = peek();
      if (!next || taken.ty == T::Semicolon) return;
      switch (next->ty) {
        case T::Group:
        case T::Parallel:
        case T::Race:
        case T::Sequence:
        case T::While:
        case T::Until:
        case T::If:
        case T::Unless:
        case T::Use:
          return;
        default:
          break;
      }
    }
  }

  // Nesting guard: entered before each recursive construct.
  struct Level {
    Parser& parser;
    ~Level() { --parser.depth_; }
  };
  std::optional<Error> enter(const Token& at) {
    if (++depth_ > max_depth) {
      --depth_;
      return error_at(at, too_deep());
    }
    return std::nullopt;
  }

  // Declarations and statements.
  Result<Stmt> declaration() {
    switch (peek()->ty) {
      case T::Group:
        return group();
      case T::Use:
        return use();
      case T::Parallel:
      case T::Race:
        return parallel(advance());
      default:
        return statement();
    }
  }

  Result<Stmt> group() {
    advance();
    Result<Token> name = consume(T::Word, "Expect group name after keyword 'group'");
    if (!name) return name.error();
    std::vector<Token> params;
    for (;;) {
      const Token* token = peek();
      if (token && token->ty == T::LeftBrace) break;
      if (!token || (token->ty != T::Word && token->ty != T::Ident)) {
        return error_at_next("Group parameters can only be identifiers or words");
      }
      params.push_back(advance());
    }
    Result<Stmts> body = block(advance());
    if (!body) return body.error();
    return Stmt{GroupStmt{*name, std::move(params), std::move(*body)}};
  }

  Result<Stmt> use() {
    advance();
    if (!check(T::Ident)) return error_at_next("Expect identifier after 'use'");
    Token name = advance();
    Result<Token> semicolon = consume(T::Semicolon, "Expect ';' after 'use' statement");
    if (!semicolon) return semicolon.error();
    return Stmt{UseStmt{name}};
  }

  // The statements of a block whose "{" has just been taken.
  Result<Stmts> block(const Token& brace) {
    if (auto error = enter(brace)) return *error;
    Level level{*this};
    Stmts statements;
    while (!check(T::RightBrace)) {
      Result<Stmt> stmt = statement();
      if (!stmt) return stmt.error();
      statements.push_back(std::move(*stmt));
    }
    advance();
    return statements;
  }

  Result<Stmt> statement() {
    const Token* token = peek();
    if (!token)
      return error_at_end("Statements must be conditionals, loops, assignments, or calls");
    switch (token->ty) {
      case T::If:
      case T::Unless:
        return conditional();
      case T::While:
      case T::Until:
        return loop();
      case T::Parallel:
      case T::Race:
        return parallel(advance());
      case T::Ident:
        return assignment();
      case T::Yield:
        return keyword_statement<YieldStmt>("Expect ';' after 'yield'");
      case T::Return:
        return keyword_statement<ReturnStmt>("Expect ';' after 'return'");
      case T::Word: {
        Result<Call> c = call();
        if (!c) return c.error();
        return Stmt{CallStmt{std::move(*c)}};
      }
      case T::Break:
        if (!in_loop_) return error_at(*token, "'break' is not allowed outside of loops");
        return keyword_statement<BreakStmt>("Expect ';' after 'break'");
      default:
        return error_at(*token, "Statements must be conditionals, loops, assignments, or calls");
    }
  }

  template <class S>
  Result<Stmt> keyword_statement(const char* message) {
    Token keyword = advance();
    Result<Token> semicolon = consume(T::Semicolon, message);
    if (!semicolon) return semicolon.error();
    return Stmt{S{keyword}};
  }

  Result<Stmt> conditional() {
    Token keyword = advance();
    Result<ExprPtr> condition = expression();
    if (!condition) return condition.error();
    Result<Token> brace = consume(T::LeftBrace, "Expect '{' after condition");
    if (!brace) return brace.error();
    Result<Stmts> then_branch = block(*brace);
    if (!then_branch) return then_branch.error();
    Stmts else_branch;
    if (check(T::Else)) {
      Token else_keyword = advance();
      if (check(T::If) || check(T::Unless)) {
        // An else-if chain nests like blocks do.
        if (auto error = enter(else_keyword)) return *error;
        Level level{*this};
        Result<Stmt> nested = conditional();
        if (!nested) return nested.error();
        else_branch.push_back(std::move(*nested));
      } else if (check(T::LeftBrace)) {
        Result<Stmts> else_block = block(advance());
        if (!else_block) return else_block.error();
        else_branch = std::move(*else_block);
      } else {
        return error_at_next("Expect '{' or another 'if' statement after 'else'");
      }
    }
    return Stmt{IfStmt{std::move(*condition), std::move(*then_branch), std::move(else_branch),
                       keyword.ty == T::Unless, keyword.start}};
  }

  Result<Stmt> loop() {
    bool outer_in_loop = in_loop_;
    in_loop_ = true;
    Result<Stmt> result = loop_body();
    in_loop_ = outer_in_loop;
    return result;
  }

  Result<Stmt> loop_body() {
    Token keyword = advance();
    Result<ExprPtr> condition = expression();
    if (!condition) return condition.error();
    Result<Token> brace = consume(T::LeftBrace, "Expect '{' after condition");
    if (!brace) return brace.error();
    Result<Stmts> body = block(*brace);
    if (!body) return body.error();
    return Stmt{
        LoopStmt{std::move(*condition), std::move(*body), keyword.ty == T::Until, keyword.start}};
  }

  // A parallel or race block whose keyword has just been taken.
  Result<Stmt> parallel(const Token& keyword) {
    Result<Token> brace = consume(T::LeftBrace, "Expect '{' after 'parallel' keyword");
    if (!brace) return brace.error();
    std::vector<Call> calls;
    for (;;) {
      const Token* token = peek();
      if (!token) return error_at_end("Expect '}' after the calls of a parallel block");
      if (token->ty == T::RightBrace) break;
      Result<Call> c = call();
      if (!c) return c.error();
      calls.push_back(std::move(*c));
    }
    advance();
    return Stmt{ParallelStmt{std::move(calls), keyword.ty == T::Race, keyword.start}};
  }

  Result<Call> call() {
    Call c{advance(), {}};
    for (;;) {
      if (check(T::Semicolon)) {
        advance();
        return c;
      }
      if (check(T::Word)) {
        c.args.emplace_back(WordArg{advance()});
        continue;
      }
      Result<ExprPtr> value = expression();
      if (!value) return value.error();
      c.args.emplace_back(ValueArg{std::move(*value)});
    }
  }

  Result<Stmt> assignment() {
    Token name = advance();
    if (!peek()) return error_at_end("Expected assignment operator");
    Token op = advance();
    std::optional<Token> binary_op = compound_operator(op);
    if (op.ty != T::Equal && !binary_op) return error_at(op, "Expected assignment operator");
    Result<ExprPtr> value = expression();
    if (!value) return value.error();
    if (binary_op) {
      // $x OP= e means $x = $x OP e.
      ExprPtr variable = arena_.make(Expr{VariableExpr{name}});
      value = fold(std::move(variable), *binary_op, std::move(*value), false);
      if (!value) return value.error();
    }
    Result<Token> semicolon = consume(T::Semicolon, "Expect ';' after assignment");
    if (!semicolon) return semicolon.error();
    return Stmt{AssignStmt{name, std::move(*value)}};
  }

  // Expressions.
  Result<ExprPtr> expression() { return binary(0); }

  // Precedence climbing: the operators of `min_level` and above, each
  // operand parsed once rather than passed up through a call per level. The
  // trees, and the order in which tokens are taken and nodes folded, are those
  // of a descent with one function per level.
  Result<ExprPtr> binary(std::size_t min_level) {
    Result<ExprPtr> left = prefix();
    if (!left) return left;
    for (;;) {
      const Token* token = peek();
      const std::size_t level = token ? binary_level(token->ty) : no_level;
      if (level == no_level || level < min_level) break;
      Token op = advance();
      Result<ExprPtr> right = binary(level + 1);
      if (!right) return right;
      left = fold(std::move(*left), op, std::move(*right), binary_levels[level].logical);
      if (!left) return left;
    }
    return left;
  }

  Result<ExprPtr> fold(ExprPtr left, const Token& op, ExprPtr right, bool logical) {
    std::uint32_t height = 1 + std::max(left->height, right->height);
    if (height > max_height) return error_at(op, too_high());
    Expr node = logical ? Expr{LogicalExpr{left, op, right}, height}
                        : Expr{BinaryExpr{left, op, right}, height};
    return arena_.make(node);
  }

  Result<ExprPtr> prefix() {
    if (!check(T::Not) && !check(T::Minus)) return primary();
    Token op = advance();
    if (auto error = enter(op)) return *error;
    Level level{*this};
    Result<ExprPtr> operand = prefix();
    if (!operand) return operand;
    std::uint32_t height = (*operand)->height;
    return wrap(op, Expr{UnaryExpr{op, std::move(*operand)}}, height);
  }

  Result<ExprPtr> primary() {
    const Token* token = peek();
    if (!token) return error_at_end("Expect expression");
    switch (token->ty) {
      case T::True:
        advance();
        return literal(true);
      case T::False:
        advance();
        return literal(false);
      case T::Nil:
        advance();
        return literal(NilLiteral{});
      case T::Num:
      case T::Str: {
        Token value = advance();
        return literal(*value.literal);
      }
      case T::Ident:
        return arena_.make(Expr{VariableExpr{advance()}});
      case T::LeftParen:
        return grouping(false, "Expect ')' after expression");
      case T::Bar:
        return grouping(true, "Expect closing '|' in absolute value expression");
      default:
        return error_at(*token, "Expect expression");
    }
  }

  Result<ExprPtr> literal(Literal value) { return arena_.make(Expr{LiteralExpr{value}}); }

  Result<ExprPtr> grouping(bool absolute, const char* closing_message) {
    Token open = advance();
    if (auto error = enter(open)) return *error;
    Level level{*this};
    Result<ExprPtr> inner = expression();
    if (!inner) return inner;
    Result<Token> close = consume(absolute ? T::Bar : T::RightParen, closing_message);
    if (!close) return close.error();
    std::uint32_t height = (*inner)->height;
    return wrap(open, Expr{GroupingExpr{std::move(*inner), absolute}}, height);
  }

  // Puts a one-child node above its operand, minding the height bound.
  Result<ExprPtr> wrap(const Token& at, Expr node, std::uint32_t child_height) {
    if (child_height + 1 > max_height) return error_at(at, too_high());
    node.height = child_height + 1;
    return arena_.make(node);
  }

  Lexer lexer_;
  LineCounter lines_;
  ExprArena& arena_;
  DiagnosticSink& sink_;
  Errors errors_;
  std::vector<Span> spans_;
  Span last_error_span_;
  bool in_loop_ = false;
  std::uint32_t depth_ = 0;
};

}  // namespace

ExprPtr ExprArena::make(Expr node) {
  void* place = memory_.allocate(sizeof(Expr), alignof(Expr));
  return new (place) Expr(node);
}

ParseResult parse_source(std::string_view source) {
  return parse_source(source, standard_output());
}

ParseResult parse_source(std::string_view source, DiagnosticSink& sink) {
  // The arena grows geometrically from there.
  auto arena = std::make_unique<ExprArena>(std::max<std::size_t>(source.size(), 4096));
  ExprArena& nodes = *arena;
  return Parser(source, nodes, sink).parse(std::move(arena));
}

}  // namespace vorn

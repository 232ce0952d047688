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

// Every step returns its node, or null (false for statements) once it has
// failed; the error it built waits in `failure_` for the top level, which
// records it. Statements are appended to the list they belong to, and a
// block's statements gather on one stack shared by every level, so that each
// block's list is allocated once, at its exact size.
class Parser {
 public:
  Parser(std::string_view source, ExprArena& arena, DiagnosticSink& sink)
      : lexer_(source), lines_(source), arena_(arena), sink_(sink) {}

  ParseResult parse(std::unique_ptr<ExprArena> arena) {
    ParseResult result;
    result.arena = std::move(arena);
    while (peek()) {
      if (declaration(result.statements)) continue;
      errors_.push_back(std::move(*failure_));
      failure_.reset();
      spans_.push_back(last_error_span_);
      synchronise();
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
    const Token* token = peek();
    if (!token) fatal_fault("parser advanced past the end of the input");
    lexer_.skip();
    return *token;
  }
  // Takes a token that is known to be there, without copying it.
  void take() {
    if (!peek()) fatal_fault("parser advanced past the end of the input");
    lexer_.skip();
  }
  // Takes a token of the kind, or fails as `consume` does.
  bool expect(T kind, const char* message) {
    if (check(kind)) {
      lexer_.skip();
      return true;
    }
    return fail(error_at_next(message));
  }
  std::optional<Token> consume(T kind, const char* message) {
    if (check(kind)) return advance();
    fail(error_at_next(message));
    return std::nullopt;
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
  // What a failed step returns: false for a statement, null for a node.
  struct Failed {
    operator bool() const { return false; }       // NOLINT: either result converts
    operator ExprPtr() const { return nullptr; }  // NOLINT
  };
  // Keeps the error of the step that failed for its callers to hand on.
  Failed fail(Error error) {
    failure_ = std::move(error);
    return {};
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
  bool enter(const Token& at) {
    if (++depth_ > max_depth) {
      --depth_;
      fail(error_at(at, too_deep()));
      return false;
    }
    return true;
  }

  // Declarations and statements, each appended to `out` once complete.
  bool declaration(Stmts& out) {
    switch (peek()->ty) {
      case T::Group:
        return group(out);
      case T::Use:
        return use(out);
      case T::Parallel:
      case T::Race:
        return parallel(advance(), out);
      default:
        return statement(out);
    }
  }

  bool group(Stmts& out) {
    take();
    std::optional<Token> name = consume(T::Word, "Expect group name after keyword 'group'");
    if (!name) return false;
    std::vector<Token> params;
    for (;;) {
      const Token* token = peek();
      if (token && token->ty == T::LeftBrace) break;
      if (!token || (token->ty != T::Word && token->ty != T::Ident)) {
        return fail(error_at_next("Group parameters can only be identifiers or words"));
      }
      params.push_back(advance());
    }
    Stmts body;
    if (!block(advance(), body)) return false;
    out.emplace_back(GroupStmt{bare(*name), std::move(params), std::move(body)});
    return true;
  }

  bool use(Stmts& out) {
    take();
    if (!check(T::Ident)) return fail(error_at_next("Expect identifier after 'use'"));
    Token name = advance();
    if (!expect(T::Semicolon, "Expect ';' after 'use' statement")) return false;
    out.emplace_back(UseStmt{name});
    return true;
  }

  // The statements of a block whose "{" has just been taken, into `out`.
  bool block(const Token& brace, Stmts& out) {
    if (!enter(brace)) return false;
    Level level{*this};
    const auto first = static_cast<std::ptrdiff_t>(pending_.size());
    while (!check(T::RightBrace)) {
      if (!statement(pending_)) {
        pending_.erase(pending_.begin() + first, pending_.end());
        return false;
      }
    }
    take();
    out.assign(std::make_move_iterator(pending_.begin() + first),
               std::make_move_iterator(pending_.end()));
    pending_.erase(pending_.begin() + first, pending_.end());
    return true;
  }

  bool statement(Stmts& out) {
    const Token* token = peek();
    if (!token)
      return fail(error_at_end("Statements must be conditionals, loops, assignments, or calls"));
    switch (token->ty) {
      case T::If:
      case T::Unless:
        return conditional(out);
      case T::While:
      case T::Until:
        return loop(out);
      case T::Parallel:
      case T::Race:
        return parallel(advance(), out);
      case T::Ident:
        return assignment(out);
      case T::Yield:
        return keyword_statement<YieldStmt>("Expect ';' after 'yield'", out);
      case T::Return:
        return keyword_statement<ReturnStmt>("Expect ';' after 'return'", out);
      case T::Word: {
        std::optional<Call> c = call();
        if (!c) return false;
        out.emplace_back(CallStmt{std::move(*c)});
        return true;
      }
      case T::Break:
        if (!in_loop_) return fail(error_at(*token, "'break' is not allowed outside of loops"));
        return keyword_statement<BreakStmt>("Expect ';' after 'break'", out);
      default:
        return fail(
            error_at(*token, "Statements must be conditionals, loops, assignments, or calls"));
    }
  }

  template <class S>
  bool keyword_statement(const char* message, Stmts& out) {
    Token keyword = advance();
    if (!expect(T::Semicolon, message)) return false;
    out.emplace_back(S{keyword});
    return true;
  }

  // A condition and the block it guards, as `if` and the loops have them.
  bool guarded_block(ExprPtr& condition, Stmts& body) {
    condition = expression();
    if (!condition) return false;
    std::optional<Token> brace = consume(T::LeftBrace, "Expect '{' after condition");
    return brace && block(*brace, body);
  }

  bool conditional(Stmts& out) {
    Token keyword = advance();
    ExprPtr condition = nullptr;
    Stmts then_branch;
    if (!guarded_block(condition, then_branch)) return false;
    Stmts else_branch;
    if (check(T::Else)) {
      Token else_keyword = advance();
      if (check(T::If) || check(T::Unless)) {
        // An else-if chain nests like blocks do.
        if (!enter(else_keyword)) return false;
        Level level{*this};
        if (!conditional(else_branch)) return false;
      } else if (check(T::LeftBrace)) {
        if (!block(advance(), else_branch)) return false;
      } else {
        return fail(error_at_next("Expect '{' or another 'if' statement after 'else'"));
      }
    }
    out.emplace_back(IfStmt{condition, std::move(then_branch), std::move(else_branch),
                            keyword.ty == T::Unless, keyword.start});
    return true;
  }

  bool loop(Stmts& out) {
    bool outer_in_loop = in_loop_;
    in_loop_ = true;
    bool parsed = loop_body(out);
    in_loop_ = outer_in_loop;
    return parsed;
  }

  bool loop_body(Stmts& out) {
    Token keyword = advance();
    ExprPtr condition = nullptr;
    Stmts body;
    if (!guarded_block(condition, body)) return false;
    out.emplace_back(LoopStmt{condition, std::move(body), keyword.ty == T::Until, keyword.start});
    return true;
  }

  // A parallel or race block whose keyword has just been taken.
  bool parallel(const Token& keyword, Stmts& out) {
    std::optional<Token> brace = consume(T::LeftBrace, "Expect '{' after 'parallel' keyword");
    if (!brace) return false;
    std::vector<Call> calls;
    for (;;) {
      const Token* token = peek();
      if (!token) return fail(error_at_end("Expect '}' after the calls of a parallel block"));
      if (token->ty == T::RightBrace) break;
      std::optional<Call> c = call();
      if (!c) return false;
      calls.push_back(std::move(*c));
    }
    take();
    out.emplace_back(ParallelStmt{std::move(calls), keyword.ty == T::Race, keyword.start});
    return true;
  }

  // Calls do not nest, so their arguments gather in one list that keeps its
  // storage, and each call's are copied out at their exact number.
  std::optional<Call> call() {
    Call c{bare(advance()), {}};
    pending_args_.clear();
    for (;;) {
      if (check(T::Semicolon)) {
        take();
        c.args.assign(pending_args_.begin(), pending_args_.end());
        return c;
      }
      if (check(T::Word)) {
        pending_args_.emplace_back(WordArg{bare(advance())});
        continue;
      }
      ExprPtr value = expression();
      if (!value) return std::nullopt;
      pending_args_.emplace_back(ValueArg{value});
    }
  }

  bool assignment(Stmts& out) {
    Token name = advance();
    if (!peek()) return fail(error_at_end("Expected assignment operator"));
    Token op = advance();
    std::optional<Token> binary_op = compound_operator(op);
    if (op.ty != T::Equal && !binary_op) return fail(error_at(op, "Expected assignment operator"));
    ExprPtr value = expression();
    if (!value) return false;
    if (binary_op) {
      // $x OP= e means $x = $x OP e.
      ExprPtr variable = arena_.make(Expr{VariableExpr{bare(name)}});
      value = fold(variable, *binary_op, value, false);
      if (!value) return false;
    }
    if (!expect(T::Semicolon, "Expect ';' after assignment")) return false;
    out.emplace_back(AssignStmt{name, value});
    return true;
  }

  // Expressions.
  ExprPtr expression() { return binary(0); }

  // Precedence climbing: the operators of `min_level` and above, each
  // operand parsed once rather than passed up through a call per level. The
  // trees, and the order in which tokens are taken and nodes folded, are those
  // of a descent with one function per level.
  ExprPtr binary(std::size_t min_level) {
    ExprPtr left = prefix();
    if (!left) return nullptr;
    for (;;) {
      const Token* token = peek();
      const std::size_t level = token ? binary_level(token->ty) : no_level;
      if (level == no_level || level < min_level) break;
      Token op = advance();
      ExprPtr right = binary(level + 1);
      if (!right) return nullptr;
      left = fold(left, op, right, binary_levels[level].logical);
      if (!left) return nullptr;
    }
    return left;
  }

  ExprPtr fold(ExprPtr left, const Token& op, ExprPtr right, bool logical) {
    std::uint32_t height = 1 + std::max(left->height, right->height);
    if (height > max_height) return fail(error_at(op, too_high()));
    return logical ? arena_.make(Expr{LogicalExpr{left, bare(op), right}, height})
                   : arena_.make(Expr{BinaryExpr{left, bare(op), right}, height});
  }

  ExprPtr prefix() {
    if (!check(T::Not) && !check(T::Minus)) return primary();
    Token op = advance();
    if (!enter(op)) return nullptr;
    Level level{*this};
    ExprPtr operand = prefix();
    if (!operand) return nullptr;
    return wrap(op, Expr{UnaryExpr{bare(op), operand}}, operand->height);
  }

  ExprPtr primary() {
    const Token* token = peek();
    if (!token) return fail(error_at_end("Expect expression"));
    switch (token->ty) {
      case T::True:
        take();
        return literal(true);
      case T::False:
        take();
        return literal(false);
      case T::Nil:
        take();
        return literal(NilLiteral{});
      case T::Num:
      case T::Str: {
        Token value = advance();
        return literal(*value.literal);
      }
      case T::Ident:
        return arena_.make(Expr{VariableExpr{bare(advance())}});
      case T::LeftParen:
        return grouping(false, "Expect ')' after expression");
      case T::Bar:
        return grouping(true, "Expect closing '|' in absolute value expression");
      default:
        return fail(error_at(*token, "Expect expression"));
    }
  }

  ExprPtr literal(Literal value) { return arena_.make(Expr{LiteralExpr{value}}); }

  ExprPtr grouping(bool absolute, const char* closing_message) {
    Token open = advance();
    if (!enter(open)) return nullptr;
    Level level{*this};
    ExprPtr inner = expression();
    if (!inner) return nullptr;
    if (!expect(absolute ? T::Bar : T::RightParen, closing_message)) return nullptr;
    return wrap(open, Expr{GroupingExpr{inner, absolute}}, inner->height);
  }

  // Puts a one-child node above its operand, minding the height bound.
  ExprPtr wrap(const Token& at, Expr node, std::uint32_t child_height) {
    if (child_height + 1 > max_height) return fail(error_at(at, too_high()));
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
  std::optional<Error> failure_;  // the error of the step that failed last
  Stmts pending_;                 // the statements of the blocks being parsed
  std::vector<CallArg> pending_args_;
  bool in_loop_ = false;
  std::uint32_t depth_ = 0;
};

}  // namespace

void ExprArena::grow() {
  static_assert(alignof(Expr) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "chunks align every node");
  chunks_.push_back(std::make_unique_for_overwrite<std::byte[]>(next_chunk_ * sizeof(Expr)));
  free_ = chunks_.back().get();
  left_ = next_chunk_;
  next_chunk_ *= 2;
}

ParseResult parse_source(std::string_view source) {
  return parse_source(source, standard_output());
}

ParseResult parse_source(std::string_view source, DiagnosticSink& sink) {
  // Programs take up to about eight bytes of nodes per byte of source: the
  // arena starts with that much, within bounds, so that most parses fill one
  // chunk, and grows geometrically from there.
  constexpr std::size_t least = 4096;
  constexpr std::size_t most = std::size_t{1} << 22;
  auto arena = std::make_unique<ExprArena>(std::clamp(source.size() * 8, least, most));
  ExprArena& nodes = *arena;
  return Parser(source, nodes, sink).parse(std::move(arena));
}

}  // namespace vorn

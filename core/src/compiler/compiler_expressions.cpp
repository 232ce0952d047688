// Code generation for expressions and assignments, and the resolution of
// every `$name`: a registered property, or a variable of the innermost scope.
//
// The code of an expression pushes exactly one value and leaves everything
// below it as it was. A failure is recorded and generation goes on, so one
// statement may report several.
#include <optional>
#include <utility>

#include "vorn/compiler.hpp"
#include "vorn/fault.hpp"

namespace vorn {

namespace {

// The instruction of each binary operator token; the logical operators
// compile to jumps as well and are handled on their own.
struct BinaryOperator {
  TokenType token;
  Op op;
};
constexpr BinaryOperator binary_operators[] = {
    {TokenType::Minus, Op::Sub},    {TokenType::Plus, Op::Add},
    {TokenType::Slash, Op::Div},    {TokenType::Star, Op::Mul},
    {TokenType::Percent, Op::Mod},  {TokenType::Caret, Op::Exp},
    {TokenType::BangEqual, Op::Ne}, {TokenType::EqualEqual, Op::Eq},
    {TokenType::Greater, Op::Gt},   {TokenType::GreaterEqual, Op::Ge},
    {TokenType::Less, Op::Lt},      {TokenType::LessEqual, Op::Le},
};

std::optional<Op> binary_op(TokenType ty) {
  for (const BinaryOperator& entry : binary_operators)
    if (entry.token == ty) return entry.op;
  return std::nullopt;
}

Value literal_value(const Literal& literal) {
  if (const auto* text = std::get_if<StringLiteral<std::string_view>>(&literal))
    return Value::string(std::string(text->text));
  if (const auto* number = std::get_if<double>(&literal)) return Value::number(*number);
  if (const auto* boolean = std::get_if<bool>(&literal)) return Value::boolean(*boolean);
  if (std::holds_alternative<NilLiteral>(literal)) return Value::nil();
  fatal_fault("identifier in a literal expression");
}

}  // namespace

std::optional<std::string_view> Compiler::variable_name(const BareToken& token) {
  if (token.ty != TokenType::Ident || token.lexeme.empty() || token.lexeme[0] != '$')
    return std::nullopt;
  return token.lexeme.substr(1);
}

const std::string_view* Compiler::ident_name(const Token& token) {
  if (!token.literal) return nullptr;
  const auto* ident = std::get_if<IdentLiteral<std::string_view>>(&*token.literal);
  return ident != nullptr ? &ident->name : nullptr;
}

// Dispatch by hand rather than through std::visit: expressions nest thousands
// deep, and every frame of this recursion counts.
void Compiler::compile_expression(const Expr& expression) {
  const auto& node = expression.node;
  if (const auto* binary = std::get_if<BinaryExpr>(&node)) return compile_binary(*binary);
  if (const auto* grouping = std::get_if<GroupingExpr>(&node)) {
    compile_expression(*grouping->inner);
    if (grouping->absolute) emit(Op::Abs);
    return;
  }
  if (const auto* literal = std::get_if<LiteralExpr>(&node)) return compile_literal(*literal);
  if (const auto* logical = std::get_if<LogicalExpr>(&node)) return compile_logical(*logical);
  if (const auto* unary = std::get_if<UnaryExpr>(&node)) return compile_unary(*unary);
  compile_variable(std::get<VariableExpr>(node));
}

void Compiler::compile_binary(const BinaryExpr& binary) {
  compile_expression(*binary.left);
  compile_expression(*binary.right);
  const std::optional<Op> op = binary_op(binary.op.ty);
  if (!op) return fail_compile("Invalid binary operator", binary.op);
  mark_operator(binary);
  emit(*op);
}

// The operator of `$x += e` is made by the parser and stands nowhere in the
// source (its token is empty); the operation then belongs to the target `$x`,
// which is also the left operand.
void Compiler::mark_operator(const BinaryExpr& binary) {
  if (binary.op.length != 0) return mark(binary.op);
  if (const auto* target = std::get_if<VariableExpr>(&binary.left->node)) mark(target->name);
}

// `and` and `or` look at the right operand only when the left one does not
// settle the result; a settling left operand is the result as it is.
void Compiler::compile_logical(const LogicalExpr& logical) {
  compile_expression(*logical.left);
  const TokenType ty = logical.op.ty;
  if (ty == TokenType::And || ty == TokenType::Or) {
    mark(logical.op);
    emit(Op::Dup);
    const std::size_t skip = emit_jump(ty == TokenType::And ? Op::JumpUnless : Op::JumpIf);
    compile_expression(*logical.right);
    mark(logical.op);
    emit(ty == TokenType::And ? Op::And : Op::Or);
    return patch_to_here(skip);
  }
  compile_expression(*logical.right);
  if (ty != TokenType::Xor) return fail_compile("Invalid logical operator", logical.op);
  mark(logical.op);
  emit(Op::Xor);
}

void Compiler::compile_unary(const UnaryExpr& unary) {
  compile_expression(*unary.operand);
  mark(unary.op);
  if (unary.op.ty == TokenType::Minus) return emit(Op::Neg);
  if (unary.op.ty == TokenType::Not) return emit(Op::Not);
  fail_compile("Invalid unary operator", unary.op);
}

void Compiler::compile_literal(const LiteralExpr& literal) {
  emit_in_place(Op::Push, OperandShape::Value).payload = literal_value(literal.value);
}

// A registered property always wins over a variable of the same name.
void Compiler::compile_variable(const VariableExpr& variable) {
  const std::optional<std::string_view> name = variable_name(variable.name);
  mark(variable.name);
  if (!name)
    return fail_compile("Variable was somehow called without an associated identifier",
                        variable.name);
  if (find_property(*name) != nullptr) {
    if (!used_properties_.contains(*name))
      return fail(UndeclaredProperty{std::string(*name)}, variable.name);
    return emit(Instruction::get(std::string(*name)));
  }
  if (const std::optional<std::uint32_t> slot = slot_of(*name)) return emit_slot(Op::Load, *slot);
  fail_compile("Variable '" + std::string(*name) + "' used before it was declared", variable.name);
}

// The first assignment of a name creates the variable: the value just
// computed stays on the stack as its slot.
void Compiler::compile_assignment(const AssignStmt& assignment) {
  mark(assignment.name);
  compile_expression(*assignment.value);
  mark(assignment.name);
  const std::string_view* name = ident_name(assignment.name);
  if (name == nullptr) return fail_compile("Invalid variable name", assignment.name);
  if (NativeProperty* property = find_property(*name))
    return compile_property_assignment(assignment.name, *name, *property);
  emit_slot(Op::Store, declare(*name));
}

// Writing a property needs no `use`, but the host must allow it; it is asked
// at every assignment.
void Compiler::compile_property_assignment(const Token& target, std::string_view name,
                                           NativeProperty& property) {
  Result<bool> settable = property.is_settable();
  if (!settable) return fail(std::move(settable.error()), target);
  if (!*settable)
    return fail_compile("External property '" + std::string(name) + "' not settable", target);
  emit(Instruction::set(std::string(name)));
}

void Compiler::compile_arguments(const Call& call) {
  for (const CallArg& arg : call.args)
    if (const auto* value = std::get_if<ValueArg>(&arg)) compile_expression(*value->value);
}

std::optional<std::uint32_t> Compiler::slot_of(std::string_view name) {
  return scope().find(name);
}

std::uint32_t Compiler::declare(std::string_view name) {
  return scope().declare(name);
}

namespace {

// Names are short: compared in place, without a call to compare memory.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace

std::optional<std::uint32_t> Scope::find(std::string_view name) const {
  if (names_.size() > scan_limit) {
    const auto found = index_.find(name);
    if (found == index_.end()) return std::nullopt;
    return found->second;
  }
  for (std::size_t slot = 0; slot < names_.size(); ++slot)
    if (same_name(names_[slot], name)) return static_cast<std::uint32_t>(slot);
  return std::nullopt;
}

std::uint32_t Scope::declare(std::string_view name) {
  if (const std::optional<std::uint32_t> slot = find(name)) return *slot;
  const auto slot = static_cast<std::uint32_t>(names_.size());
  names_.push_back(name);
  if (names_.size() == scan_limit + 1) {
    for (std::size_t earlier = 0; earlier < names_.size(); ++earlier)
      index_.emplace(names_[earlier], static_cast<std::uint32_t>(earlier));
  } else if (names_.size() > scan_limit + 1) {
    index_.emplace(name, slot);
  }
  return slot;
}

void Scope::clear() {
  names_.clear();
  index_.clear();
}

void Compiler::fail_compile(std::string message, const BareToken& at) {
  fail(CompileError{0, std::move(message)}, at);
}

}  // namespace vorn

// Code generation for statements: conditionals, loops and their breaks, use
// declarations, calls, parallel and race blocks, and group bodies.
//
// Nested pieces are generated in place. A jump whose distance depends on a
// piece's length is emitted first with a placeholder offset and patched once
// the piece is done, which gives the same code as generating the piece apart
// and splicing it in, without moving it.
#include <iterator>
#include <utility>

#include "vorn/compiler.hpp"
#include "vorn/fault.hpp"

namespace vorn {

void Compiler::compile_statement(const Stmt& statement) {
  const auto& node = statement.node;
  if (const auto* group = std::get_if<GroupStmt>(&node)) return compile_group(*group);
  if (const auto* use = std::get_if<UseStmt>(&node)) return compile_use(*use);
  if (const auto* branch = std::get_if<IfStmt>(&node)) return compile_if(*branch);
  if (const auto* loop = std::get_if<LoopStmt>(&node)) return compile_loop(*loop);
  if (const auto* call = std::get_if<CallStmt>(&node)) return compile_call(call->call);
  if (const auto* block = std::get_if<ParallelStmt>(&node)) return compile_parallel(*block);
  if (const auto* assignment = std::get_if<AssignStmt>(&node))
    return compile_assignment(*assignment);
  if (const auto* exit = std::get_if<ReturnStmt>(&node)) {
    mark(exit->keyword);
    return emit(Op::Return);
  }
  if (const auto* pause = std::get_if<YieldStmt>(&node)) {
    mark(pause->keyword);
    return emit(Op::Yield);
  }
  mark(std::get<BreakStmt>(node).keyword);
  compile_break();
}

void Compiler::compile_block(const Stmts& statements) {
  for (const Stmt& statement : statements)
    compile_statement(statement);
}

std::size_t Compiler::emit_jump(Op op) {
  emit_offset(op, 0);
  return here() - 1;
}

void Compiler::patch_to_here(std::size_t jump) {
  code_[jump].offset = distance(jump, here());
}

void Compiler::compile_use(const UseStmt& use) {
  const std::string_view* name = ident_name(use.name);
  if (name == nullptr) return fail_compile("'use' statements must only use identifiers", use.name);
  if (find_property(*name) == nullptr) return fail(UnknownProperty{std::string(*name)}, use.name);
  used_properties_.insert(*name);
}

// condition, jump_unless over the then-branch and the jump that ends it, the
// then-branch, jump over the else-branch, the else-branch.
void Compiler::compile_if(const IfStmt& branch) {
  mark(branch.keyword_start);
  compile_expression(*branch.condition);
  mark(branch.keyword_start);
  if (branch.negated) emit(Op::Not);
  const std::size_t to_else = emit_jump(Op::JumpUnless);
  compile_block(branch.then_branch);
  const std::size_t to_end = emit_jump(Op::Jump);
  patch_to_here(to_else);
  compile_block(branch.else_branch);
  patch_to_here(to_end);
}

// condition, jump_unless out, body, jump back to the condition. The breaks
// emitted in the body (those of nested loops are bound already) leave the
// loop.
void Compiler::compile_loop(const LoopStmt& loop) {
  const std::size_t start = here();
  const std::size_t outer_breaks = pending_breaks_.size();
  mark(loop.keyword_start);
  compile_expression(*loop.condition);
  mark(loop.keyword_start);
  if (loop.until) emit(Op::Not);
  const std::size_t exit = emit_jump(Op::JumpUnless);
  compile_block(loop.body);
  mark(loop.keyword_start);
  emit_offset(Op::Jump, distance(here(), start));
  patch_to_here(exit);
  for (std::size_t i = outer_breaks; i < pending_breaks_.size(); ++i)
    patch_to_here(pending_breaks_[i]);
  pending_breaks_.resize(outer_breaks);
}

void Compiler::compile_break() {
  pending_breaks_.push_back(emit_jump(Op::Jump));
}

// The check comes first: when it fails, the arguments are not compiled, so
// nothing inside them is reported.
void Compiler::compile_call(const Call& call) {
  Result<CallTarget> target = check_call(call);
  if (!target) return fail(std::move(target.error()), call_error_token(call));
  mark(call.name);
  compile_arguments(call);
  mark(call.name);
  emit(Instruction::call(std::move(target->name), target->arity));
}

// Each new task pops its values off the caller's stack one by one, so the
// values go on in reverse, the last call's last value deepest and the first
// call's first value on top: every task then receives its own in source
// order.
void Compiler::compile_parallel(const ParallelStmt& block) {
  std::vector<CallEntry> entries;
  entries.reserve(block.calls.size());
  mark(block.keyword_start);
  for (const Call& call : block.calls) {
    Result<CallTarget> target = check_parallel_call(call);
    if (!target) return fail(std::move(target.error()), call_error_token(call));
    entries.push_back(CallEntry{std::move(target->name), target->arity});
  }
  for (auto call = block.calls.rbegin(); call != block.calls.rend(); ++call)
    for (auto arg = call->args.rbegin(); arg != call->args.rend(); ++arg)
      if (const auto* value = std::get_if<ValueArg>(&*arg)) compile_expression(*value->value);
  code_blocks_.push_back(EntryBlock{static_cast<std::uint32_t>(here()),
                                    static_cast<std::uint32_t>(entry_positions_.size()),
                                    static_cast<std::uint32_t>(block.calls.size())});
  for (const Call& call : block.calls)
    entry_positions_.push_back(call.name.start);
  mark(block.keyword_start);
  emit(block.race ? Instruction::call_race(std::move(entries))
                  : Instruction::call_parallel(std::move(entries)));
}

// A group body is generated on its own, in its own scope, and placed ahead of
// the main code when the program is assembled.
void Compiler::compile_group(const GroupStmt& group) {
  const std::string_view name = group.name.lexeme;
  if (find_callable(name) != nullptr)
    return fail(CallableAlreadyRegistered{std::string(name)}, group.name);
  // The end sequence starts the group with nothing on the stack.
  if (name == "__end" && !group.params.empty())
    return fail_compile("The '__end' group cannot take parameters", group.name);

  group_scope_.clear();
  in_group_ = true;
  GroupInfo info{std::string(name), {}, {}};
  const std::uint32_t values = declare_params(group, info.params);

  // The body goes on at the end of the bodies so far; its jumps are relative
  // and its blocks are noted relative to its start.
  std::swap(code_, bodies_);
  std::swap(code_positions_, body_positions_);
  const auto main_blocks = code_blocks_.size();
  info.first = static_cast<std::uint32_t>(here());
  mark(group.name);
  emit(Instruction::label(info.name));
  compile_block(group.body);
  // Removes the arguments; the body's own variables stay on the stack.
  mark(group.name);
  for (std::uint32_t i = 0; i < values; ++i)
    emit(Op::Pop);
  emit(Op::Return);
  info.size = static_cast<std::uint32_t>(here()) - info.first;
  // The body's blocks were noted after the main code's so far.
  info.first_block = static_cast<std::uint32_t>(group_blocks_.size());
  info.block_count = static_cast<std::uint32_t>(code_blocks_.size() - main_blocks);
  for (auto block = code_blocks_.begin() + static_cast<std::ptrdiff_t>(main_blocks);
       block != code_blocks_.end(); ++block)
    group_blocks_.push_back(EntryBlock{block->address - info.first, block->first, block->count});
  code_blocks_.resize(main_blocks);
  std::swap(code_, bodies_);
  std::swap(code_positions_, body_positions_);
  in_group_ = false;

  // A call compiled earlier, or one in this very body, refers to the group
  // declared before: it was checked against those parameters, and the body
  // calling its own name would recurse.
  GroupInfo& record = group_record(info.name);
  if (record.called)
    return fail_compile("Group '" + std::string(name) + "' is declared again after a call of it",
                        group.name);
  record = std::move(info);
}

// Value parameters take the first slots, in order; a name given twice keeps
// its first slot but still takes an argument. Gives the number of values.
std::uint32_t Compiler::declare_params(const GroupStmt& group,
                                       std::vector<ParamDescriptor>& params) {
  std::uint32_t values = 0;
  params.reserve(group.params.size());
  for (const Token& param : group.params) {
    if (param.ty == TokenType::Word) {
      params.push_back(ParamDescriptor::of_word(std::string(param.lexeme)));
      continue;
    }
    const std::string_view* name = ident_name(param);
    if (param.ty != TokenType::Ident || name == nullptr)
      fatal_fault("group parameter is neither a word nor an identifier");
    declare(*name);
    params.push_back(ParamDescriptor::value());
    ++values;
  }
  return values;
}

// A later declaration of the same name replaces the earlier one in place:
// the record of the name, the one declared before or a new, empty one.
GroupInfo& Compiler::group_record(const std::string& name) {
  const auto [entry, fresh] = group_index_.try_emplace(name, groups_.size());
  if (fresh) groups_.emplace_back();
  return groups_[entry->second];
}

}  // namespace vorn

// The compiler: the registry of native names a host declares, and the code
// generator that turns a syntax tree into a program for the stack machine.
//
// Every failure is collected, in the order found, and compilation goes on
// with the next statement; a compilation with any error yields no program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vorn/diagnostics.hpp"
#include "vorn/error.hpp"
#include "vorn/fault.hpp"
#include "vorn/ir.hpp"
#include "vorn/native.hpp"
#include "vorn/parser.hpp"
#include "vorn/source_map.hpp"

namespace vorn {

// A group's parameters come in the same two kinds as a call's arguments: a
// value, or a literal word that the call must repeat.
using ParamDescriptor = ArgDescriptor;

// "a value", or the word between apostrophes: 'left'.
std::string describe(const ArgDescriptor& descriptor);
// The number of values among descriptors: what a call passes at run time.
std::uint32_t count_values(const ArgDescriptors& descriptors);

struct GroupInfo {
  std::string name;
  std::vector<ParamDescriptor> params;
  // The whole body, its label first and its `return` last: a wrapper's own,
  // or for a group of the source the `size` instructions from `first` on in
  // the compiler's list of bodies, beside which their positions are kept.
  Program code;
  std::uint32_t first = 0;
  std::uint32_t size = 0;
  // Its parallel and race blocks, by address within the body: a range of the
  // compiler's list of them, which keeps every group's.
  std::uint32_t first_block = 0;
  std::uint32_t block_count = 0;
  // Some compiled call refers to this group: it may not be declared again,
  // or the call would run a body checked against other parameters.
  bool called = false;
};

// Lookups by a view must not build a string first.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const noexcept {
    return std::hash<std::string_view>{}(name);
  }
};

// Variable name (without its "$") to slot. Slots count from 0 in the order in
// which the names were first declared. The names are views into the source
// being compiled. A scope holds a handful of names as a rule, which are
// compared one by one; a hash index takes over once there are more.
class Scope {
 public:
  std::optional<std::uint32_t> find(std::string_view name) const;
  // The name's slot, the next one if the name is new.
  std::uint32_t declare(std::string_view name);
  // Keeps the storage for the next scope.
  void clear();

 private:
  static constexpr std::size_t scan_limit = 16;
  std::vector<std::string_view> names_;                        // by slot
  std::unordered_map<std::string_view, std::uint32_t> index_;  // once past scan_limit names
};

// Where a checked call goes, and how many values it passes at run time.
struct CallTarget {
  std::string name;
  std::uint32_t arity = 0;
};

struct Registry {
  CallableRegistry callables;
  PropertyRegistry properties;
};

struct CompileResult {
  Program program;                  // empty when anything failed
  Errors errors;                    // in the order found
  std::vector<SourcePlace> places;  // where each error lies, in the same order
  SourceMap map = {};               // where each instruction of `program` came from
  bool ok() const { return errors.empty(); }
};

class Compiler {
 public:
  // Both refuse while a compilation runs (a host hook calling back in), and
  // refuse a name already taken; a refused native is destroyed.
  Status register_callable(std::string name, std::unique_ptr<NativeCallableGenerator> generator);
  Status register_property(std::string name, std::unique_ptr<NativeProperty> property);

  // A syntax error yields the parser's errors and nothing else. Parse errors
  // also write their diagnostic lines to standard output, or to `sink`.
  CompileResult compile(std::string_view source);
  CompileResult compile(std::string_view source, DiagnosticSink& sink);

  // Leaves both registries empty. Taking them while a compilation runs would
  // pull the natives out from under it, so that is a fault.
  Registry take_registry();

  bool compiling() const { return compiling_; }
  const CallableRegistry& callables() const { return callables_; }
  const PropertyRegistry& properties() const { return properties_; }

 private:
  // Per-compilation state: nothing of it survives into the next compilation.
  void reset_state();
  void generate(const Stmts& statements);
  Program assemble(std::string_view source, SourceMap& map);
  bool bodies_in_place() const;

  // Statements.
  void compile_statement(const Stmt& statement);
  void compile_block(const Stmts& statements);
  void compile_use(const UseStmt& use);
  void compile_if(const IfStmt& branch);
  void compile_loop(const LoopStmt& loop);
  void compile_break();
  void compile_call(const Call& call);
  void compile_parallel(const ParallelStmt& block);
  void compile_group(const GroupStmt& group);
  std::uint32_t declare_params(const GroupStmt& group, std::vector<ParamDescriptor>& params);
  GroupInfo& group_record(const std::string& name);

  // Expressions and assignments.
  void compile_expression(const Expr& expression);
  void compile_binary(const BinaryExpr& binary);
  void mark_operator(const BinaryExpr& binary);
  void compile_logical(const LogicalExpr& logical);
  void compile_unary(const UnaryExpr& unary);
  void compile_literal(const LiteralExpr& literal);
  void compile_variable(const VariableExpr& variable);
  void compile_assignment(const AssignStmt& assignment);
  void compile_property_assignment(const Token& target, std::string_view name,
                                   NativeProperty& property);
  void compile_arguments(const Call& call);
  // The name an identifier token carries, without its "$"; null for a token
  // without one.
  static const std::string_view* ident_name(const Token& token);
  // The same for a variable of the tree, whose token keeps no literal.
  static std::optional<std::string_view> variable_name(const BareToken& token);
  Scope& scope() { return in_group_ ? group_scope_ : main_scope_; }
  std::optional<std::uint32_t> slot_of(std::string_view name);
  std::uint32_t declare(std::string_view name);

  // Call checks.
  Result<CallTarget> check_call(const Call& call);
  Result<CallTarget> check_parallel_call(const Call& call);
  void describe_arguments(const Call& call);
  Status check_group_call(const GroupInfo& group, std::string_view name);
  const BareToken& call_error_token(const Call& call) const;
  const GroupInfo* find_group(std::string_view name) const;
  GroupInfo* find_group(std::string_view name);
  NativeCallableGenerator* find_callable(std::string_view name) const;
  NativeProperty* find_property(std::string_view name) const;
  std::string wrapper_for(std::string_view callable, std::uint32_t arity);
  void make_wrapper(const std::string& wrapper, std::string_view callable, std::uint32_t arity);

  // Output. Every instruction is recorded with the source position of the
  // token that produced it, the one last marked.
  void mark(const Token& token) { position_ = token.start; }
  void mark(const BareToken& token) { position_ = token.start; }
  void mark(std::uint32_t start) { position_ = start; }
  void emit(Instruction instruction) {
    code_.push_back(std::move(instruction));
    code_positions_.push_back(position_);
  }
  // The common kinds are made in place, the operands set on an empty
  // instruction as their constructors would, rather than moved in.
  [[gnu::always_inline]] Instruction& emit_in_place(Op op, OperandShape shape) {
    if (shape_of(op) != shape) fatal_fault("instruction emitted with the wrong operands");
    Instruction& instruction = code_.emplace_back();
    instruction.op = op;
    code_positions_.push_back(position_);
    return instruction;
  }
  void emit(Op op) { emit_in_place(op, OperandShape::None); }
  void emit_slot(Op op, std::uint32_t slot) { emit_in_place(op, OperandShape::Slot).slot = slot; }
  void emit_offset(Op op, std::int32_t offset) {
    emit_in_place(op, OperandShape::Offset).offset = offset;
  }
  std::size_t here() const { return code_.size(); }
  // The offset of a jump at `from` that lands on `to`.
  static std::int32_t distance(std::size_t from, std::size_t to);
  // A jump whose offset is filled in once its destination is known.
  std::size_t emit_jump(Op op);
  void patch_to_here(std::size_t jump);
  // Each failure keeps the span of the token it is about.
  void fail(Error error, const BareToken& at) {
    errors_.push_back(std::move(error));
    spans_.push_back(Span{at.start, at.length});
  }
  void fail(Error error, const Token& at) { fail(std::move(error), bare(at)); }
  void fail_compile(std::string message, const BareToken& at);
  void fail_compile(std::string message, const Token& at) {
    fail_compile(std::move(message), bare(at));
  }

  // The registry, kept across compilations.
  CallableRegistry callables_;
  PropertyRegistry properties_;

  // The state of one compilation. Groups are kept in declaration order, which
  // is the order their bodies take in the program.
  std::vector<GroupInfo> groups_;
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> group_index_;
  std::unordered_set<std::string_view> used_properties_;
  // Groups are declared at the top level only, so there are two scopes: the
  // main code's and that of the group being compiled.
  Scope main_scope_;
  Scope group_scope_;
  bool in_group_ = false;
  Program code_;
  std::vector<std::uint32_t> code_positions_;
  std::vector<EntryBlock> code_blocks_;
  std::uint32_t position_ = 0;
  // Every group body's blocks, one after the other, and the positions of the
  // calls of every block.
  std::vector<EntryBlock> group_blocks_;
  std::vector<std::uint32_t> entry_positions_;
  // The bodies of the source's groups in the order compiled, after a place
  // for the opening jump, and their positions: while no group is declared
  // again and no wrapper is made, this is the program's start as it stands.
  Program bodies_;
  std::vector<std::uint32_t> body_positions_;
  // Addresses in `code_` of the `break` jumps not yet bound; each loop binds
  // those emitted since it began.
  std::vector<std::size_t> pending_breaks_;
  // Scratch: the argument descriptors of the call being checked, overwritten
  // call by call.
  ArgDescriptors descriptors_;
  // The position of the argument that failed the last group check.
  std::optional<std::size_t> mismatched_arg_;
  Errors errors_;
  std::vector<Span> spans_;
  bool compiling_ = false;
};

}  // namespace vorn

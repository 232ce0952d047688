// The compiler's registry and its compile entry: parsing, generation in
// source order, and the layout of the finished program.
#include "vorn/compiler.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <utility>

#include "vorn/fault.hpp"

namespace vorn {

Status Compiler::register_callable(std::string name,
                                   std::unique_ptr<NativeCallableGenerator> generator) {
  if (compiling_) return Error{CompilerRunning{}};
  if (callables_.contains(name)) return Error{CallableAlreadyRegistered{std::move(name)}};
  callables_.emplace(std::move(name), std::move(generator));
  return std::nullopt;
}

Status Compiler::register_property(std::string name, std::unique_ptr<NativeProperty> property) {
  if (compiling_) return Error{CompilerRunning{}};
  if (properties_.contains(name)) return Error{PropertyAlreadyRegistered{std::move(name)}};
  properties_.emplace(std::move(name), std::move(property));
  return std::nullopt;
}

Registry Compiler::take_registry() {
  if (compiling_) fatal_fault("compiler registry taken during a compilation");
  return Registry{std::exchange(callables_, {}), std::exchange(properties_, {})};
}

namespace {

std::vector<SourcePlace> places_of(std::string_view source, const std::vector<Span>& spans) {
  std::vector<SourcePlace> places;
  if (spans.empty()) return places;
  const PlaceFinder finder(source);
  places.reserve(spans.size());
  for (Span span : spans)
    places.push_back(finder.place_of(span));
  return places;
}

}  // namespace

CompileResult Compiler::compile(std::string_view source) {
  return compile(source, standard_output());
}

CompileResult Compiler::compile(std::string_view source, DiagnosticSink& sink) {
  // A hook that compiles again on this compiler would wipe the state that
  // the running compilation stands on.
  if (compiling_) return CompileResult{{}, {Error{CompilerRunning{}}}, {SourcePlace{}}};
  // Source offsets and line numbers are 32 bits wide.
  if (source.size() > std::numeric_limits<std::uint32_t>::max()) {
    return CompileResult{
        {},
        {Error{CompileError{0, "Source text of 4 GiB or more cannot be compiled"}}},
        {SourcePlace{}}};
  }

  ParseResult parsed = parse_source(source, sink);
  if (!parsed.ok()) {
    std::vector<SourcePlace> places = places_of(source, parsed.spans);
    return CompileResult{{}, std::move(parsed.errors), std::move(places)};
  }

  reset_state();
  // Room for a program of one instruction per four bytes of source, which
  // few exceed, so that the bodies need not move while they grow.
  constexpr std::size_t reserved_limit = std::size_t{1} << 20;
  bodies_.reserve(std::min(source.size() / 4, reserved_limit));
  body_positions_.reserve(bodies_.capacity());
  bodies_.push_back(Instruction::jump(0));
  body_positions_.push_back(SourceMap::generated);
  compiling_ = true;
  // A fault raised inside a host hook unwinds through here: the compiler must
  // not stay marked as compiling, nor keep views into the source.
  struct Unmark {
    Compiler& compiler;
    ~Unmark() {
      if (!compiler.compiling_) return;
      compiler.compiling_ = false;
      compiler.reset_state();
    }
  } unmark{*this};
  generate(parsed.statements);
  SourceMap map;
  Program program = assemble(source, map);
  compiling_ = false;

  CompileResult result;
  if (errors_.empty()) {
    result.program = std::move(program);
    result.map = std::move(map);
  } else {
    result.errors = std::move(errors_);
    result.places = places_of(source, spans_);
  }
  // The scopes hold views into the source, which is not ours to keep.
  reset_state();
  return result;
}

std::int32_t Compiler::distance(std::size_t from, std::size_t to) {
  const auto offset = static_cast<std::int64_t>(to) - static_cast<std::int64_t>(from);
  if (offset < INT32_MIN || offset > INT32_MAX) fatal_fault("jump distance out of range");
  return static_cast<std::int32_t>(offset);
}

void Compiler::reset_state() {
  groups_.clear();
  group_index_.clear();
  used_properties_.clear();
  main_scope_.clear();
  group_scope_.clear();
  in_group_ = false;
  code_.clear();
  code_positions_.clear();
  code_blocks_.clear();
  bodies_.clear();
  body_positions_.clear();
  group_blocks_.clear();
  entry_positions_.clear();
  position_ = 0;
  pending_breaks_.clear();
  errors_.clear();
  spans_.clear();
}

// Declarations of properties come first, so that code anywhere in the source
// may read a property declared further down.
void Compiler::generate(const Stmts& statements) {
  for (const Stmt& statement : statements)
    if (std::holds_alternative<UseStmt>(statement.node)) compile_statement(statement);
  for (const Stmt& statement : statements) {
    if (std::holds_alternative<UseStmt>(statement.node)) continue;
    compile_statement(statement);
    if (!pending_breaks_.empty()) fatal_fault("'break' outside of a loop");
  }
}

// A jump over every group body, the bodies, then the main code, which ends by
// running off the last instruction. The map follows the same layout.
Program Compiler::assemble(std::string_view source, SourceMap& map) {
  Program program;
  std::vector<std::uint32_t> positions;
  if (bodies_in_place()) {
    program = std::move(bodies_);
    positions = std::move(body_positions_);
  } else {
    std::size_t bodies = 0;
    for (const GroupInfo& group : groups_)
      bodies += group.size;
    program.reserve(1 + bodies + code_.size());
    positions.reserve(program.capacity());
    program.push_back(Instruction::jump(0));
    positions.push_back(SourceMap::generated);
    for (GroupInfo& group : groups_) {
      if (!group.code.empty()) {
        program.insert(program.end(), std::make_move_iterator(group.code.begin()),
                       std::make_move_iterator(group.code.end()));
        positions.insert(positions.end(), group.size, SourceMap::generated);
        continue;
      }
      const auto from = static_cast<std::ptrdiff_t>(group.first);
      const auto to = from + static_cast<std::ptrdiff_t>(group.size);
      program.insert(program.end(), std::make_move_iterator(bodies_.begin() + from),
                     std::make_move_iterator(bodies_.begin() + to));
      positions.insert(positions.end(), body_positions_.begin() + from,
                       body_positions_.begin() + to);
    }
  }
  const auto main = static_cast<std::uint32_t>(program.size());
  program[0] = Instruction::jump(distance(0, main));

  std::vector<GroupSpan> spans;
  std::vector<EntryBlock> blocks;
  spans.reserve(groups_.size());
  std::uint32_t first = 1;
  for (GroupInfo& group : groups_) {
    for (std::uint32_t i = 0; i < group.block_count; ++i) {
      EntryBlock block = group_blocks_[group.first_block + i];
      block.address += first;
      blocks.push_back(block);
    }
    spans.push_back(GroupSpan{first, first + group.size, std::move(group.name)});
    first += group.size;
  }
  program.insert(program.end(), std::make_move_iterator(code_.begin()),
                 std::make_move_iterator(code_.end()));
  positions.insert(positions.end(), code_positions_.begin(), code_positions_.end());
  for (EntryBlock block : code_blocks_) {
    block.address += main;
    blocks.push_back(block);
  }
  map = SourceMap(std::move(positions), source, std::move(spans), std::move(blocks),
                  std::move(entry_positions_));
  return program;
}

// The bodies already lie in the order of `groups_`, one after the other from
// the opening jump on, with nothing between or after them.
bool Compiler::bodies_in_place() const {
  std::uint32_t next = 1;
  for (const GroupInfo& group : groups_) {
    if (!group.code.empty() || group.first != next) return false;
    next += group.size;
  }
  return next == bodies_.size();
}

}  // namespace vorn

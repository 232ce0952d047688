// The engine's walk over the task tree and its dispatch loop over the instructions.
#include "vorn/engine.hpp"

#include <algorithm>
#include <memory>
#include <span>
#include <utility>

#include "vorn/fault.hpp"
#include "vorn/stack_operators.hpp"

namespace vorn {

Error stack_underflow(std::uint32_t address) {
  return Error{StackUnderflow{address}};
}

Labels index_labels(const Program& program) {
  Labels labels;
  for (std::size_t address = 0; address < program.size(); ++address) {
    const Instruction& instruction = program[address];
    if (instruction.op == Op::Label)
      labels.insert_or_assign(instruction.name(), static_cast<std::uint32_t>(address));
  }
  return labels;
}

// ---------------------------------------------------------------------------
// Value stack

// Storage comes from the plain allocation function, which needs no size to
// take it back.
void ValueStorageRelease::operator()(Value* values) const {
  ::operator delete(static_cast<void*>(values));
}

void ValueStack::grow_and_push(Value value) {
  // Small at first: many tasks only ever hold a value or two.
  const std::size_t capacity = std::max<std::size_t>(2, 2 * this->capacity());
  if (capacity > UINT32_MAX) [[unlikely]]
    fatal_fault("a task's value stack outgrew its 32-bit size");
  std::unique_ptr<Value, ValueStorageRelease> grown(
      static_cast<Value*>(::operator new(capacity * sizeof(Value))));
  std::uninitialized_move(begin(), end(), grown.get());
  std::destroy(begin(), end());
  data_ = std::move(grown);
  capacity_ = static_cast<std::uint32_t>(capacity);
  std::construct_at(end(), std::move(value));
  ++size_;
}

// ---------------------------------------------------------------------------
// Task arena

namespace {

// A reused slot keeps its buffers' capacity, so a steady stream of short
// tasks stops allocating once the arena has warmed up.
void start_task(Task& task, TaskRef self, std::optional<TaskRef> parent, std::uint32_t pc) {
  task.self = self;
  task.parent = parent;
  task.active_call.reset();
  task.frames.clear();
  task.stack.clear();
  task.children.clear();
  task.pc = pc;
  task.entry = 0;
  task.alive = true;
  task.single_call = false;
  task.wait_mode = WaitMode::None;
}

}  // namespace

TaskRef TaskArena::make(std::optional<TaskRef> parent, std::uint32_t pc) {
  std::uint32_t index;
  if (free_.empty()) {
    index = slot_count_++;
    if (index % chunk_size == 0) chunks_.push_back(std::make_unique<Slot[]>(chunk_size));
  } else {
    index = free_.back();
    free_.pop_back();
  }
  Slot& slot = this->slot(index);
  slot.in_use = true;
  const TaskRef ref{index, slot.generation};
  start_task(slot.task, ref, parent, pc);
  return ref;
}

[[gnu::noinline]] void TaskArena::fault_dangling() {
  fatal_fault("reference to a discarded task");
}

void TaskArena::discard(TaskRef ref) {
  // Iterative, because nested groups can make the tree arbitrarily deep.
  doomed_.clear();
  doomed_.push_back(ref);
  while (!doomed_.empty()) {
    TaskRef next = doomed_.back();
    doomed_.pop_back();
    Task& task = at(next);
    doomed_.insert(doomed_.end(), task.children.begin(), task.children.end());
    task.children.clear();
    task.stack.clear();
    task.frames.clear();
    Slot& slot = this->slot(next.index);
    slot.in_use = false;
    ++slot.generation;
    free_.push_back(next.index);
  }
}

// ---------------------------------------------------------------------------
// Engine

Engine::Engine(Program program, CallableRegistry callables, PropertyRegistry properties)
    : program_(std::move(program)),
      fused_(fuse_program(program_)),
      resolved_(program_.size()),
      labels_(index_labels(program_)),
      callables_(std::move(callables)),
      properties_(std::move(properties)),
      root_(tasks_.make(std::nullopt, 0)) {}

// Failures leave the dispatch loop through these, so that building an error
// takes no room in the loop itself.
[[gnu::noinline]] StepResult Engine::fail(Error error) {
  failure_.emplace(std::move(error));
  return StepResult::Failed;
}

[[gnu::noinline]] StepResult Engine::fail(Status& status) {
  failure_.emplace(std::move(*status));
  return StepResult::Failed;
}

[[gnu::noinline]] StepResult Engine::fail_underflow(std::uint32_t address) {
  return fail(StackUnderflow{address});
}

bool Engine::concatenation_over_cap(const ValueStack& stack) const {
  if (stack.size() < 2) return false;
  const Value& left = stack[stack.size() - 2];
  const Value& right = stack.back();
  return left.is_string() && right.is_string() &&
         left.as_string().size() + right.as_string().size() > string_cap;
}

[[gnu::noinline]] StepResult Engine::fail_cap() {
  return fail(RuntimeError{std::string(string_cap_message)});
}

Error Engine::take_failure() {
  if (!failure_) [[unlikely]]
    fatal_fault("no failure to take");
  Error error = std::move(*failure_);
  failure_.reset();
  return error;
}

StepResult Engine::step(Task& task) {
  Cursor at{program_.data(), program_.size(), task.pc, task.base(), countdown_};
  const StepResult result = dispatch(task, at);
  task.pc = at.pc;
  countdown_ = at.countdown;
  return result;
}

// Everything the loop calls is inlined into it except the helpers marked
// noinline.
[[gnu::flatten]] StepResult Engine::run_task(Task& task) {
  Cursor at{program_.data(), program_.size(), task.pc, task.base(), countdown_};
  const Fused* fused = fused_.entries.data();
  for (;;) {
    // A fused entry counts the instructions it stands for. Within its length
    // of a checkpoint the checkpoint comes early, before it; only where the
    // step limit falls inside it do its plain instructions run one at a time,
    // so that the run stops between two of them.
    if (at.pc < at.size) [[likely]] {
      const Fused& entry = fused[at.pc];
      if (at.countdown < entry.length) [[unlikely]] {
        switch (checkpoint_early(at.countdown, entry.length)) {
          case EarlyCheckpoint::Taken:
            at.countdown = countdown_;
            break;
          case EarlyCheckpoint::Stopped:
            task.pc = at.pc;
            countdown_ = 0;
            return StepResult::Failed;
          case EarlyCheckpoint::NotHere:
            break;
        }
      }
      if (at.countdown >= entry.length && run_fused(task.stack, at, entry)) {
        at.countdown -= entry.length;
        continue;
      }
    }
    const StepResult result = dispatch(task, at);
    if (result != StepResult::Continue) {
      task.pc = at.pc;
      countdown_ = at.countdown;
      return result;
    }
  }
}

// One instruction. The loop of `run_task` takes it in whole, with the cursor
// in registers: running a task costs one switch per instruction, and only
// failures, the host and the task tree are reached by calls, which is why
// those helpers are kept out of line.
inline StepResult Engine::dispatch(Task& task, Cursor& at) {
  if (at.pc >= at.size) return StepResult::TaskEnded;
  // A stop at a checkpoint leaves the pc at this instruction, not yet run.
  if (at.countdown == 0) [[unlikely]] {
    if (!checkpoint()) return StepResult::Failed;
    at.countdown = countdown_;
  }
  --at.countdown;
  const std::uint32_t address = at.pc;
  const Instruction& instruction = at.code[address];
  at.pc = address + 1;
  ValueStack& stack = task.stack;

  switch (instruction.op) {
    case Op::Load: {
      // 64 bits, so that a huge slot cannot wrap back into the stack.
      const std::uint64_t slot = std::uint64_t{at.base} + instruction.slot;
      if (slot >= stack.size()) [[unlikely]]
        return fail(StackIndexOutOfRange{address});
      stack.push_back(stack[slot]);
      return StepResult::Continue;
    }
    case Op::Store: {
      // A store into the top slot is how a variable comes into existence:
      // the value is already where it belongs.
      const std::uint64_t slot = std::uint64_t{at.base} + instruction.slot;
      if (stack.size() <= slot + 1) return StepResult::Continue;
      stack[slot] = std::move(stack.back());
      stack.pop_back();
      return StepResult::Continue;
    }
    case Op::Get:
      return get_property(task, address, instruction.name());
    case Op::Set:
      return set_property(task, address, instruction.name());
    case Op::Push:
      stack.push_back(instruction.value());
      return StepResult::Continue;
    case Op::Pop:
      if (!stack.empty()) stack.pop_back();
      return StepResult::Continue;
    case Op::Dup:
      if (stack.empty()) [[unlikely]]
        return fail_underflow(address);
      stack.push_back(stack.back());
      return StepResult::Continue;
    case Op::Add:
      if constexpr (string_cap > 0) {
        if (concatenation_over_cap(stack)) return fail_cap();
      }
      return binary<op_add>(stack, address);
    case Op::Sub:
      return binary<op_sub>(stack, address);
    case Op::Mul:
      return binary<op_mul>(stack, address);
    case Op::Div:
      return binary<op_div>(stack, address);
    case Op::Mod:
      return binary<op_mod>(stack, address);
    case Op::Exp:
      return binary<op_exp>(stack, address);
    case Op::Neg:
      return unary<op_neg>(stack, address);
    case Op::Abs:
      return unary<op_abs>(stack, address);
    case Op::And:
      return binary<op_and>(stack, address);
    case Op::Or:
      return binary<op_or>(stack, address);
    case Op::Not:
      return unary<op_not>(stack, address);
    case Op::Xor:
      return binary<op_xor>(stack, address);
    case Op::Eq:
      return binary<op_eq>(stack, address);
    case Op::Ne:
      return binary<op_ne>(stack, address);
    case Op::Lt:
      return binary<op_lt>(stack, address);
    case Op::Le:
      return binary<op_le>(stack, address);
    case Op::Gt:
      return binary<op_gt>(stack, address);
    case Op::Ge:
      return binary<op_ge>(stack, address);
    case Op::Jump:
      // Wraps modulo 2^32; a target outside the program ends the task at
      // its next step.
      at.pc = address + static_cast<std::uint32_t>(instruction.offset);
      return StepResult::Continue;
    case Op::JumpUnless:
    case Op::JumpIf: {
      if (stack.empty()) [[unlikely]]
        return fail_underflow(address);
      const bool condition = truthy(stack.back());
      stack.pop_back();
      if (condition == (instruction.op == Op::JumpIf))
        at.pc = address + static_cast<std::uint32_t>(instruction.offset);
      return StepResult::Continue;
    }
    case Op::Label:
      return StepResult::Continue;
    case Op::Call: {
      // The cursor's pc stays in a register; the call works on the task's.
      task.pc = at.pc;
      const StepResult result = call(task, address, instruction);
      at.pc = task.pc;
      at.base = task.base();
      return result;
    }
    case Op::CallParallel:
      task.wait_mode = WaitMode::Parallel;
      return spawn(task, address, instruction.entries());
    case Op::CallRace:
      task.wait_mode = WaitMode::Race;
      return spawn(task, address, instruction.entries());
    case Op::Yield:
      return StepResult::Suspend;
    case Op::Return:
      if (task.frames.empty()) return StepResult::TaskEnded;
      at.pc = task.frames.back().return_index;
      task.frames.pop_back();
      at.base = task.base();
      return StepResult::Continue;
  }
  fatal_fault("instruction of unknown kind");
}

// Moves the cursor on to where an out-of-line shortcut says, if it ran.
inline bool Engine::go_on(Cursor& at, Next next) {
  if (next == run_plainly) return false;
  at.pc = static_cast<std::uint32_t>(next);
  return true;
}

// A fused entry at once, when it gives what its plain instructions would;
// false leaves everything as it was, for the plain instructions.
// One switch over the entry's code: each four-instruction operator two cases
// of its own, compiled for that operator and where its right operand is.
inline bool Engine::run_fused(ValueStack& stack, Cursor& at, const Fused& fused) {
#define VORN_FUSED_CASES(kind, mnemonic, shape, family)                   \
  case static_cast<std::uint8_t>(Op::kind):                               \
    return run_four_as<Op::kind, FusedOperand::Number>(stack, at, fused); \
  case slot_operand_codes + static_cast<std::uint8_t>(Op::kind):          \
    return run_four_as<Op::kind, FusedOperand::Slot>(stack, at, fused);
  switch (fused.code) {
    VORN_INSTRUCTIONS(VORN_FUSED_CASES)
    case expression_code:
      return go_on(at, run_expression(stack, at.base, fused));
    case constant_branch_code:
      at.pc = fused.next;
      return true;
    case append_text_code: {
      const std::uint64_t left = std::uint64_t{at.base} + fused.left;
      return left < stack.size() && go_on(at, append_to_slot(stack, at, fused, left));
    }
    default:
      return false;
  }
#undef VORN_FUSED_CASES
}

// A loop test or a counter, when both operands are numbers already on the
// stack; the operator picks the entry's kind, comparisons branching and
// arithmetic storing. A store into the loaded slot always writes it: the
// loaded copy lies above. A string in the left slot may be appended to.
template <Op op, FusedOperand right_from>
inline bool Engine::run_four_as(ValueStack& stack, Cursor& at, const Fused& fused) {
  constexpr bool compares = family_of(op) == OpFamily::Comparison;
  if constexpr (!compares && family_of(op) != OpFamily::Arithmetic) {
    fatal_fault("fused entry of unknown kind");
  } else {
    const std::uint64_t left = std::uint64_t{at.base} + fused.left;
    if (left >= stack.size()) return false;
    if (!stack[left].is_number()) {
      if constexpr (op == Op::Add && right_from == FusedOperand::Slot)
        return go_on(at, append_to_slot(stack, at, fused, left));
      return false;
    }
    double right = fused.constant;
    if constexpr (right_from == FusedOperand::Slot) {
      const std::uint64_t slot = std::uint64_t{at.base} + fused.right;
      if (slot >= stack.size() || !stack[slot].is_number()) return false;
      right = stack[slot].as_number();
    }
    const double value = stack[left].as_number();
    if constexpr (compares) {
      const bool condition = compute_step(op, value, right) != 0.0;
      at.pc = condition == fused.branch_if ? fused.target : fused.next;
    } else {
      stack[left].set_number(compute_step(op, value, right));
      at.pc = fused.next;
    }
    return true;
  }
}

// The whole expression on plain numbers, when every slot it reads holds one:
// no operator can then fail, so the result, and where the task goes on, are
// those of the plain instructions.
[[gnu::noinline]] Engine::Next Engine::run_expression(ValueStack& stack, std::uint32_t base,
                                                      const Fused& fused) {
  const FusedExpression& expression = fused_.expressions[fused.expression];
  const std::size_t depth = stack.size();
  double* registers = fused_.registers.data() + expression.registers;
  for (const auto& [reg, slot] : expression.slots) {
    const std::uint64_t index = std::uint64_t{base} + slot;
    if (index >= depth || !stack[index].is_number()) return run_plainly;
    registers[reg] = stack[index].as_number();
  }
  double value = 0.0;
  for (const ExpressionStep& step : expression.steps) {
    value = compute_step(step.op, registers[step.left], registers[step.right]);
    registers[step.result] = value;
  }
  switch (expression.end) {
    case ExpressionEnd::Branch:
      // A comparison's 1 or 0 is as truthy as the truth value it stands for.
      return number_truthy(value) == fused.branch_if ? fused.target : fused.next;
    case ExpressionEnd::Store: {
      // The value lands in the slot when it lies below the result, and
      // otherwise stays on top, as the plain store leaves it.
      const std::uint64_t slot = std::uint64_t{base} + expression.store;
      if (slot < depth) {
        if (expression.compares)
          stack[slot].set_bool(value != 0.0);
        else
          stack[slot].set_number(value);
        return fused.next;
      }
      break;
    }
    case ExpressionEnd::Push:
      break;
  }
  stack.push_back(expression.compares ? Value::boolean(value != 0.0) : Value::number(value));
  return fused.next;
}

// `load S; <string>; add; store S` leaves in slot S its string followed by
// the right one. Run plainly, the load's copy shares the slot's bytes, so
// the add copies them all before appending; here the slot's own string
// grows in place instead, amortised constant time per append. A slot whose
// bytes other values share still takes a copy of its own first, as the add
// would. The right operand is read before the slot changes, and a slot
// appended to itself is left to the plain instructions.
[[gnu::noinline]] Engine::Next Engine::append_to_slot(ValueStack& stack, Cursor at,
                                                      const Fused& fused, std::uint64_t left) {
  Value& target = stack[left];
  if (fused.kind != FusedKind::UpdateSlot || fused.op != Op::Add || !target.is_string())
    return run_plainly;
  const Value* right = nullptr;
  if (fused.right_from == FusedOperand::Slot) {
    const std::uint64_t slot = std::uint64_t{at.base} + fused.right;
    if (slot >= stack.size() || slot == left) return run_plainly;
    right = &stack[slot];
  } else if (fused.right_from == FusedOperand::Text) {
    right = &at.code[at.pc + 1].value();
  }
  if (right == nullptr || !right->is_string()) return run_plainly;
  const std::string& tail = right->as_string();
  // Past the cap of a build that has one, the plain `add` reports it.
  if constexpr (string_cap > 0) {
    if (std::as_const(target).as_string().size() + tail.size() > string_cap) return run_plainly;
  }
  target.as_string().append(tail);
  return fused.next;
}

template <BinaryOperator Operator>
inline StepResult Engine::binary(ValueStack& stack, std::uint32_t address) {
  Status status = apply_binary<Operator>(stack, address);
  if (status) [[unlikely]]
    return fail(status);
  return StepResult::Continue;
}

template <UnaryOperator Operator>
inline StepResult Engine::unary(ValueStack& stack, std::uint32_t address) {
  Status status = apply_unary<Operator>(stack, address);
  if (status) [[unlikely]]
    return fail(status);
  return StepResult::Continue;
}

void Engine::forget_resolved() {
  std::fill(resolved_.begin(), resolved_.end(), Resolved{});
}

// Only the first execution at an address, or the first after the registry
// was reached for, hashes the name.
inline NativeCallableGenerator* Engine::resolve_callable(std::uint32_t address,
                                                         const std::string& name) {
  NativeCallableGenerator* found = resolved_[address].generator;
  return found != nullptr ? found : find_callable(address, name);
}

inline NativeProperty* Engine::resolve_property(std::uint32_t address, const std::string& name) {
  NativeProperty* found = resolved_[address].property;
  return found != nullptr ? found : find_property(address, name);
}

[[gnu::noinline]] NativeCallableGenerator* Engine::find_callable(std::uint32_t address,
                                                                 const std::string& name) {
  auto native = callables_.find(name);
  if (native == callables_.end()) return nullptr;
  return resolved_[address].generator = native->second.get();
}

[[gnu::noinline]] NativeProperty* Engine::find_property(std::uint32_t address,
                                                        const std::string& name) {
  auto property = properties_.find(name);
  if (property == properties_.end()) return nullptr;
  return resolved_[address].property = property->second.get();
}

// A native callable's name wins over a group's: registration keeps the two
// apart, but a compiler's registry is taken as it comes.
[[gnu::noinline]] StepResult Engine::call(Task& task, std::uint32_t address,
                                          const Instruction& instruction) {
  const std::string& name = instruction.name();
  std::optional<std::uint32_t>& group = resolved_[address].label;
  if (group) return group_call(task, address, *group, instruction.arity);
  if (NativeCallableGenerator* native = resolve_callable(address, name)) {
    if (task.active_call) return poll_call(task, address);
    return start_call(task, address, *native, instruction.arity);
  }
  if (auto label = labels_.find(name); label != labels_.end()) {
    group = label->second;
    return group_call(task, address, label->second, instruction.arity);
  }
  return fail(CallableNotRegistered{address, name});
}

[[gnu::noinline]] StepResult Engine::get_property(Task& task, std::uint32_t address,
                                                  const std::string& name) {
  NativeProperty* property = resolve_property(address, name);
  if (property == nullptr) return fail(PropertyNotRegistered{address, name});
  Result<Value> value = property->get();
  if (!value) return fail(std::move(value.error()));
  task.stack.push_back(std::move(*value));
  return StepResult::Continue;
}

[[gnu::noinline]] StepResult Engine::set_property(Task& task, std::uint32_t address,
                                                  const std::string& name) {
  if (task.stack.empty()) return fail(StackUnderflow{address});
  Value value = std::move(task.stack.back());
  task.stack.pop_back();
  NativeProperty* property = resolve_property(address, name);
  if (property == nullptr) return fail(PropertyNotRegistered{address, name});
  if (Status status = property->set(std::move(value))) return fail(std::move(*status));
  return StepResult::Continue;
}

StepResult Engine::start_call(Task& task, std::uint32_t address, NativeCallableGenerator& generator,
                              std::uint32_t arity) {
  ValueStack& stack = task.stack;
  if (stack.size() < arity) {
    stack.clear();
    return fail(StackUnderflow{address});
  }
  // The arguments already lie in source order on top of the stack.
  Result<std::unique_ptr<NativeCallable>> made = generator.generate(stack.top(arity));
  stack.truncate(stack.size() - arity);
  if (!made) return fail(std::move(made.error()));
  if (*made == nullptr) [[unlikely]]
    fatal_fault("a generator returned no callable");

  // Ids wrap; one still held by a long call is skipped rather than reused.
  CallId id = next_call_id_;
  while (!active_calls_.empty() && active_calls_.contains(id))
    ++id;
  next_call_id_ = id + 1;

  // The first poll happens before the call is entered among those in
  // progress: a call done at once, the common case, then costs no entry.
  std::unique_ptr<NativeCallable> callable = std::move(*made);
  Result<bool> done = callable->call();
  if (done && *done) return StepResult::CallDone;
  active_calls_.emplace(id, std::move(callable));
  task.active_call = id;
  task.pc = address;
  if (!done) return fail(std::move(done.error()));
  return StepResult::Suspend;
}

// The task stays at its `call` while the call is in progress, whatever the
// poll answered, so that the next run polls this same call again.
StepResult Engine::poll_call(Task& task, std::uint32_t address) {
  auto call = active_calls_.find(*task.active_call);
  if (call == active_calls_.end()) [[unlikely]]
    fatal_fault("task refers to a native call that is not in progress");
  Result<bool> done = call->second->call();
  if (!done) {
    task.pc = address;
    return fail(std::move(done.error()));
  }
  if (!*done) {
    task.pc = address;
    return StepResult::Suspend;
  }
  active_calls_.erase(call);
  task.active_call.reset();
  return StepResult::CallDone;
}

// A call that asks for more values than the stack holds is refused before a
// frame exists, so no frame ever starts below the bottom of the stack.
StepResult Engine::group_call(Task& task, std::uint32_t address, std::uint32_t label,
                              std::uint32_t arity) {
  if (task.stack.size() < arity) return fail(StackUnderflow{address});
  const auto base = static_cast<std::uint32_t>(task.stack.size() - arity);
  task.frames.push_back(CallFrame{address + 1, base});
  task.pc = label;
  return StepResult::Continue;
}

[[gnu::noinline]] StepResult Engine::spawn(Task& task, std::uint32_t address,
                                           const std::vector<CallEntry>& entries) {
  if (entries.empty()) return StepResult::Continue;
  for (std::uint32_t index = 0; index < entries.size(); ++index) {
    const CallEntry& entry = entries[index];
    auto label = labels_.find(entry.name);
    if (label == labels_.end()) return fail(ParallelCallNotBuiltin{address});
    if (task.stack.size() < entry.arity) {
      task.stack.clear();
      return fail(StackUnderflow{address});
    }
    const TaskRef ref = tasks_.make(task.self, label->second);
    Task& child = tasks_.at(ref);  // arena slots never move: `task` stays valid
    for (std::uint32_t i = 0; i < entry.arity; ++i) {
      child.stack.push_back(std::move(task.stack.back()));
      task.stack.pop_back();
    }
    child.single_call = entry.name.starts_with('#');
    child.entry = index;
    task.children.push_back(ref);
  }
  return StepResult::Spawned;
}

// ---------------------------------------------------------------------------
// The walk

inline std::size_t Engine::begin_walk() {
  stopped_at_checkpoint_ = false;
  if (resume_at_) return *std::exchange(resume_at_, std::nullopt);
  queue_.clear();
  queue_.push_back(root_);
  return 0;
}

// A walk stopped at a checkpoint keeps its queue, and the next one goes on
// from the task it stopped in; any other failure ends the walk for good.
Result<bool> Engine::walk() {
  std::size_t head = begin_walk();
  // The queue grows while it is served; entries for tasks discarded on the
  // way no longer find their task and are skipped.
  for (; head < queue_.size(); ++head) {
    Task* task = tasks_.find(queue_[head]);
    if (task == nullptr || !task->alive) continue;
    if (Status status = visit(*task)) return walk_failed(head, std::move(*status));
  }
  return root().alive;
}

[[gnu::noinline]] Error Engine::walk_failed(std::size_t head, Error error) {
  if (std::exchange(stopped_at_checkpoint_, false)) resume_at_ = head;
  return error;
}

[[gnu::noinline]] void Engine::note_failure(const Task& task, std::uint32_t address) {
  failure_place_ = FailurePlace{task.self, address};
}

// A task with nothing to wait for, the common case, runs at once; most
// visits then end in a yield, a call still in progress or a call finished
// outside a group's wrapper, which leave nothing to finish.
Status Engine::visit(Task& task) {
  if (!task.children.empty()) [[unlikely]] {
    if (task.wait_mode == WaitMode::Race && has_ended_child(task)) {
      if (Status status = end_group_calls(task)) return status;
      discard_children(task);
    } else {
      discard_ended_children(task);
      if (!task.children.empty()) {
        enqueue_children(task);
        return std::nullopt;
      }
    }
  }
  task.wait_mode = WaitMode::None;
  const StepResult result = resume(task);
  if (result == StepResult::Suspend || (result == StepResult::CallDone && !task.single_call))
    return std::nullopt;
  return finish_step(task, result);
}

// A task inside a native call does nothing but poll it, so it skips the
// dispatch loop: the poll counts its step and meets its checkpoint as the
// `call` instruction would. Only while the native found at the call is still
// known: a registry reached for since is looked up again by the instruction.
inline StepResult Engine::resume(Task& task) {
  if (task.active_call && task.pc < resolved_.size() && resolved_[task.pc].generator != nullptr) {
    if (countdown_ == 0 && !checkpoint()) return StepResult::Failed;
    --countdown_;
    const std::uint32_t address = task.pc;
    task.pc = address + 1;  // where a finished call goes on; the poll keeps it otherwise
    return poll_call(task, address);
  }
  return run_task(task);
}

Status Engine::finish_step(Task& task, StepResult result) {
  switch (result) {
    case StepResult::Continue:
    case StepResult::Suspend:
      return std::nullopt;
    case StepResult::Failed: {
      Error error = take_failure();
      // The failing instruction is the one before the pc, except for a
      // native call in progress, which keeps the pc at its `call`, and for a
      // stop at a checkpoint, before the instruction at the pc.
      const std::optional<std::uint32_t> named = address_of(error);
      const std::uint32_t before = task.pc > 0 ? task.pc - 1 : 0;
      note_failure(task, named                                        ? *named
                         : task.active_call || stopped_at_checkpoint_ ? task.pc
                                                                      : before);
      return error;
    }
    case StepResult::Spawned:
      enqueue_children(task);
      return std::nullopt;
    case StepResult::CallDone: {
      // Whatever follows the call waits for the next run; only a wrapper
      // around this one call ends with it.
      if (!task.single_call) return std::nullopt;
      task.alive = false;
      Task& parent = tasks_.at(*task.parent);
      if (parent.wait_mode == WaitMode::Race) return end_group_calls(parent);
      return std::nullopt;
    }
    case StepResult::TaskEnded: {
      task.alive = false;
      if (!task.parent) return std::nullopt;
      Task& parent = tasks_.at(*task.parent);
      if (parent.wait_mode != WaitMode::Race) return std::nullopt;
      if (Status status = end_group_calls(parent)) return status;
      queue_.push_back(parent.self);  // the winner's parent resumes in this run
      return std::nullopt;
    }
  }
  fatal_fault("step result of unknown kind");
}

void Engine::enqueue_children(const Task& task) {
  queue_.insert(queue_.end(), task.children.begin(), task.children.end());
}

void Engine::discard_children(Task& task) {
  for (TaskRef child : task.children)
    tasks_.discard(child);
  task.children.clear();
}

void Engine::discard_ended_children(Task& task) {
  task.children.erase_if([this](TaskRef child) {
    if (tasks_.at(child).alive) return false;
    tasks_.discard(child);
    return true;
  });
}

bool Engine::has_ended_child(const Task& task) {
  return std::any_of(task.children.begin(), task.children.end(),
                     [this](TaskRef child) { return !tasks_.at(child).alive; });
}

// ---------------------------------------------------------------------------
// Ending calls early

Status Engine::end_call(Task& task) {
  if (!task.active_call) return std::nullopt;
  const CallId id = *task.active_call;
  task.active_call.reset();
  auto call = active_calls_.find(id);
  if (call == active_calls_.end()) [[unlikely]]
    fatal_fault("task refers to a native call that is not in progress");
  if (task.alive) {
    if (Status status = call->second->terminate()) {
      note_failure(task, task.pc);
      return status;
    }
  }
  active_calls_.erase(call);
  return std::nullopt;
}

// Depth first from `top`, the last child before its earlier siblings.
Status Engine::end_tree(TaskRef top, bool end_tasks) {
  pending_.clear();
  pending_.push_back(top);
  while (!pending_.empty()) {
    Task& task = tasks_.at(pending_.back());
    pending_.pop_back();
    if (Status status = end_call(task)) return status;
    if (end_tasks) task.alive = false;
    pending_.insert(pending_.end(), task.children.begin(), task.children.end());
  }
  return std::nullopt;
}

// Members are ended in order. A member that is itself waiting takes its whole
// subtree with it, so that no call of a lost race stays in progress and no
// task below a loser runs again in this walk.
Status Engine::end_group_calls(Task& task) {
  for (std::size_t i = 0; i < task.children.size(); ++i) {
    if (Status status = end_tree(task.children[i], true)) return status;
  }
  return std::nullopt;
}

Status Engine::terminate_calls() {
  return end_tree(root_, false);
}

void Engine::reset() {
  active_calls_.clear();
  next_call_id_ = 0;
  restart(0);
}

void Engine::restart(std::uint32_t pc) {
  resume_at_.reset();
  tasks_.discard(root_);
  root_ = tasks_.make(std::nullopt, pc);
}

// ---------------------------------------------------------------------------
// Checkpoints

std::string step_limit_message(std::uint64_t limit) {
  return "Step limit of " + std::to_string(limit) + " instructions reached";
}

// Without a limit the countdown runs on across runs, so a checkpoint comes
// every `check_interval` instructions whatever the runs' lengths.
void Engine::begin_count() {
  if (!step_limit_) return;
  steps_left_ = *step_limit_;
  reload_countdown();
}

void Engine::reload_countdown() {
  std::uint64_t grant = check_interval;
  if (step_limit_) {
    grant = std::min(grant, steps_left_);
    steps_left_ -= grant;
  }
  countdown_ = static_cast<std::uint32_t>(grant);
}

[[gnu::noinline]] bool Engine::checkpoint() {
  Status stop;
  if (step_limit_ && steps_left_ == 0)
    stop = Error{RuntimeError{step_limit_message(*step_limit_)}};
  else
    stop = ask_monitor();
  if (stop) {
    stopped_at_checkpoint_ = true;
    fail(stop);
    return false;
  }
  reload_countdown();
  return true;
}

// A fused entry that reaches past the countdown would run as its plain
// instructions, and an append among them would copy the whole string each
// time. So, unless the step limit falls inside the entry, the checkpoint
// comes early, before it, and the steps left over count on after it: the
// limit still stops the run at its exact instruction, and without one the
// checkpoints keep their cadence.
[[gnu::noinline]] Engine::EarlyCheckpoint Engine::checkpoint_early(std::uint32_t countdown,
                                                                   std::uint32_t needed) {
  if (needed > check_interval) return EarlyCheckpoint::NotHere;
  if (step_limit_) {
    if (steps_left_ + countdown < needed) return EarlyCheckpoint::NotHere;
    steps_left_ += countdown;
  }
  if (Status stop = ask_monitor()) {
    stopped_at_checkpoint_ = true;
    fail(stop);
    return EarlyCheckpoint::Stopped;
  }
  reload_countdown();
  if (!step_limit_) countdown_ += countdown;
  return EarlyCheckpoint::Taken;
}

Status Engine::ask_monitor() {
  if (monitor_ == nullptr) return std::nullopt;
  return monitor_->check();
}

}  // namespace vorn

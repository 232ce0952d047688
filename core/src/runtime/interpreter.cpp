// The interpreter's lifecycle: validation, run, the end sequence, stop and reset.
#include "vorn/interpreter.hpp"

#include <exception>
#include <utility>

namespace vorn {

// ---------------------------------------------------------------------------
// State lock

Result<RunState> Interpreter::run_state() {
  // The state is read inside the lock's callback. When the lock reports itself broken, the caller
  // gets ConcurrentAccess instead of a state, and the setters below follow the same rule.
  return state_lock_.hold([this](bool broken) -> Result<RunState> {
    if (broken) return Error{ConcurrentAccess{}};
    return run_state_;
  });
}

Status Interpreter::set_state(RunState state) {
  return state_lock_.hold([this, state](bool broken) -> Status {
    if (broken) return Error{ConcurrentAccess{}};
    run_state_ = state;
    return std::nullopt;
  });
}

// Unlike set_state, this leaves Ending in place. A run that resumes a failed `__end` passes
// through here on pausing, and must still find Ending later to know that the end sequence has
// already begun.
Status Interpreter::enter(RunState state) {
  return state_lock_.hold([this, state](bool broken) -> Status {
    if (broken) return Error{ConcurrentAccess{}};
    if (run_state_ != RunState::Ending) run_state_ = state;
    return std::nullopt;
  });
}

// Returns the state as it was before the call. Fresh is left alone so that a failed validation
// leaves the interpreter Fresh, with registration still open; run() moves it to Running once
// validation passes. Ending is kept too, while Paused, Running and Ended become Running.
Result<RunState> Interpreter::begin_run() {
  return state_lock_.hold([this](bool broken) -> Result<RunState> {
    if (broken) return Error{ConcurrentAccess{}};
    const RunState state = run_state_;
    if (state != RunState::Fresh && state != RunState::Ending) run_state_ = RunState::Running;
    return state;
  });
}

// ---------------------------------------------------------------------------
// Construction and registration

Interpreter::Interpreter() : Interpreter(Program{}) {}

Interpreter::Interpreter(Program program) : Interpreter({}, {}, std::move(program)) {}

Interpreter::Interpreter(CallableRegistry callables, PropertyRegistry properties, Program program,
                         SourceMap map)
    : engine_(std::move(program), std::move(callables), std::move(properties)),
      map_(std::move(map)) {}

Result<Interpreter> Interpreter::from_ir(std::string_view text) {
  std::vector<std::uint32_t> positions;
  Result<Program> program = parse_program(text, &positions);
  if (!program) return std::move(program.error());
  // The map is built from the program before the program is moved into the interpreter, so these
  // two statements can't be swapped.
  SourceMap map = SourceMap::of_ir(*program, text, std::move(positions));
  return Interpreter({}, {}, std::move(*program), std::move(map));
}

namespace {

// Takes the result of run_state() as it is, so a lock error is passed on rather than reported as a
// running interpreter. Registries can therefore change in the Fresh state alone, and run() relies
// on this when it validates from Fresh and not again on resuming.
Status require_fresh(Result<RunState> state) {
  if (!state) return std::move(state.error());
  if (*state != RunState::Fresh) return Error{InterpreterRunning{}};
  return std::nullopt;
}

}  // namespace

Status Interpreter::register_callable(std::string name,
                                      std::unique_ptr<NativeCallableGenerator> generator) {
  if (Status status = require_fresh(run_state())) return status;
  CallableRegistry& callables = engine_.callables();
  // Labels share the namespace of callables, because a call may name either one; a callable with a
  // label's name is refused just as a duplicate is.
  if (callables.contains(name) || labels().contains(name))
    return Error{CallableAlreadyRegistered{std::move(name)}};
  callables.emplace(std::move(name), std::move(generator));
  return std::nullopt;
}

Status Interpreter::register_property(std::string name, std::unique_ptr<NativeProperty> property) {
  if (Status status = require_fresh(run_state())) return status;
  PropertyRegistry& properties = engine_.properties();
  if (properties.contains(name)) return Error{PropertyAlreadyRegistered{std::move(name)}};
  properties.emplace(std::move(name), std::move(property));
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Validation

namespace {

class Validation {
 public:
  explicit Validation(const Engine& engine) : engine_(engine) {}

  // Every instruction is visited even after a failure, so that each `set`
  // asks its property once per validation, in address order.
  Status check(const Program& program) {
    for (std::size_t address = 0; address < program.size(); ++address)
      check(static_cast<std::uint32_t>(address), program[address]);
    return std::move(first_);
  }

 private:
  void check(std::uint32_t address, const Instruction& instruction) {
    switch (instruction.op) {
      case Op::Get:
        if (!engine_.properties().contains(instruction.name()))
          note(PropertyNotRegistered{address, instruction.name()});
        return;
      case Op::Set:
        check_settable(address, instruction.name());
        return;
      case Op::Call:
        check_callable(address, instruction.name());
        return;
      case Op::CallParallel:
      case Op::CallRace:
        for (const CallEntry& entry : instruction.entries()) {
          // One missing entry settles this instruction, since the first error is the one kept. The
          // walk over the program still goes on to the next address.
          if (!check_callable(address, entry.name)) return;
        }
        return;
      case Op::Load:
      case Op::Store:
      case Op::Push:
      case Op::Pop:
      case Op::Dup:
      case Op::Add:
      case Op::Sub:
      case Op::Mul:
      case Op::Div:
      case Op::Mod:
      case Op::Exp:
      case Op::Neg:
      case Op::Abs:
      case Op::And:
      case Op::Or:
      case Op::Not:
      case Op::Xor:
      case Op::Eq:
      case Op::Ne:
      case Op::Lt:
      case Op::Le:
      case Op::Gt:
      case Op::Ge:
      case Op::Jump:
      case Op::JumpUnless:
      case Op::JumpIf:
      case Op::Label:
      case Op::Yield:
      case Op::Return:
        // There is no default case, so an operation added to Op but not listed here would pass
        // validation without a check.
        return;  // names nothing that a registry must hold
    }
  }

  void check_settable(std::uint32_t address, const std::string& name) {
    auto property = engine_.properties().find(name);
    if (property == engine_.properties().end()) {
      note(PropertyNotRegistered{address, name});
      return;
    }
    // Asking the property can itself fail. That error is noted as it stands, apart from the answer
    // "not settable".
    Result<bool> settable = property->second->is_settable();
    if (!settable)
      note(std::move(settable.error()));
    else if (!*settable)
      note(PropertyNotSettable{address, name});
  }

  bool check_callable(std::uint32_t address, const std::string& name) {
    if (engine_.callables().contains(name) || engine_.labels().contains(name)) return true;
    note(CallableNotRegistered{address, name});
    return false;
  }

  // Keeps the earliest error and drops later ones. With a missing property at address 3 and a
  // missing callable at 7, validation reports the one at 3.
  void note(Error error) {
    if (!first_) first_.emplace(std::move(error));
  }

  const Engine& engine_;
  // Empty means that validation succeeded.
  Status first_;
};

}  // namespace

Status Interpreter::validate() {
  return Validation(engine_).check(program());
}

// ---------------------------------------------------------------------------
// Running

// Past validation the lock is taken once before the walk and once after it.
Result<bool> Interpreter::run() {
  // A failure place left from an earlier run would take precedence in place_of() and hide the
  // address a validation error names.
  engine_.forget_failure_place();
  engine_.begin_count();
  Result<RunState> state = begin_run();
  if (!state) return std::move(state.error());
  if (*state == RunState::Fresh) {
    if (Status invalid = validate()) return std::move(*invalid);
    if (Status status = enter(RunState::Running)) return std::move(*status);
  }

  Result<bool> alive = engine_.walk();
  // A failed walk returns without touching the state. If it failed inside `__end`, the state is
  // still Ending and the next run carries on from there.
  if (!alive) return std::move(alive.error());
  if (*alive) {
    if (Status status = enter(RunState::Paused)) return std::move(*status);
    // False tells the host that tasks are still alive and run() must be called again; true means
    // the end sequence is complete.
    return false;
  }

  state = run_state();
  if (!state) return std::move(state.error());
  // Ending here means an earlier run failed inside `__end` and this one has
  // carried it to its end: the end sequence is complete, not to be repeated.
  Status status = *state == RunState::Ending ? set_state(RunState::Ended) : end_sequence();
  if (status) return std::move(*status);
  return true;
}

// The host gets no control back while `__end` runs: a yield in it only costs
// another pass.
Status Interpreter::end_sequence() {
  // The state becomes Ending before any of `__end` runs, so every early return below leaves it
  // there for run() to resume. Without an `__end` label nothing is walked and the state goes
  // straight on to Ended.
  if (Status status = set_state(RunState::Ending)) return status;
  engine_.restart(0);
  if (auto end = labels().find("__end"); end != labels().end()) {
    engine_.root().pc = end->second;
    for (;;) {
      // The state's value is not used; the call is made for its error, so that a broken lock ends
      // the loop between passes.
      if (Result<RunState> state = run_state(); !state) return std::move(state.error());
      if (Status stop = engine_.ask_monitor()) return stop;
      Result<bool> alive = engine_.walk();
      if (!alive) return std::move(alive.error());
      if (!*alive) break;
    }
  }
  return set_state(RunState::Ended);
}

Status Interpreter::stop() {
  engine_.forget_failure_place();
  engine_.begin_count();
  // If ending the calls fails, the end sequence is not started and the state stays as it was.
  // Otherwise `__end` starts from its label, even when an earlier attempt stopped partway; run()
  // would resume that attempt instead.
  if (Status status = engine_.terminate_calls()) return status;
  return end_sequence();
}

Status Interpreter::reset() {
  Result<RunState> state = run_state();
  if (!state) return std::move(state.error());
  // Fresh, Paused and Ended may be reset. Back in Fresh, registration is open again and the next
  // run validates anew.
  if (*state == RunState::Running || *state == RunState::Ending) return Error{InterpreterRunning{}};
  engine_.reset();
  return set_state(RunState::Fresh);
}

// ---------------------------------------------------------------------------
// Places

void Interpreter::locate(std::uint32_t address, const Task* task,
                         std::optional<std::uint32_t>& line, std::optional<std::string>& group) {
  std::uint32_t at = address;
  line = map_.line_at(address);
  // Generated code takes its line and group from the block that started the task. With the
  // parent's pc at 13, the block is at 12, and the task's entry selects the line within it. If the
  // parent can't be found or its pc is 0, the task's own address is used.
  if (map_.generated_at(address) && task != nullptr && task->parent) {
    // The parent waits just past the block's instruction.
    const Task* parent = engine_.tasks().find(*task->parent);
    if (parent != nullptr && parent->pc > 0) {
      at = parent->pc - 1;
      line = map_.entry_line_at(at, task->entry);
    }
  }
  // The name is a view, so it is copied into the caller's string; when there is no group, an old
  // value is cleared.
  const std::optional<std::string_view> name = map_.group_at(at);
  if (name)
    group.emplace(*name);
  else
    group.reset();
}

ErrorPlace Interpreter::place_of(const Error& error) {
  ErrorPlace place;
  const Task* task = nullptr;
  if (const std::optional<FailurePlace>& failure = engine_.failure_place()) {
    place.address = failure->address;
    task = engine_.tasks().find(failure->task);
  } else {
    // Validation names the instruction whose name is missing.
    place.address = address_of(error);
  }
  // With no address known, the line and group stay empty as well. A null task is accepted and just
  // skips the lookup through the parent.
  if (place.address) locate(*place.address, task, place.line, place.group);
  return place;
}

namespace {

// The order of the tests decides: a task that has both an active call and children counts as
// Calling, and one that is not alive counts as Ended whatever else it holds.
TaskState state_of(const Task& task) {
  if (!task.alive) return TaskState::Ended;
  if (task.active_call) return TaskState::Calling;
  if (!task.children.empty()) return TaskState::Waiting;
  return TaskState::Running;
}

// Where a task stands: the call it is in, the block it waits on, the
// instruction that ended it, the yield or call it paused after, else the next
// instruction it will run.
std::uint32_t standing_address(const Task& task, TaskState state, const Program& program) {
  const std::uint32_t pc = task.pc;
  if ((state == TaskState::Waiting || state == TaskState::Ended) && pc > 0) return pc - 1;
  // A Calling task's pc is still on its call, so it is returned unchanged. A pc equal to the
  // program's size passes, since the instruction before it exists. For a Running task at pc 5, a
  // yield at 4 gives 4, and an addition at 4 gives 5.
  if (state != TaskState::Running || pc == 0 || pc > program.size()) return pc;
  const Op previous = program[pc - 1].op;
  return previous == Op::Yield || previous == Op::Call ? pc - 1 : pc;
}

}  // namespace

std::vector<TaskView> Interpreter::tasks() {
  std::vector<TaskView> views;
  std::vector<std::pair<TaskRef, std::uint32_t>> queue{{engine_.root_ref(), 0}};
  TaskArena& arena = engine_.tasks();
  const Program& code = program();
  // Walks the tasks breadth first while the queue grows. A root with children A and B, where A has
  // child C, gives root, A, B, C at depths 0, 1, 1, 2.
  for (std::size_t head = 0; head < queue.size(); ++head) {
    // Copied, not bound by reference, because the appends at the end of the loop body may
    // reallocate the queue.
    const auto [ref, depth] = queue[head];
    const Task* task = arena.find(ref);
    if (task == nullptr) continue;
    TaskView view;
    view.state = state_of(*task);
    view.address = standing_address(*task, view.state, code);
    view.depth = depth;
    locate(view.address, task, view.line, view.group);
    // A Calling task may stand on another kind of instruction, such as a parallel call; the view
    // then names no call.
    if (view.state == TaskState::Calling && task->pc < code.size() && code[task->pc].op == Op::Call)
      view.call = code[task->pc].name();
    views.push_back(std::move(view));
    for (TaskRef child : task->children)
      queue.emplace_back(child, depth + 1);
  }
  return views;
}

}  // namespace vorn

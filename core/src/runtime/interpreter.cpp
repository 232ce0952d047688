// The interpreter's lifecycle: validation, run, the end sequence, stop and reset.
#include "vorn/interpreter.hpp"

#include <exception>
#include <utility>

namespace vorn {

// ---------------------------------------------------------------------------
// State lock

Result<RunState> Interpreter::run_state() {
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

Status Interpreter::enter(RunState state) {
  return state_lock_.hold([this, state](bool broken) -> Status {
    if (broken) return Error{ConcurrentAccess{}};
    if (run_state_ != RunState::Ending) run_state_ = state;
    return std::nullopt;
  });
}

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

Interpreter::Interpreter(CallableRegistry callables, PropertyRegistry properties, Program program)
    : engine_(std::move(program), std::move(callables), std::move(properties)) {}

Result<Interpreter> Interpreter::from_ir(std::string_view text) {
  Result<Program> program = parse_program(text);
  if (!program) return std::move(program.error());
  return Interpreter(std::move(*program));
}

namespace {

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
        return;  // names nothing that a registry must hold
    }
  }

  void check_settable(std::uint32_t address, const std::string& name) {
    auto property = engine_.properties().find(name);
    if (property == engine_.properties().end()) {
      note(PropertyNotRegistered{address, name});
      return;
    }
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

  void note(Error error) {
    if (!first_) first_.emplace(std::move(error));
  }

  const Engine& engine_;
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
  Result<RunState> state = begin_run();
  if (!state) return std::move(state.error());
  if (*state == RunState::Fresh) {
    if (Status invalid = validate()) return std::move(*invalid);
    if (Status status = enter(RunState::Running)) return std::move(*status);
  }

  Result<bool> alive = engine_.walk();
  if (!alive) return std::move(alive.error());
  if (*alive) {
    if (Status status = enter(RunState::Paused)) return std::move(*status);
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
  if (Status status = set_state(RunState::Ending)) return status;
  engine_.restart(0);
  if (auto end = labels().find("__end"); end != labels().end()) {
    engine_.root().pc = end->second;
    for (;;) {
      if (Result<RunState> state = run_state(); !state) return std::move(state.error());
      Result<bool> alive = engine_.walk();
      if (!alive) return std::move(alive.error());
      if (!*alive) break;
    }
  }
  return set_state(RunState::Ended);
}

Status Interpreter::stop() {
  if (Status status = engine_.terminate_calls()) return status;
  return end_sequence();
}

Status Interpreter::reset() {
  Result<RunState> state = run_state();
  if (!state) return std::move(state.error());
  if (*state == RunState::Running || *state == RunState::Ending) return Error{InterpreterRunning{}};
  engine_.reset();
  return set_state(RunState::Fresh);
}

}  // namespace vorn

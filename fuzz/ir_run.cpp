// Arbitrary IR text that reads, run against natives made for the names it
// uses, under a schedule of runs, stops and resets that the input picks. The
// step limit ends every run and stop, however the program loops, and the
// runs after it resume where it stopped. After a
// stop that succeeded the only calls left in progress are those whose
// terminate failed (they are never invoked again); after a reset none is
// left and call ids start again from 0.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "checks.hpp"
#include "fakes.hpp"
#include "vorn/interpreter.hpp"
#include "vorn/ir.hpp"

namespace vorn::fuzz {
namespace {

constexpr int schedule_length = 10;

struct Names {
  std::unordered_set<std::string> callables;
  std::unordered_set<std::string> properties;
};

// Names the program uses that are not its own groups. A name's traits hold
// some back until the first run has failed validation.
Names used_names(const Interpreter& interpreter) {
  Names names;
  for (const Instruction& instruction : interpreter.program()) {
    switch (instruction.op) {
      case Op::Get:
      case Op::Set:
        names.properties.insert(instruction.name());
        break;
      case Op::Call:
        if (!interpreter.labels().contains(instruction.name()))
          names.callables.insert(instruction.name());
        break;
      case Op::CallParallel:
      case Op::CallRace:
        for (const CallEntry& entry : instruction.entries())
          if (!interpreter.labels().contains(entry.name)) names.callables.insert(entry.name);
        break;
      default:
        break;
    }
  }
  return names;
}

bool held_back(const std::string& name) {
  return fakes::trait(name) % 9 == 0;
}

void register_names(Interpreter& interpreter, const Names& names, bool late) {
  for (const std::string& name : names.callables) {
    if (held_back(name) != late) continue;
    Status status =
        interpreter.register_callable(name, std::make_unique<fakes::NamedGenerator>(name));
    require(!status || status->is<InterpreterRunning>(), "registering a callable failed");
  }
  for (const std::string& name : names.properties) {
    if (held_back(name) != late) continue;
    Status status =
        interpreter.register_property(name, std::make_unique<fakes::NamedProperty>(name));
    require(!status || status->is<InterpreterRunning>(), "registering a property failed");
  }
}

void check_reset(Interpreter& interpreter, const Status& status) {
  if (status) return;
  require(interpreter.active_calls().empty(), "reset left calls in progress");
  require(interpreter.next_call_id() == 0, "reset did not restart the call ids");
  Result<RunState> state = interpreter.run_state();
  require(state.ok() && *state == RunState::Fresh, "reset did not make the interpreter fresh");
}

void check_stop(Interpreter& interpreter, const Status& status) {
  if (status) return;
  for (const auto& [id, call] : interpreter.active_calls()) {
    const auto* host_call = dynamic_cast<const fakes::NamedCall*>(call.get());
    require(host_call != nullptr && host_call->terminated(), "stop left calls in progress");
  }
  Result<RunState> state = interpreter.run_state();
  require(state.ok() && *state == RunState::Ended, "stop did not end the program");
}

// Two bits of the text's hash per step: run (twice as likely), stop, reset.
void drive(Interpreter& interpreter, const Names& names, std::uint32_t schedule,
           std::uint32_t lines) {
  bool late_registered = false;
  bool look_at_tasks = true;
  for (int i = 0; i < schedule_length; ++i, schedule >>= 2) {
    switch (schedule & 3) {
      case 0:
      case 1: {
        Result<bool> finished = interpreter.run();
        look_at_tasks = check_places(interpreter, finished ? Status{} : Status{finished.error()},
                                     lines, look_at_tasks);
        if (!finished && !late_registered) {
          register_names(interpreter, names, true);
          late_registered = true;
        }
        break;
      }
      case 2:
        check_stop(interpreter, interpreter.stop());
        break;
      case 3:
        check_reset(interpreter, interpreter.reset());
        break;
    }
  }
  check_stop(interpreter, interpreter.stop());
  check_reset(interpreter, interpreter.reset());
}

void fuzz(std::string_view text) {
  Result<Interpreter> interpreter = Interpreter::from_ir(text);
  if (!interpreter) return;
  interpreter->set_step_limit(VORN_FUZZ_STEP_LIMIT);
  const Names names = used_names(*interpreter);
  register_names(*interpreter, names, false);
  drive(*interpreter, names, fakes::trait(text), count_lines(text));
}

}  // namespace
}  // namespace vorn::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorn::fuzz::fuzz(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

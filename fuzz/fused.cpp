// Arbitrary IR text walked, where the engine takes its fused shortcuts,
// against the same program run by single steps, which never take them. Under
// a step limit the input picks, each run must leave the root exactly as the
// plain instructions do: pc, frames and every value to the bit, whether it
// paused at a yield, ended, stopped at the limit or failed, and for a failure
// the same message at the same address and line. A walk stopped at the limit
// resumes in the next run, so a few runs follow each other while the root
// stays alive.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "checks.hpp"
#include "fakes.hpp"
#include "vorn/engine.hpp"
#include "vorn/interpreter.hpp"
#include "vorn/ir.hpp"

namespace vorn::fuzz {
namespace {

constexpr std::uint64_t max_step_limit = 5000;
constexpr int max_runs = 4;

// Programs whose root is the only task and that need no registry: no
// natives, no properties, no blocks; a `call` only to one of the program's
// own groups, which runs in the caller's task on a frame of its own. Such a
// program passes validation, which checks only names.
bool root_only(const Interpreter& interpreter) {
  for (const Instruction& instruction : interpreter.program()) {
    switch (instruction.op) {
      case Op::Call:
        if (!interpreter.labels().contains(instruction.name())) return false;
        break;
      case Op::CallParallel:
      case Op::CallRace:
      case Op::Get:
      case Op::Set:
        return false;
      default:
        break;
    }
  }
  return true;
}

// Renderings hide the sign of a zero and the payload of a NaN; the bits do not.
void describe(const Value& value, std::string& out) {
  render_value(value, out);
  if (!value.is_number()) return;
  char bits[20];
  std::snprintf(bits, sizeof bits, "#%016llx",
                static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(value.as_number())));
  out += bits;
}

std::string described(const Task& task) {
  std::string out = "pc " + std::to_string(task.pc) + " frames";
  for (const CallFrame& frame : task.frames)
    out += ' ' + std::to_string(frame.return_index) + '/' + std::to_string(frame.base);
  out += " stack";
  for (const Value& value : task.stack) {
    out += ' ';
    describe(value, out);
  }
  return out;
}

std::string described(const Error& error, std::optional<std::uint32_t> address,
                      std::optional<std::uint32_t> line) {
  const auto number = [](std::optional<std::uint32_t> n) {
    return n ? std::to_string(*n) : std::string("none");
  };
  return render(error) + " at " + number(address) + " line " + number(line);
}

// One run as `Interpreter::run` makes it once validation has passed: the
// count of steps begins, then one walk.
// A walk stopped at the step limit resumes in the next run; any other
// failure ends the comparison.
std::string walked_run(Interpreter& interpreter, std::uint64_t limit, bool& alive) {
  Engine& engine = interpreter.engine();
  engine.forget_failure_place();
  engine.begin_count();
  Result<bool> walk = engine.walk();
  if (!walk) {
    alive = render(walk.error()) == render(Error{RuntimeError{step_limit_message(limit)}});
    const ErrorPlace place = interpreter.place_of(walk.error());
    return described(walk.error(), place.address, place.line) + ", " + described(engine.root());
  }
  alive = *walk;
  return (*walk ? "paused, " : "ended, ") + described(engine.root());
}

// The same run by single steps, counted here rather than by the engine: the
// run stops before the instruction that would pass the limit, at a yield, at
// the end of the program, or at the instruction that fails.
std::string stepped_run(Interpreter& interpreter, std::uint64_t limit) {
  Engine& engine = interpreter.engine();
  Task& root = engine.root();
  const std::size_t size = interpreter.program().size();
  const auto failed = [&](const Error& error, std::uint32_t address) {
    return described(error, address, interpreter.source_map().line_at(address)) + ", " +
           described(root);
  };
  for (std::uint64_t steps = 0;; ++steps) {
    const std::uint32_t address = root.pc;
    if (address < size && steps == limit)
      return failed(Error{RuntimeError{step_limit_message(limit)}}, address);
    switch (engine.step(root)) {
      case StepResult::Continue:
        continue;
      case StepResult::Suspend:
        return "paused, " + described(root);
      case StepResult::TaskEnded:
        return "ended, " + described(root);
      case StepResult::Failed: {
        const Error error = engine.take_failure();
        return failed(error, address_of(error).value_or(address));
      }
      case StepResult::Spawned:
      case StepResult::CallDone:
        broken("a program of one task spawned or called a native");
    }
  }
}

void fuzz(std::string_view text) {
  Result<Interpreter> walking = Interpreter::from_ir(text);
  if (!walking || !root_only(*walking)) return;
  Result<Interpreter> stepping = Interpreter::from_ir(text);
  require(stepping.ok(), "IR that read once does not read again");
  const std::uint64_t limit = fakes::trait(text) % max_step_limit + 1;
  walking->engine().set_step_limit(limit);
  bool alive = true;
  for (int run = 0; run < max_runs && alive; ++run) {
    const std::string walked = walked_run(*walking, limit, alive);
    const std::string stepped = stepped_run(*stepping, limit);
    if (walked != stepped)
      broken("run " + std::to_string(run) + " with a step limit of " + std::to_string(limit) +
             ":\n  walked:  " + walked + "\n  stepped: " + stepped);
  }
}

}  // namespace
}  // namespace vorn::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorn::fuzz::fuzz(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

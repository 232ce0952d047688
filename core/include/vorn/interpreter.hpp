// The object a host drives: a program with its registries and task tree, run
// once per tick until it finishes, then started again; stopped and reset on
// demand.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "vorn/engine.hpp"
#include "vorn/error.hpp"
#include "vorn/ir.hpp"
#include "vorn/native.hpp"
#include "vorn/source_map.hpp"

namespace vorn {

enum class RunState : std::uint8_t {
  Fresh,    // not yet validated; registration allowed
  Running,  // a walk is in progress, or the last run failed
  Paused,   // the last run ended with work left
  Ending,   // the end sequence is running, or failed
  Ended,    // the end sequence completed
};

// A lock held for a few loads and stores at a time, and taken twice per run:
// a flag spun on costs two atomic operations where a mutex costs two calls.
// The host's own access checks keep callers apart, so it is hardly ever
// contended; a waiter gives its time slice away rather than burn it.
class SpinLock {
 public:
  void lock() {
    while (flag_.test_and_set(std::memory_order_acquire))
      std::this_thread::yield();
  }
  void unlock() { flag_.clear(std::memory_order_release); }

 private:
  std::atomic_flag flag_;
};

// Guards the run state only; it is never held while program or host code
// runs. A fatal fault raised while it is held breaks it for good.
class StateLock {
 public:
  StateLock() = default;
  // Only an interpreter that nobody is using may be moved.
  StateLock(StateLock&& other) noexcept : broken_(other.broken_) {}
  StateLock& operator=(StateLock&&) = delete;

  // Runs `body(broken)` with the lock held and gives what it returns. A fault
  // leaving `body` means the state may be half updated: nobody may trust it
  // afterwards. Catching costs nothing until something is thrown, unlike
  // asking on every exit whether an exception is in flight.
  template <class Body>
  auto hold(Body&& body) -> decltype(body(false)) {
    std::lock_guard<SpinLock> guard(spin_);
    try {
      return body(broken_);
    } catch (...) {
      broken_ = true;
      throw;
    }
  }

 private:
  SpinLock spin_;
  bool broken_ = false;
};

// Where an error happened, as far as it is known: the instruction, its line
// and the group whose code it is (none in top-level code).
struct ErrorPlace {
  std::optional<std::uint32_t> address;
  std::optional<std::uint32_t> line;
  std::optional<std::string> group;
};

enum class TaskState : std::uint8_t {
  Running,  // its own code: not yet started, or paused at a yield
  Calling,  // inside a native call
  Waiting,  // for the children of a parallel or race block
  Ended,
};

// One task of the tree as a host sees it.
struct TaskView {
  std::optional<std::string> group;
  std::optional<std::uint32_t> line;
  std::uint32_t address = 0;
  TaskState state = TaskState::Running;
  std::optional<std::string> call;  // the native it waits on
  std::uint32_t depth = 0;          // 0 for the root
};

class Interpreter {
 public:
  // An empty program with empty registries.
  Interpreter();
  explicit Interpreter(Program program);
  // The hand-over from a compiler: its registries and program move in, and
  // the map of where the program's instructions came from.
  Interpreter(CallableRegistry callables, PropertyRegistry properties, Program program,
              SourceMap map = {});
  // Fails with the `IrError` of the first line that does not read.
  static Result<Interpreter> from_ir(std::string_view text);

  Interpreter(Interpreter&&) = default;

  // Allowed only until a run has passed validation, and again after reset.
  // A refused native is destroyed.
  Status register_callable(std::string name, std::unique_ptr<NativeCallableGenerator> generator);
  Status register_property(std::string name, std::unique_ptr<NativeProperty> property);

  // One pass over the task tree: true when the program has finished (its end
  // sequence included), false while work is left.
  Result<bool> run();
  // Terminates every native call in progress, then runs the end sequence.
  Status stop();
  // Back to the state after construction, registrations kept.
  Status reset();

  // A run or stop that would execute more than `limit` instructions stops
  // before the one that would pass it and fails; the next run resumes there.
  void set_step_limit(std::optional<std::uint64_t> limit) { engine_.set_step_limit(limit); }
  // Asked during long runs and between the passes of an end sequence; see
  // `RunMonitor`. Not owned; null for none.
  void set_monitor(RunMonitor* monitor) { engine_.set_monitor(monitor); }
  // Where the error that `run` or `stop` just returned happened. Computed
  // on demand: running keeps nothing but the failing task and address.
  ErrorPlace place_of(const Error& error);
  // Every task of the tree, in the order the walk visits them.
  std::vector<TaskView> tasks();
  const SourceMap& source_map() const { return map_; }

  Result<RunState> run_state();
  const Program& program() const { return engine_.program(); }
  const Labels& labels() const { return engine_.labels(); }
  const ActiveCalls& active_calls() const { return engine_.active_calls(); }
  CallId next_call_id() const { return engine_.next_call_id(); }
  Engine& engine() { return engine_; }

 private:
  Status validate();
  Status end_sequence();
  // Sets the state unless the end sequence is running.
  Status enter(RunState state);
  // The state a run starts from; past validation it also enters `Running`
  // (unless `Ending`), under the same taking of the lock.
  Result<RunState> begin_run();
  Status set_state(RunState state);
  // The line and group of an address of `task`'s; the code of a wrapper
  // group counts as the call in the block that started it.
  void locate(std::uint32_t address, const Task* task, std::optional<std::uint32_t>& line,
              std::optional<std::string>& group);

  Engine engine_;
  SourceMap map_;
  StateLock state_lock_;
  RunState run_state_ = RunState::Fresh;
};

}  // namespace vorn

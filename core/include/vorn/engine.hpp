// The execution engine: a tree of cooperative tasks over one program, walked
// once per run. Each task executes until it yields, waits for children, ends,
// or completes a native call; native calls that are not finished keep their
// task waiting across runs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vorn/error.hpp"
#include "vorn/fault.hpp"
#include "vorn/fusion.hpp"
#include "vorn/ir.hpp"
#include "vorn/native.hpp"
#include "vorn/value.hpp"

namespace vorn {

// Fuzzing builds cap the strings a concatenation may make, so that doubling a
// string in a loop cannot exhaust a fuzzer's memory; the fuzz targets bound
// the instructions of each run with the step limit. Normal builds have no cap
// and pay nothing for it.
#ifdef VORN_STRING_CAP
inline constexpr std::size_t string_cap = VORN_STRING_CAP;
#else
inline constexpr std::size_t string_cap = 0;
#endif
inline constexpr std::string_view string_cap_message = "String length cap exceeded";

// Instructions between two checkpoints. At a checkpoint the engine checks
// the step limit and asks the host's monitor whether the run may go on; the
// interval keeps that rare enough to cost nothing measurable, and frequent
// enough that a host hears of a runaway loop within microseconds.
inline constexpr std::uint32_t check_interval = 8192;

// The failure text of a run or stop that reached its step limit.
std::string step_limit_message(std::uint64_t limit);

using CallId = std::uint32_t;
using ActiveCalls = std::unordered_map<CallId, std::unique_ptr<NativeCallable>>;
// Group name to the address of its label.
using Labels = std::unordered_map<std::string, std::uint32_t>;

// Later labels of the same name win.
Labels index_labels(const Program& program);

struct CallFrame {
  std::uint32_t return_index = 0;
  std::uint32_t base = 0;  // stack index of the group's slot 0
};

enum class WaitMode : std::uint8_t { None, Parallel, Race };

// A task's identity. The generation tells a live task from a discarded one
// whose slot has since been reused, so stale references are recognised.
struct TaskRef {
  std::uint32_t index = 0;
  std::uint32_t generation = 0;
  bool operator==(const TaskRef&) const = default;
};

// Hands a value stack's storage back.
struct ValueStorageRelease {
  void operator()(Value* values) const;
};

// A task's value stack, index 0 the bottom. Pushing and popping stay inline
// and touch no heap while the capacity lasts; growing is out of line. Popped
// slots keep their capacity, so a task that has run a while allocates no more.
// Size and capacity are 32 bits wide and sit beside the pointer, which keeps
// an idle task small.
class ValueStack {
 public:
  ValueStack() = default;
  ValueStack(ValueStack&& other) noexcept
      : data_(std::move(other.data_)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  ValueStack& operator=(ValueStack&& other) noexcept {
    if (this != &other) {
      clear();
      data_ = std::move(other.data_);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  ~ValueStack() { clear(); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return capacity_; }

  Value& operator[](std::size_t index) { return data_.get()[index]; }
  const Value& operator[](std::size_t index) const { return data_.get()[index]; }
  Value& back() { return data_.get()[size_ - 1]; }
  const Value& back() const { return data_.get()[size_ - 1]; }
  Value* begin() { return data_.get(); }
  Value* end() { return data_.get() + size_; }
  const Value* begin() const { return data_.get(); }
  const Value* end() const { return data_.get() + size_; }
  // The top `count` values, the deepest first.
  std::span<const Value> top(std::size_t count) const { return {end() - count, count}; }

  // `value` may be one of this stack's own values.
  void push_back(const Value& value) {
    if (size_ == capacity()) [[unlikely]]
      return grow_and_push(Value(value));
    std::construct_at(end(), value);
    ++size_;
  }
  void push_back(Value&& value) {
    if (size_ == capacity()) [[unlikely]]
      return grow_and_push(std::move(value));
    std::construct_at(end(), std::move(value));
    ++size_;
  }
  void pop_back() {
    --size_;
    std::destroy_at(end());
  }
  void truncate(std::size_t size) {
    while (std::size_t{size_} > size)
      pop_back();
  }
  void clear() { truncate(0); }

 private:
  void grow_and_push(Value value);

  std::unique_ptr<Value, ValueStorageRelease> data_;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
};

// A growable array of plain records in 16 bytes: the pointer, and the size
// and capacity at 32 bits each. A task holds two, and with many idle tasks
// alive every byte of a task counts.
template <class T>
class CompactVector {
  static_assert(std::is_trivially_copyable_v<T>, "records are moved as bytes");

 public:
  CompactVector() = default;
  CompactVector(CompactVector&& other) noexcept
      : data_(std::move(other.data_)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  CompactVector& operator=(CompactVector&& other) noexcept {
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t index) { return data_.get()[index]; }
  const T& operator[](std::size_t index) const { return data_.get()[index]; }
  T& back() { return data_.get()[size_ - 1]; }
  const T& back() const { return data_.get()[size_ - 1]; }
  T* begin() { return data_.get(); }
  T* end() { return data_.get() + size_; }
  const T* begin() const { return data_.get(); }
  const T* end() const { return data_.get() + size_; }

  void push_back(const T& record) {
    if (size_ == capacity_) [[unlikely]]
      grow();
    data_.get()[size_++] = record;
  }
  void pop_back() { --size_; }
  void clear() { size_ = 0; }
  // Removes the records `remove` picks, keeping the others in order.
  template <class Predicate>
  void erase_if(Predicate remove) {
    T* kept = std::remove_if(begin(), end(), remove);
    size_ = static_cast<std::uint32_t>(kept - begin());
  }

 private:
  struct Release {
    void operator()(T* records) const { ::operator delete(static_cast<void*>(records)); }
  };

  void grow() {
    const std::size_t capacity = std::max<std::size_t>(2, 2 * std::size_t{capacity_});
    if (capacity > UINT32_MAX) [[unlikely]]
      fatal_fault("a task's records outgrew their 32-bit size");
    std::unique_ptr<T, Release> grown(static_cast<T*>(::operator new(capacity * sizeof(T))));
    if (size_ > 0) std::memcpy(static_cast<void*>(grown.get()), data_.get(), size_ * sizeof(T));
    data_ = std::move(grown);
    capacity_ = static_cast<std::uint32_t>(capacity);
  }

  std::unique_ptr<T, Release> data_;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
};

// Laid out small: the counts and flags first, then the three arrays.
struct Task {
  TaskRef self;
  std::optional<TaskRef> parent;
  std::optional<CallId> active_call;
  std::uint32_t pc = 0;
  std::uint32_t entry = 0;  // which entry of the parent's call_parallel or call_race
  bool alive = true;
  bool single_call = false;  // a generated wrapper around one native call
  WaitMode wait_mode = WaitMode::None;
  CompactVector<CallFrame> frames;
  ValueStack stack;
  CompactVector<TaskRef> children;  // in creation order

  std::uint32_t base() const { return frames.empty() ? 0 : frames.back().base; }
};

// Owns every task. Slots never move once made, so a `Task&` stays valid while
// other tasks are made; a discarded slot is reused with a new generation,
// which keeps the stack and frame buffers of finished tasks for new ones.
class TaskArena {
 public:
  TaskRef make(std::optional<TaskRef> parent, std::uint32_t pc);
  // Null once the task has been discarded.
  Task* find(TaskRef ref) {
    if (ref.index >= slot_count_) return nullptr;
    Slot& slot = this->slot(ref.index);
    if (!slot.in_use || slot.generation != ref.generation) return nullptr;
    return &slot.task;
  }
  // The task must exist: a dangling reference here is a broken invariant.
  Task& at(TaskRef ref) {
    Task* task = find(ref);
    if (task == nullptr) [[unlikely]]
      fault_dangling();
    return *task;
  }
  // Discards the task and all its descendants.
  void discard(TaskRef ref);
  std::size_t live_count() const { return slot_count_ - free_.size(); }

 private:
  struct Slot {
    Task task;
    std::uint32_t generation = 0;
    bool in_use = false;
  };

  // Slots live in fixed chunks, so that they never move and an index finds
  // its slot with a shift, a mask and two loads.
  static constexpr std::uint32_t chunk_size = 32;
  [[noreturn]] static void fault_dangling();
  Slot& slot(std::uint32_t index) { return chunks_[index / chunk_size][index % chunk_size]; }

  std::vector<std::unique_ptr<Slot[]>> chunks_;
  std::uint32_t slot_count_ = 0;
  std::vector<std::uint32_t> free_;
  std::vector<TaskRef> doomed_;
};

// Where a walk or the ending of calls failed: the task, and the address of
// the instruction it failed at.
struct FailurePlace {
  TaskRef task;
  std::uint32_t address = 0;
};

// The outcome of one instruction. `Failed` stands for the error, which the
// engine holds until the walk hands it out.
enum class StepResult : std::uint8_t { Continue, Suspend, Spawned, CallDone, TaskEnded, Failed };

class Engine {
 public:
  Engine(Program program, CallableRegistry callables, PropertyRegistry properties);

  const Program& program() const { return program_; }
  const Labels& labels() const { return labels_; }
  // Whoever reaches for a registry to change it makes the engine look its
  // names up afresh.
  CallableRegistry& callables() {
    forget_resolved();
    return callables_;
  }
  const CallableRegistry& callables() const { return callables_; }
  PropertyRegistry& properties() {
    forget_resolved();
    return properties_;
  }
  const PropertyRegistry& properties() const { return properties_; }
  const ActiveCalls& active_calls() const { return active_calls_; }
  CallId next_call_id() const { return next_call_id_; }
  TaskArena& tasks() { return tasks_; }
  TaskRef root_ref() const { return root_; }
  Task& root() { return tasks_.at(root_); }

  // Executes the instruction at the task's pc. On `Failed` the error is
  // waiting in `take_failure`.
  StepResult step(Task& task);
  Error take_failure();

  // One pass over the task tree: whether the root is still alive, or the
  // first error, which ends the pass at once.
  Result<bool> walk();

  // Ends a decided race: the native calls of the members and of everything
  // they are waiting on are terminated, and none of them runs again.
  Status end_group_calls(Task& task);

  // Terminates every native call in the tree, depth first and last child
  // first, releasing each; the tasks themselves stay.
  Status terminate_calls();

  // Releases every call in progress without terminating it, restarts the
  // call ids at 0 and the tree at address 0.
  void reset();

  // Replaces the whole tree by a fresh root at `pc`.
  void restart(std::uint32_t pc);

  // Interruptions. Every instruction counts one step (a fused one the steps
  // of the instructions it stands for) against a countdown; when it runs out,
  // a checkpoint checks the step limit and asks the monitor. A walk stopped
  // there resumes at the same instruction on the next walk, with the tasks
  // that already ran in it not run again until it completes.
  // The monitor is not owned and must outlive its use; null for none.
  void set_monitor(RunMonitor* monitor) { monitor_ = monitor; }
  RunMonitor* monitor() const { return monitor_; }
  // Steps allowed in one run or stop; none for no limit.
  void set_step_limit(std::optional<std::uint64_t> limit) { step_limit_ = limit; }
  std::optional<std::uint64_t> step_limit() const { return step_limit_; }
  // Starts counting the steps of one run or stop against the limit.
  void begin_count();
  // Asks the monitor between walks; its error stops the run there.
  Status ask_monitor();
  // The place of the last failure since it was last forgotten; the task
  // stays as the failure left it until the next walk or reset.
  const std::optional<FailurePlace>& failure_place() const { return failure_place_; }
  void forget_failure_place() { failure_place_.reset(); }

 private:
  // The part of a task's state that the dispatch loop keeps in locals.
  struct Cursor {
    const Instruction* code;
    std::size_t size;
    std::uint32_t pc;
    std::uint32_t base;
    std::uint32_t countdown;  // the engine's, kept in a register while a task runs
  };

  // The natives that the `call`, `get` or `set` at an address found, so that
  // a name is hashed once rather than at every execution. Only finds are
  // kept: a name missing now may be registered before the next run.
  // A group found for a `call` is kept too: the registry had no native of its
  // name then, and has none since unless someone reached for it.
  struct Resolved {
    NativeCallableGenerator* generator = nullptr;
    NativeProperty* property = nullptr;
    std::optional<std::uint32_t> label;
  };
  void forget_resolved();
  NativeCallableGenerator* resolve_callable(std::uint32_t address, const std::string& name);
  NativeProperty* resolve_property(std::uint32_t address, const std::string& name);
  NativeCallableGenerator* find_callable(std::uint32_t address, const std::string& name);
  NativeProperty* find_property(std::uint32_t address, const std::string& name);

  // Executes the instruction at the cursor and counts it down, reaching the
  // checkpoint first when the countdown has run out.
  StepResult dispatch(Task& task, Cursor& at);
  bool run_fused(ValueStack& stack, Cursor& at, const Fused& fused);
  template <Op op, FusedOperand right_from>
  bool run_four_as(ValueStack& stack, Cursor& at, const Fused& fused);
  // The helpers kept out of line take the cursor's fields by value and give
  // the address where the task goes on, so that the loop's cursor never
  // leaves its registers; `run_plainly`, past every address, means that the
  // plain instructions run instead. (One word: a flag beside the address
  // would come back through memory.)
  using Next = std::uint64_t;
  static constexpr Next run_plainly = ~Next{0};
  static bool go_on(Cursor& at, Next next);
  Next append_to_slot(ValueStack& stack, Cursor at, const Fused& fused, std::uint64_t left);
  Next run_expression(ValueStack& stack, std::uint32_t base, const Fused& fused);
  StepResult run_task(Task& task);
  template <BinaryOperator Operator>
  StepResult binary(ValueStack& stack, std::uint32_t address);
  template <UnaryOperator Operator>
  StepResult unary(ValueStack& stack, std::uint32_t address);
  StepResult fail(Error error);
  StepResult fail(Status& status);
  StepResult fail_underflow(std::uint32_t address);
  // Called when the countdown has run out: false when the run must stop
  // before the instruction at hand, with the failure set.
  bool checkpoint();
  enum class EarlyCheckpoint : std::uint8_t { Taken, Stopped, NotHere };
  EarlyCheckpoint checkpoint_early(std::uint32_t countdown, std::uint32_t needed);
  void reload_countdown();
  bool concatenation_over_cap(const ValueStack& stack) const;
  StepResult fail_cap();

  // Where the walk starts: the root, or where a stopped walk stopped.
  std::size_t begin_walk();
  Error walk_failed(std::size_t head, Error error);
  // Notes the place of a failure that `task` met; cold.
  void note_failure(const Task& task, std::uint32_t address);
  Status visit(Task& task);
  StepResult resume(Task& task);
  Status finish_step(Task& task, StepResult result);
  void enqueue_children(const Task& task);
  void discard_children(Task& task);
  void discard_ended_children(Task& task);
  bool has_ended_child(const Task& task);

  StepResult call(Task& task, std::uint32_t address, const Instruction& instruction);
  StepResult start_call(Task& task, std::uint32_t address, NativeCallableGenerator& generator,
                        std::uint32_t arity);
  StepResult poll_call(Task& task, std::uint32_t address);
  StepResult group_call(Task& task, std::uint32_t address, std::uint32_t label,
                        std::uint32_t arity);
  StepResult spawn(Task& task, std::uint32_t address, const std::vector<CallEntry>& entries);
  StepResult get_property(Task& task, std::uint32_t address, const std::string& name);
  StepResult set_property(Task& task, std::uint32_t address, const std::string& name);

  // Detaches the task's call and terminates it when the task is alive;
  // a call whose terminate fails stays in `active_calls` and is never
  // invoked again.
  Status end_call(Task& task);
  Status end_tree(TaskRef top, bool end_tasks);

  Program program_;
  FusedProgram fused_;
  std::vector<Resolved> resolved_;  // one entry per address
  Labels labels_;
  CallableRegistry callables_;
  PropertyRegistry properties_;
  ActiveCalls active_calls_;
  CallId next_call_id_ = 0;
  TaskArena tasks_;
  TaskRef root_;
  std::vector<TaskRef> queue_;
  std::vector<TaskRef> pending_;
  std::optional<Error> failure_;

  RunMonitor* monitor_ = nullptr;
  std::optional<std::uint64_t> step_limit_;
  std::uint32_t countdown_ = check_interval;  // steps before the next checkpoint
  std::uint64_t steps_left_ = 0;              // under the limit, beyond the countdown
  bool stopped_at_checkpoint_ = false;
  std::optional<std::size_t> resume_at_;  // queue position of a stopped walk
  std::optional<FailurePlace> failure_place_;
};

}  // namespace vorn

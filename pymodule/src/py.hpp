// The thin layer between C++ and the Python C API: owned and borrowed
// references, and the guards that release or take the interpreter lock.
//
// Every Python object this module keeps is held by an `Owned`. Dropping one
// while this thread has given the lock away (during a compilation) must not
// touch the object, so such releases wait in a queue until the lock is next
// taken through this module.
#pragma once

#include <Python.h>
#include <cxxabi.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace vornpy {

// What the module knows of the running thread, read on every hook call and
// every release. The initial-exec model makes each read a plain load instead
// of a call into the dynamic loader; the record is small enough for the room
// the loader keeps for modules opened later.
struct ThreadRecord {
  static constexpr std::uintptr_t floor_unknown = UINTPTR_MAX;

  // False only while a `LockReleased` on this thread has the lock given away
  // and no `LockTaken` has taken it back.
  bool holds_lock = true;
  // Set for good once Python has begun to end this thread.
  bool ends = false;
  // See `stack_nearly_full`; found at the first hook call of the thread.
  std::uintptr_t stack_floor = floor_unknown;
};

[[gnu::tls_model("initial-exec")]] extern constinit thread_local ThreadRecord this_thread;

// Whether this thread holds the interpreter lock. Every entry into the module
// holds it; only `LockReleased` gives it away.
inline bool lock_held() {
  return this_thread.holds_lock;
}

// Marks this thread as being ended by the interpreter at its exit (the forced
// unwind of `pthread_exit`, which passes through our frames and must never be
// caught for good): it holds the lock no more and will not take it again, so
// the references dropped on the way out are queued, never touched.
void thread_ends();

// Runs `call`, a call into Python; a forced unwind that ends this thread
// inside it marks the thread as ending on its way through.
template <class Call>
auto into_python(Call&& call) -> decltype(call()) {
  try {
    return call();
  } catch (abi::__forced_unwind&) {
    thread_ends();
    throw;
  }
}

// Whether this thread's stack has so little room left that calling into
// Python again could overflow it. Python's own recursion limit counts calls,
// not bytes, and a chain of interpreters each running the next from a hook
// uses far more stack per call than Python code does.
std::uintptr_t find_stack_floor();
inline bool stack_nearly_full() {
  std::uintptr_t floor = this_thread.stack_floor;
  if (floor == ThreadRecord::floor_unknown) [[unlikely]]
    floor = find_stack_floor();
  const char here = 0;
  return reinterpret_cast<std::uintptr_t>(&here) < floor;
}

// Drops one reference: at once with the lock held, otherwise later.
void release_later(PyObject* object);
inline void release(PyObject* object) {
  if (lock_held())
    Py_DECREF(object);
  else
    release_later(object);
}

// Whether releases wait in the queue: asked by every method and lock guard,
// so it is read where they stand rather than through a call.
extern std::atomic<bool> releases_waiting;
void drain_waiting_releases();

// Carries out the releases queued while the lock was away. Lock held.
inline void drain_releases() {
  if (releases_waiting.load(std::memory_order_acquire)) [[unlikely]]
    drain_waiting_releases();
}

// A reference the caller does not own, valid while its owner keeps it.
class Borrowed {
 public:
  Borrowed(PyObject* object) : object_(object) {}  // NOLINT: a plain view
  PyObject* get() const { return object_; }

 private:
  PyObject* object_;
};

// One strong reference, released with its owner.
class Owned {
 public:
  Owned() = default;
  // Takes over a new reference, as the C API hands them out; null stays null.
  static Owned steal(PyObject* object) { return Owned(object); }
  // Adds a reference of its own to an object someone else holds.
  static Owned share(Borrowed object) {
    Py_XINCREF(object.get());
    return Owned(object.get());
  }

  Owned(Owned&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }

  PyObject* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Hands the reference to Python, as a method's result.
  PyObject* give() { return std::exchange(object_, nullptr); }
  void reset() {
    if (object_) release(std::exchange(object_, nullptr));
  }

 private:
  explicit Owned(PyObject* object) : object_(object) {}

  PyObject* object_ = nullptr;
};

// Lets other Python threads run for the guard's lifetime: a compilation, which
// touches no Python object except through hooks that take the lock back with
// `LockTaken`, and a long run for a moment now and then. Taking the lock back
// is where Python ends a thread at interpreter exit, so the destructor lets
// that unwind out, and takes nothing back while this thread is ending.
class LockReleased {
 public:
  LockReleased();
  ~LockReleased() noexcept(false);
  LockReleased(const LockReleased&) = delete;
  LockReleased& operator=(const LockReleased&) = delete;

 private:
  PyThreadState* thread_;
  bool was_held_;
};

// Makes sure this thread holds the lock for the guard's lifetime, taking it
// back if a `LockReleased` on this thread gave it away.
class LockTaken {
 public:
  // Every hook call makes one, nearly always with the lock already held.
  LockTaken() {
    if (!this_thread.holds_lock && !this_thread.ends) take();
  }
  ~LockTaken() {
    if (taken_) give_back();
  }
  LockTaken(const LockTaken&) = delete;
  LockTaken& operator=(const LockTaken&) = delete;

 private:
  void take();
  void give_back();

  std::optional<PyGILState_STATE> taken_;
};

// The UTF-8 bytes of a str, valid while the str lives; empty with a Python
// exception set when the text cannot be encoded (lone surrogates).
std::optional<std::string_view> utf8_of(Borrowed text);

// A new str from UTF-8 bytes; null with a Python exception on bad bytes.
Owned str_from(std::string_view text);

}  // namespace vornpy

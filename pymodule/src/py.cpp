// Releases deferred while the lock is given away, the lock guards, and UTF-8 views of strings.
#include "py.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vornpy {

namespace {

// References dropped while the lock was away, oldest first.
class PendingReleases {
 public:
  void add(PyObject* object) {
    std::lock_guard<std::mutex> guard(mutex_);
    objects_.push_back(object);
    releases_waiting.store(true, std::memory_order_release);
  }

  void drain() {
    std::vector<PyObject*> objects;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      objects.swap(objects_);
      releases_waiting.store(false, std::memory_order_release);
    }
    // A destructor run here may drop further references; with the lock held
    // those go at once.
    for (PyObject* object : objects)
      Py_DECREF(object);
  }

 private:
  std::mutex mutex_;
  std::vector<PyObject*> objects_;
};

// Whatever is still queued when the process ends stays unreleased: Python is
// gone by then.
PendingReleases& pending() {
  static PendingReleases releases;
  return releases;
}

}  // namespace

std::atomic<bool> releases_waiting = false;

[[gnu::tls_model("initial-exec")]] constinit thread_local ThreadRecord this_thread;

void thread_ends() {
  this_thread.ends = true;
  this_thread.holds_lock = false;
}

#if defined(__GLIBC__) && defined(__x86_64__)
// The first versions of these, which every C library on x86-64 has: the
// versions that a newer C library links by default would keep the module
// off older systems.
__asm__(".symver pthread_getattr_np,pthread_getattr_np@GLIBC_2.2.5");
__asm__(".symver pthread_attr_getstack,pthread_attr_getstack@GLIBC_2.2.5");
#endif

namespace {

// The lowest address this thread's stack may use before calling into Python
// counts as too deep: an eighth of the stack, and at least 256 KiB, stay
// free for Python and for the unwinding of an error. Found once per thread.
std::uintptr_t stack_floor() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  void* low = nullptr;
  std::size_t size = 0;
  const bool known = pthread_attr_getstack(&attributes, &low, &size) == 0;
  pthread_attr_destroy(&attributes);
  if (!known) return 0;
  const std::size_t reserve = std::max<std::size_t>(size / 8, std::size_t{256} << 10);
  return reinterpret_cast<std::uintptr_t>(low) + std::min(reserve, size / 2);
}

}  // namespace

[[gnu::noinline]] std::uintptr_t find_stack_floor() {
  this_thread.stack_floor = stack_floor();
  return this_thread.stack_floor;
}

void release_later(PyObject* object) {
  pending().add(object);
}

void drain_waiting_releases() {
  pending().drain();
}

LockReleased::LockReleased() : thread_(nullptr), was_held_(this_thread.holds_lock) {
  this_thread.holds_lock = false;
  thread_ = PyEval_SaveThread();
}

LockReleased::~LockReleased() noexcept(false) {
  if (this_thread.ends) return;
  into_python([this] { PyEval_RestoreThread(thread_); });
  this_thread.holds_lock = was_held_;
  drain_releases();
}

// While the runtime shuts down, Python ends any thread but its own that asks
// for the lock, here as in every extension: the unwind passes out through the
// frames that asked.
void LockTaken::take() {
  taken_ = into_python([] { return PyGILState_Ensure(); });
  this_thread.holds_lock = true;
  drain_releases();
}

void LockTaken::give_back() {
  if (this_thread.ends) return;
  this_thread.holds_lock = false;
  PyGILState_Release(*taken_);
}

std::optional<std::string_view> utf8_of(Borrowed text) {
  Py_ssize_t size = 0;
  const char* bytes = PyUnicode_AsUTF8AndSize(text.get(), &size);
  if (!bytes) return std::nullopt;
  return std::string_view(bytes, static_cast<std::size_t>(size));
}

Owned str_from(std::string_view text) {
  return Owned::steal(
      PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

}  // namespace vornpy

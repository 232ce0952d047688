#include "monitor.hpp"

namespace vornpy {

namespace {

using Clock = std::chrono::steady_clock;

// Python's own default, for when the setting cannot be read.
constexpr std::chrono::microseconds default_switch_interval{5000};

Clock::duration switch_interval() {
  PyObject* get = PySys_GetObject("getswitchinterval");  // borrowed
  Owned seconds = get ? Owned::steal(PyObject_CallNoArgs(get)) : Owned();
  const double value = seconds ? PyFloat_AsDouble(seconds.get()) : -1.0;
  if (value <= 0.0) {
    PyErr_Clear();
    return default_switch_interval;
  }
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
}

}  // namespace

void PythonMonitor::begin() {
  ++calls_;
  interrupt_.reset();
}

vorn::Status PythonMonitor::check() {
  if (PyErr_CheckSignals() < 0) {
    interrupt_ = Owned::steal(PyErr_GetRaisedException());
    // Never shown: the method raises the handler's exception instead.
    return vorn::Error{vorn::HostError{"interrupted by a signal handler"}};
  }
  share_lock();
  return std::nullopt;
}

// The clock is read only here, every few thousand instructions; a run is
// timed from its first checkpoint. A thread waiting for the lock asks its
// holder to hand it over once it has waited a whole switch interval with no
// release in between; a release only wakes it to wait anew, and retaking the
// lock at once wins it back. So the lock goes away half an interval later
// than that: by then a waiter has asked, and the release hands it over.
void PythonMonitor::share_lock() {
  const Clock::time_point now = Clock::now();
  if (timed_call_ != calls_) {
    timed_call_ = calls_;
    since_ = now;
    interval_ = switch_interval() * 3 / 2;
    return;
  }
  if (now - since_ < interval_) return;
  { LockReleased released; }
  since_ = Clock::now();
}

bool PythonMonitor::raise_interrupt() {
  if (!interrupt_) return false;
  PyErr_SetRaisedException(interrupt_.give());
  return true;
}

}  // namespace vornpy

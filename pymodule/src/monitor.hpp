// What an interpreter does for Python while a long run goes on: Python's
// signal handlers run, so that Ctrl-C stops a runaway script, and once a
// switch interval has passed the interpreter lock is given away for a moment,
// so that other Python threads run too, as they do beside Python's own code.
#pragma once

#include <chrono>
#include <cstdint>

#include "py.hpp"
#include "vorn/error.hpp"
#include "vorn/native.hpp"

namespace vornpy {

class PythonMonitor final : public vorn::RunMonitor {
 public:
  // Marks the start of a run or stop, from which its time is measured.
  void begin();
  vorn::Status check() override;

  // After a run or stop failed: raises the exception that a signal handler
  // raised and stopped it with, unchanged, if that is why it failed.
  bool raise_interrupt();

 private:
  void share_lock();

  Owned interrupt_;  // what a signal handler raised
  std::uint64_t calls_ = 0;
  std::uint64_t timed_call_ = 0;
  std::chrono::steady_clock::time_point since_;
  std::chrono::steady_clock::duration interval_{};
};

}  // namespace vornpy

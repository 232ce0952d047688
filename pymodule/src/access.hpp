// The per-object access flag: any number of shared accesses, or one exclusive
// access, at a time. A conflicting access is refused at once rather than
// waited for, which also refuses a hook calling back into the object that is
// running it.
#pragma once

#include <atomic>
#include <optional>
#include <utility>

namespace vornpy {

class AccessFlag {
 public:
  bool try_exclusive() {
    int expected = free_;
    return state_.compare_exchange_strong(expected, exclusive_, std::memory_order_acquire);
  }
  void end_exclusive() { state_.store(free_, std::memory_order_release); }

  bool try_shared() {
    int current = state_.load(std::memory_order_relaxed);
    while (current != exclusive_) {
      if (state_.compare_exchange_weak(current, current + 1, std::memory_order_acquire))
        return true;
    }
    return false;
  }
  void end_shared() { state_.fetch_sub(1, std::memory_order_release); }

 private:
  static constexpr int free_ = 0;
  static constexpr int exclusive_ = -1;

  // Free, the count of shared accesses, or the exclusive mark.
  std::atomic<int> state_ = free_;
};

// One access in progress, ended with the guard on every way out.
class Access {
 public:
  // Empty with RuntimeError "Already borrowed" set when refused.
  static std::optional<Access> exclusive(AccessFlag& flag);
  // Empty with RuntimeError "Already mutably borrowed" set when refused.
  static std::optional<Access> shared(AccessFlag& flag);

  Access(Access&& other) noexcept
      : flag_(std::exchange(other.flag_, nullptr)), exclusive_(other.exclusive_) {}
  Access& operator=(Access&&) = delete;
  ~Access() {
    if (!flag_) return;
    if (exclusive_)
      flag_->end_exclusive();
    else
      flag_->end_shared();
  }

 private:
  Access(AccessFlag& flag, bool exclusive) : flag_(&flag), exclusive_(exclusive) {}

  AccessFlag* flag_;
  bool exclusive_;
};

}  // namespace vornpy

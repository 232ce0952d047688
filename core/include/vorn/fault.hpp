// Broken internal invariants. These are not reported errors: no input can
// cause them, so they end the current operation entirely. The Python layer
// catches `FatalFault` at its boundary and raises its dedicated fault type.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace vorn {

class FatalFault : public std::exception {
 public:
  explicit FatalFault(std::string what) : what_(std::move(what)) {}
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::string what_;
};

[[noreturn]] void fatal_fault(std::string_view what);

// Writes `text` and a line feed to the process's standard output file
// descriptor at once, bypassing any buffer. A failed write is a fatal fault.
void write_stdout_line(std::string_view text);

}  // namespace vorn

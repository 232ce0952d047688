// What the fuzz targets share: reporting a broken property the way a
// sanitizer would, and a standard output that swallows diagnostics. Their
// natives are the named fakes of core/tests/fakes.hpp.
#pragma once

#include <unistd.h>

#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "vorn/interpreter.hpp"

namespace vorn::fuzz {

// The property under test failed: report it the way a sanitizer would, so
// that the fuzzer keeps the input.
[[noreturn]] inline void broken(std::string_view what) {
  std::fprintf(stderr, "fuzz invariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

inline void require(bool holds, std::string_view what) {
  if (!holds) broken(what);
}

// Syntax errors write diagnostic lines to standard output; a fuzzer has no
// use for them, but the writes must still succeed.
inline void silence_stdout() {
  const int null = ::open("/dev/null", O_WRONLY);
  if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0) broken("cannot open /dev/null");
  ::close(null);
}

// Where an error of `run` or `stop` happened, and where the tasks stand:
// errors at addresses inside the program, lines within the text, depths one
// deeper than a parent's at most. (A task may stand anywhere: a jump out of
// the program is not an error until the task's next step, which ends it.)
inline void check_places(Interpreter& interpreter, const Status& failure,
                         std::uint32_t text_lines) {
  const auto size = static_cast<std::uint32_t>(interpreter.program().size());
  if (failure) {
    const ErrorPlace place = interpreter.place_of(*failure);
    require(!place.address || *place.address < size, "an error placed outside the program");
    require(!place.line || (*place.line >= 1 && *place.line <= text_lines),
            "an error placed outside the text");
  }
  std::uint32_t depth = 0;
  for (const TaskView& task : interpreter.tasks()) {
    require(task.address < size || !task.line, "a line for a task outside the program");
    require(!task.line || (*task.line >= 1 && *task.line <= text_lines),
            "a task standing outside the text");
    require(task.depth >= depth && task.depth <= depth + 1, "tasks out of walk order");
    require(!task.call || task.state == TaskState::Calling, "a call named outside a native call");
    depth = task.depth;
  }
}

inline std::uint32_t count_lines(std::string_view text) {
  std::uint32_t lines = 1;
  for (char c : text)
    lines += c == '\n';
  return lines;
}

}  // namespace vorn::fuzz

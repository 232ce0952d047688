// What the fuzz targets share: reporting a broken property the way a
// sanitizer would, and a standard output that swallows diagnostics. Their
// natives are the named fakes of core/tests/fakes.hpp.
#pragma once

#include <unistd.h>

#include <fcntl.h>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "vorn/interpreter.hpp"
#include "vorn/ir.hpp"
#include "vorn/unicode.hpp"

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

// A program that starts tasks at every step grows its tree by up to the step
// limit at each run; its tasks are looked at while they number no more than
// this, so that such an input stays quick.
constexpr std::size_t tasks_looked_at = 4096;

// Where an error of `run` or `stop` happened, and where the tasks stand:
// errors at addresses inside the program, lines within the text, depths one
// deeper than a parent's at most. (A task may stand anywhere: a jump out of
// the program is not an error until the task's next step, which ends it.)
// Returns whether to look at the tasks after the next run: not once they
// have outnumbered `tasks_looked_at`.
inline bool check_places(Interpreter& interpreter, const Status& failure, std::uint32_t text_lines,
                         bool look_at_tasks = true) {
  const auto size = static_cast<std::uint32_t>(interpreter.program().size());
  if (failure) {
    const ErrorPlace place = interpreter.place_of(*failure);
    require(!place.address || *place.address < size, "an error placed outside the program");
    require(!place.line || (*place.line >= 1 && *place.line <= text_lines),
            "an error placed outside the text");
  }
  if (!look_at_tasks) return false;
  const std::vector<TaskView> tasks = interpreter.tasks();
  std::uint32_t depth = 0;
  for (const TaskView& task : tasks) {
    require(task.address < size || !task.line, "a line for a task outside the program");
    require(!task.line || (*task.line >= 1 && *task.line <= text_lines),
            "a task standing outside the text");
    require(task.depth >= depth && task.depth <= depth + 1, "tasks out of walk order");
    require(!task.call || task.state == TaskState::Calling, "a call named outside a native call");
    depth = task.depth;
  }
  return tasks.size() <= tasks_looked_at;
}

// Whether the text form carries a string or name: the reader ends it at a
// double quote or a line feed, and finds the quotes around it only while they
// stay clusters of their own (labels are written bare).
inline bool writable(std::string_view text, bool quoted) {
  if (text.find_first_of("\"\n") != std::string_view::npos) return false;
  if (!quoted || text.empty()) return true;
  const std::string line = '"' + std::string(text) + '"';
  unicode::Clusters clusters(line);
  const std::string_view first = clusters.next();
  std::string_view last = first;
  while (!clusters.done())
    last = clusters.next();
  return first == "\"" && last == "\"" && last.data() != first.data();
}

// Whether the text form carries every string and name of the program.
inline bool writable(const Program& program) {
  for (const Instruction& instruction : program) {
    switch (shape_of(instruction.op)) {
      case OperandShape::Label:
        if (!writable(instruction.name(), false)) return false;
        break;
      case OperandShape::Name:
      case OperandShape::Call:
        if (!writable(instruction.name(), true)) return false;
        break;
      case OperandShape::Value:
        if (instruction.value().is_string() && !writable(instruction.value().as_string(), true))
          return false;
        break;
      case OperandShape::Entries:
        for (const CallEntry& entry : instruction.entries())
          if (!writable(entry.name, true)) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

inline std::uint32_t count_lines(std::string_view text) {
  std::uint32_t lines = 1;
  for (char c : text)
    lines += c == '\n';
  return lines;
}

}  // namespace vorn::fuzz

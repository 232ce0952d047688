// Arbitrary IR text through the reader. Text that reads must write out as
// text that reads again, into the same text: the form is stable after one
// round. The writer refuses exactly the programs with a string or name it
// cannot carry. Text that does not read must name one of its lines.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "checks.hpp"
#include "vorn/ir.hpp"

namespace vorn::fuzz {
namespace {

// Lines as the reader counts them: a line feed at the very end starts none.
std::size_t line_count(std::string_view text) {
  const auto feeds = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

void fuzz(std::string_view text) {
  Result<Program> program = parse_program(text);
  if (!program) {
    require(program.error().is<IrError>(), "the reader failed with something else");
    const std::uint32_t line = program.error().as<IrError>().line;
    require(line >= 1 && line <= line_count(text), "the reader blamed a line that is not there");
    return;
  }
  // The reader takes a string between its first and last byte, so what reads
  // may hold a double quote or a combining mark at its edge; the writer
  // refuses exactly those programs.
  Result<std::string> written = render_program(*program);
  if (!written) {
    require(written.error().is<IrError>(), "the writer failed with something else");
    require(!writable(*program), "IR that reads and can be carried cannot be written");
    return;
  }
  require(writable(*program), "the writer wrote a program it cannot carry");
  Result<Program> again = parse_program(*written);
  if (!again) broken("written IR does not read back: " + render(again.error()));
  Result<std::string> rewritten = render_program(*again);
  require(rewritten.ok() && *rewritten == *written, "written IR is not stable");
  for (const Instruction& instruction : *again) {
    Result<Instruction> alone = parse_instruction(render_instruction(instruction));
    require(alone.ok() && *alone == instruction, "one instruction does not read back alone");
  }
}

}  // namespace
}  // namespace vorn::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorn::fuzz::fuzz(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

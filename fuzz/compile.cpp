// Arbitrary source text through the whole pipeline: compile it twice on one
// compiler (the two results must agree), write the program as IR text and
// read it back (it must be the same program; the writer refuses exactly the
// programs with a string or name the text form cannot carry), then hand it to
// an interpreter and run it a few times.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "checks.hpp"
#include "fakes.hpp"
#include "vorn/ir.hpp"
#include "vorn/lib.hpp"

namespace vorn::fuzz {
namespace {

// By their traits: drive fails to generate, open fails its poll, blink fails
// to terminate; speed fails both to read and to say whether it is settable,
// pos and lamp are not settable.
constexpr std::string_view callables[] = {"move", "wait",  "say",  "turn", "beep",
                                          "scan", "drive", "open", "blink"};
constexpr std::string_view properties[] = {"speed", "pos", "flag", "name", "lamp", "door"};
constexpr int max_runs = 6;

void register_natives(Compiler& compiler) {
  for (std::string_view name : callables) {
    Status status = compiler.register_callable(
        std::string(name), std::make_unique<fakes::NamedGenerator>(std::string(name)));
    require(!status, "registering a callable failed");
  }
  for (std::string_view name : properties) {
    Status status = compiler.register_property(
        std::string(name), std::make_unique<fakes::NamedProperty>(std::string(name)));
    require(!status, "registering a property failed");
  }
}

std::string rendered(const Errors& errors) {
  std::string out;
  for (const Error& error : errors) {
    render(error, out);
    out.push_back('\n');
  }
  return out;
}

void check_text_form(const Program& program) {
  Result<std::string> text = render_program(program);
  require(text.ok() == writable(program), "the writer refused a program it can carry");
  if (!text) return;
  Result<Program> read = parse_program(*text);
  if (!read) broken("compiled IR does not read back: " + render(read.error()));
  require(*read == program, "compiled IR reads back as another program");
}

void run(Interpreter& interpreter, std::uint32_t lines) {
  bool look_at_tasks = true;
  for (int i = 0; i < max_runs; ++i) {
    Result<bool> finished = interpreter.run();
    look_at_tasks = check_places(interpreter, finished ? Status{} : Status{finished.error()}, lines,
                                 look_at_tasks);
    if (!finished || *finished) break;
  }
  if (interpreter.stop()) return;
  for (const auto& [id, call] : interpreter.active_calls()) {
    const auto* host_call = dynamic_cast<const fakes::NamedCall*>(call.get());
    require(host_call != nullptr && host_call->terminated(), "stop left calls in progress");
  }
}

void fuzz(std::string_view source) {
  CompilerSlot slot;
  register_natives(compiler_in(slot));
  CompileResult first = compile(slot, source);
  CompileResult second = compile(slot, source);
  require(first.ok() || first.program.empty(), "a failed compilation left a program");
  require(first.places.size() == first.errors.size(), "compile errors without their places");
  for (const SourcePlace& place : first.places)
    require(place.line >= 1 && place.line <= count_lines(source) && place.column >= 1,
            "a compile error placed outside the source");
  require(first.program == second.program, "compiling twice gave two programs");
  require(rendered(first.errors) == rendered(second.errors),
          "compiling twice gave two error lists");
  if (!first.ok()) return;

  check_text_form(first.program);
  Result<Interpreter> interpreter =
      into_interpreter(slot, std::move(first.program), std::move(first.map));
  require(interpreter.ok(), "the hand-over to an interpreter failed");
  interpreter->set_step_limit(VORN_FUZZ_STEP_LIMIT);
  run(*interpreter, count_lines(source));
}

}  // namespace
}  // namespace vorn::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vorn::fuzz::silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorn::fuzz::fuzz(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

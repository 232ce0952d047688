// Compiling source text into a slot's compiler, and handing the program to an interpreter.
#include "vorn/lib.hpp"

#include <utility>

namespace vorn {

// Each call works on the one compiler its slot holds, built on first use and kept for later calls,
// including the handover that takes its registry.
Compiler& compiler_in(CompilerSlot& slot) {
  if (!slot) slot.emplace();
  return *slot;
}

CompileResult compile(CompilerSlot& slot, std::string_view source) {
  return compiler_in(slot).compile(source);
}

CompileResult compile(CompilerSlot& slot, std::string_view source, DiagnosticSink& sink) {
  return compiler_in(slot).compile(source, sink);
}

Result<Interpreter> into_interpreter(CompilerSlot& slot, Program program, SourceMap map) {
  Compiler& compiler = compiler_in(slot);
  // Checked before the registry is taken, so a refused call leaves the compiler's registry in
  // place.
  if (compiler.compiling()) return Error{CompilerRunning{}};
  Registry registry = compiler.take_registry();
  return Interpreter(std::move(registry.callables), std::move(registry.properties),
                     std::move(program), std::move(map));
}

}  // namespace vorn

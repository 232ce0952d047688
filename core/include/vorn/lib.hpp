// The library's entry points for a host: compiling source text, and handing
// a compiled program over to a new interpreter.
//
// A host-side object may hold no compiler until it first needs one; these
// entries create it on demand in the slot they are given.
#pragma once

#include <optional>
#include <string_view>

#include "vorn/compiler.hpp"
#include "vorn/error.hpp"
#include "vorn/interpreter.hpp"
#include "vorn/ir.hpp"

namespace vorn {

using CompilerSlot = std::optional<Compiler>;

// The compiler in the slot, made with empty registries if there was none.
Compiler& compiler_in(CompilerSlot& slot);

CompileResult compile(CompilerSlot& slot, std::string_view source);
CompileResult compile(CompilerSlot& slot, std::string_view source, DiagnosticSink& sink);

// Moves the compiler's registries and the program into a new interpreter;
// the two share nothing afterwards, and the compiler stays usable with empty
// registries. Refused while the compiler is compiling.
Result<Interpreter> into_interpreter(CompilerSlot& slot, Program program, SourceMap map = {});

}  // namespace vorn

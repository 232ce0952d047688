// The Python class `Compiler`: turns source text into a program that becomes
// an `Interpreter` or IR text, keeping the errors of its last compilation.
#pragma once

#include "py.hpp"

namespace vornpy {

// Made on the first call, the same class after; null with a Python exception
// set when making it fails.
PyTypeObject* compiler_type();

}  // namespace vornpy

// The Python class `Interpreter`: one library interpreter, driven by `run`
// once per tick of the host's loop.
#pragma once

#include "py.hpp"
#include "vorn/interpreter.hpp"

namespace vornpy {

// Made on the first call, the same class after; null with a Python exception
// set when making it fails.
PyTypeObject* interpreter_type();

// A new `Interpreter` object around `core`; null with a Python exception set.
PyObject* wrap_interpreter(vorn::Interpreter core);

}  // namespace vornpy

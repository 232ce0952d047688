// The classes a host builds its natives from: `Callable`, `CallableGenerator`
// and `Prop` to subclass, and `Arg`, the compile-time view of a call argument.
#pragma once

#include "py.hpp"
#include "vorn/native.hpp"

namespace vornpy {

// Each makes its class on the first call and returns the same one after;
// null with a Python exception set when making it fails.
PyTypeObject* arg_type();
PyTypeObject* callable_type();
PyTypeObject* callable_generator_type();
PyTypeObject* prop_type();

// A type test that consults no __instancecheck__ hook.
bool is_instance_of(Borrowed object, PyTypeObject* type);

// A new `Arg` describing one argument of a call site.
Owned new_arg(const vorn::ArgDescriptor& descriptor);

}  // namespace vornpy

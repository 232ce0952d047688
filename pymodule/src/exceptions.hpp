// How failures cross into Python: library errors become `VornError`, fatal
// faults become the dedicated fault type, and a Python exception raised by a
// host object becomes a library error again.
#pragma once

#include <cxxabi.h>

#include <exception>
#include <new>
#include <string_view>

#include "py.hpp"
#include "vorn/error.hpp"
#include "vorn/fault.hpp"
#include "vorn/interpreter.hpp"

namespace vornpy {

// Each raises and returns null, for `return raise_...(...)` from a method.
// The exception a host object raised for a `HostError` becomes the new
// exception's `__cause__`.
PyObject* raise_vorn_error(const vorn::Error& error);
// The same, with the attributes `line`, `group` and `address` of the place
// the error happened at, and, when the place names an instruction on a known
// line, the note "at line N" (", in group 'G'" in a group's code). Every
// `VornError` has the three attributes; they are None where unknown.
PyObject* raise_vorn_error(const vorn::Error& error, const vorn::ErrorPlace& place);
PyObject* raise_vorn_message(std::string_view message);
PyObject* raise_fault(const vorn::FatalFault& fault);

// None for a status without error; otherwise raises it and returns null.
PyObject* none_or_error(const vorn::Status& status);

// Takes the pending Python exception away and turns it into the `HostError`
// carrying its repr(), which keeps the exception itself as its cause. The
// fault type is not converted: it continues as a fault of the method that
// called the host object.
vorn::Error take_host_error();

// The exception kept with a `HostError`, or null for any other error.
Borrowed cause_of(const vorn::Error& error);

// Drops the tracebacks of the exceptions kept with `errors`, and of those
// chained to them. Errors that an object keeps must not hold frames: a frame
// that refers to the object back would make a cycle through an object that
// the cycle collector cannot see, and neither would ever be released.
void drop_tracebacks(const vorn::Errors& errors);

// The repr() of an exception object, as a `HostError` shows it.
vorn::Error host_error_of(Borrowed exception);

// The `HostError` of a TypeError carrying `message`, which this module made
// rather than a host object raised.
vorn::Error host_type_error(std::string_view message);

// The frame of every method: queued releases first, then the body; a fatal
// fault anywhere inside surfaces as the fault type instead of a crash, and
// exhausted memory as MemoryError. What each body leaves behind when memory
// runs out is what a failure of its operation leaves. The unwind that ends a
// thread at interpreter exit passes through: this thread must end.
template <class Body>
auto guarded(Body&& body) -> decltype(body()) {
  drain_releases();
  try {
    return body();
  } catch (abi::__forced_unwind&) {
    thread_ends();
    throw;
  } catch (const vorn::FatalFault& fault) {
    raise_fault(fault);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& failure) {
    raise_fault(vorn::FatalFault(failure.what()));
  }
  return {};
}

}  // namespace vornpy

// How failures cross into Python: library errors become `VornError`, fatal
// faults become the dedicated fault type, and a Python exception raised by a
// host object becomes a library error again.
#pragma once

#include <string_view>

#include "vorn/error.hpp"
#include "vorn/fault.hpp"
#include "py.hpp"

namespace vornpy {

// Each raises and returns null, for `return raise_...(...)` from a method.
PyObject* raise_vorn_error(const vorn::Error& error);
PyObject* raise_vorn_message(std::string_view message);
PyObject* raise_fault(const vorn::FatalFault& fault);

// None for a status without error; otherwise raises it and returns null.
PyObject* none_or_error(const vorn::Status& status);

// Takes the pending Python exception away and turns it into the `HostError`
// carrying its repr(). The fault type is not converted: it continues as a
// fault of the method that called the host object.
vorn::Error take_host_error();

// The repr() of an exception object, as a `HostError` shows it.
vorn::Error host_error_of(Borrowed exception);

// The `HostError` of a TypeError carrying `message`, which this module made
// rather than a host object raised.
vorn::Error host_type_error(std::string_view message);

// The frame of every method: queued releases first, then the body; a fatal
// fault anywhere inside surfaces as the fault type instead of a crash.
template <class Body>
auto guarded(Body&& body) noexcept -> decltype(body()) {
  drain_releases();
  try {
    return body();
  } catch (const vorn::FatalFault& fault) {
    raise_fault(fault);
    return {};
  }
}

}  // namespace vornpy

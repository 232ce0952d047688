// Raising `VornError` and the fault type, and turning a host's exception into an error.
#include "exceptions.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace vornpy {

namespace {

// Both exception types are made on first need and live as long as the
// process; these pointers never own them.
PyObject* vorn_error_type = nullptr;
PyObject* fault_type = nullptr;

constexpr std::string_view generic_fault_text = "an internal invariant of vornlangpy was broken";

void write_stderr_line(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nowhere left to say it
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

PyObject* vorn_error() {
  if (!vorn_error_type) {
    vorn_error_type = PyErr_NewException("vornlangpy.VornError", PyExc_Exception, nullptr);
    if (!vorn_error_type) vorn::fatal_fault("Failed to initialize new exception type.");
  }
  return vorn_error_type;
}

PyObject* fault() {
  if (!fault_type) {
    fault_type = PyErr_NewException("vornlangpy.FatalFault", PyExc_BaseException, nullptr);
    if (!fault_type) {
      // Without a type to raise there is no way left to report the fault.
      write_stderr_line("vornlangpy: cannot create the fault exception type");
      std::abort();
    }
  }
  return fault_type;
}

bool is_fault(Borrowed exception) {
  return fault_type &&
         PyObject_TypeCheck(exception.get(), reinterpret_cast<PyTypeObject*>(fault_type));
}

// The text a fault exception was raised with, for raising it again further out.
std::string fault_text(Borrowed exception) {
  Owned text = Owned::steal(PyObject_Str(exception.get()));
  std::optional<std::string_view> bytes;
  if (text) bytes = utf8_of(text.get());
  if (!bytes) {
    PyErr_Clear();
    return std::string(generic_fault_text);
  }
  return std::string(*bytes);
}

}  // namespace

PyObject* raise_vorn_message(std::string_view message) {
  PyObject* type = vorn_error();
  Owned text = str_from(message);
  if (!text) vorn::fatal_fault("an error message is not valid UTF-8");
  PyErr_SetObject(type, text.get());
  return nullptr;
}

PyObject* raise_vorn_error(const vorn::Error& error) {
  return raise_vorn_message(vorn::render(error));
}

PyObject* none_or_error(const vorn::Status& status) {
  if (status) return raise_vorn_error(*status);
  Py_RETURN_NONE;
}

PyObject* raise_fault(const vorn::FatalFault& failure) {
  std::string_view text = failure.what();
  if (text.empty()) text = generic_fault_text;
  std::string diagnostic = "vornlangpy: fatal internal fault: ";
  diagnostic.append(text);
  write_stderr_line(diagnostic);
  PyObject* type = fault();
  Owned message = str_from(text);
  if (!message) {
    PyErr_Clear();
    message = str_from(generic_fault_text);
  }
  PyErr_SetObject(type, message.get());
  return nullptr;
}

vorn::Error host_error_of(Borrowed exception) {
  Owned repr = Owned::steal(PyObject_Repr(exception.get()));
  std::optional<std::string_view> text;
  if (repr) text = utf8_of(repr.get());
  if (!text) {
    PyErr_Clear();
    vorn::fatal_fault("the repr() of an exception raised by a host object failed");
  }
  return vorn::HostError{std::string(*text)};
}

vorn::Error host_type_error(std::string_view message) {
  Owned text = str_from(message);
  if (!text) return take_host_error();
  Owned exception =
      Owned::steal(PyObject_CallFunctionObjArgs(PyExc_TypeError, text.get(), nullptr));
  if (!exception) return take_host_error();
  return host_error_of(exception.get());
}

vorn::Error take_host_error() {
  Owned exception = Owned::steal(PyErr_GetRaisedException());
  if (!exception) vorn::fatal_fault("a host object failed without raising an exception");
  if (is_fault(exception.get())) vorn::fatal_fault(fault_text(exception.get()));
  return host_error_of(exception.get());
}

}  // namespace vornpy

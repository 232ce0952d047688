// Converting runtime values to Python objects and back, and hooks' boolean results.
#include "conversions.hpp"

#include <string>

#include "exceptions.hpp"

namespace vornpy {

namespace {

bool has_text(Borrowed text, std::string_view expected) {
  return text.get() && PyUnicode_Check(text.get()) &&
         PyUnicode_EqualToUTF8AndSize(text.get(), expected.data(),
                                      static_cast<Py_ssize_t>(expected.size()));
}

// numpy's boolean scalars are told by their type's name and module, so that
// numpy need not be imported, nor even installed.
bool is_numpy_bool(Borrowed object) {
  PyTypeObject* type = Py_TYPE(object.get());
  Owned module = Owned::steal(PyType_GetModuleName(type));
  if (!module || !has_text(module.get(), "numpy")) {
    PyErr_Clear();
    return false;
  }
  Owned name = Owned::steal(PyType_GetName(type));
  if (!name) {
    PyErr_Clear();
    return false;
  }
  return has_text(name.get(), "bool_") || has_text(name.get(), "bool");
}

// The HostError of the TypeError that refusing `object` as a bool raises.
vorn::Error not_a_bool(Borrowed object) {
  Owned type_name = Owned::steal(PyType_GetName(Py_TYPE(object.get())));
  std::optional<std::string_view> given;
  if (type_name) given = utf8_of(type_name.get());
  if (!given) return take_host_error();
  std::string message = "'";
  message.append(*given).append("' object cannot be converted to 'bool'");
  return host_type_error(message);
}

std::optional<bool> as_bool(Borrowed object) {
  if (PyBool_Check(object.get())) return object.get() == Py_True;
  if (!is_numpy_bool(object)) return std::nullopt;
  int truth = PyObject_IsTrue(object.get());
  if (truth < 0) {
    PyErr_Clear();
    return std::nullopt;
  }
  return truth == 1;
}

}  // namespace

Owned to_python(const vorn::Value& value) {
  switch (value.type()) {
    case vorn::ValueType::Number:
      return Owned::steal(PyFloat_FromDouble(value.as_number()));
    case vorn::ValueType::String:
      return str_from(value.as_string());
    case vorn::ValueType::Bool:
      return Owned::steal(PyBool_FromLong(value.as_bool() ? 1 : 0));
    case vorn::ValueType::Nil:
      return Owned::share(Py_None);
  }
  vorn::fatal_fault("a value of no known type");
}

std::optional<vorn::Value> from_python(Borrowed object) {
  // Floats and plain ints, the common case, are neither bools nor numpy's,
  // which spares the look at the type's module.
  const bool plain_number = PyFloat_Check(object.get()) || PyLong_CheckExact(object.get());
  if (!plain_number) {
    if (std::optional<bool> truth = as_bool(object)) return vorn::Value::boolean(*truth);
  }
  double number = PyFloat_AsDouble(object.get());
  if (number != -1.0 || !PyErr_Occurred()) return vorn::Value::number(number);
  PyErr_Clear();
  if (object.get() == Py_None) return vorn::Value::nil();
  if (PyUnicode_Check(object.get())) {
    std::optional<std::string_view> text = utf8_of(object);
    if (text) return vorn::Value::string(std::string(*text));
    PyErr_Clear();
  }
  return std::nullopt;
}

vorn::Result<bool> bool_from_python(Borrowed object) {
  if (std::optional<bool> truth = as_bool(object)) return *truth;
  return not_a_bool(object);
}

Owned int_or_none(const std::optional<std::uint32_t>& number) {
  if (!number) return Owned::share(Py_None);
  return Owned::steal(PyLong_FromUnsignedLong(*number));
}

Owned str_or_none(const std::optional<std::string>& text) {
  if (!text) return Owned::share(Py_None);
  return str_from(*text);
}

}  // namespace vornpy

// The Python class `Interpreter`: its methods over one library interpreter.
#include "interpreter_class.hpp"

#include <optional>

#include "access.hpp"
#include "arguments.hpp"
#include "docs.hpp"
#include "exceptions.hpp"
#include "instance.hpp"
#include "methods.hpp"
#include "registration.hpp"

namespace vornpy {

namespace {

struct InterpreterContent {
  explicit InterpreterContent(vorn::Interpreter core) : core(std::move(core)) {}

  AccessFlag access;
  vorn::Interpreter core;
};

using InterpreterInstance = Instance<InterpreterContent>;

constexpr std::string_view ir_parameter[] = {"ir"};

PyObject* interpreter_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    auto matched = match<1>(Signature{"Interpreter", "__new__", ir_parameter, 0}, args, kwargs);
    if (!matched) return nullptr;
    PyObject* ir = (*matched)[0];
    if (!ir || ir == Py_None) return wrap_interpreter(vorn::Interpreter());
    std::optional<std::string_view> text = text_argument("ir", ir);
    if (!text) return nullptr;
    vorn::Result<vorn::Interpreter> core = vorn::Interpreter::from_ir(*text);
    if (!core) return raise_vorn_error(core.error());
    return wrap_interpreter(std::move(*core));
  });
}

PyObject* register_callable(InterpreterContent& content, Matched arguments) {
  auto registration = callable_registration(arguments);
  if (!registration) return nullptr;
  return none_or_error(content.core.register_callable(std::move(registration->name),
                                                      std::move(registration->adapter)));
}

PyObject* register_property(InterpreterContent& content, Matched arguments) {
  auto registration = property_registration(arguments);
  if (!registration) return nullptr;
  return none_or_error(content.core.register_property(std::move(registration->name),
                                                      std::move(registration->adapter)));
}

PyObject* reset(InterpreterContent& content, Matched) {
  return none_or_error(content.core.reset());
}

PyObject* stop(InterpreterContent& content, Matched) {
  return none_or_error(content.core.stop());
}

// Called once per tick of the host's loop; the call allocates nothing.
PyObject* run(InterpreterContent& content, Matched) {
  vorn::Result<bool> finished = content.core.run();
  if (!finished) return raise_vorn_error(finished.error());
  return PyBool_FromLong(!*finished);
}

// The methods in the order the class lists them; see `Method` for adding one.
constexpr auto interpreter_methods = method_table<InterpreterContent>(
    "Interpreter", interpreter_type,
    {
        {"check_if_callable", value_parameters, AccessMode::none, docs::check_if_callable,
         check_if_callable, METH_STATIC},
        {"register_callable", registration_parameters, AccessMode::exclusive,
         docs::register_callable, register_callable},
        {"check_if_prop", value_parameters, AccessMode::none, docs::check_if_prop, check_if_prop,
         METH_STATIC},
        {"register_property", registration_parameters, AccessMode::exclusive,
         docs::register_property, register_property},
        {"reset", {}, AccessMode::exclusive, docs::reset, reset},
        {"stop", {}, AccessMode::exclusive, docs::stop, stop},
        {"run", {}, AccessMode::exclusive, docs::run, run},
    });

PyTypeObject* make_interpreter_type() {
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>(docs::interpreter)},
      {Py_tp_new, reinterpret_cast<void*>(interpreter_new)},
      {Py_tp_dealloc, reinterpret_cast<void*>(InterpreterInstance::dealloc)},
      {Py_tp_methods, method_defs<interpreter_methods>()},
      {0, nullptr},
  };
  PyType_Spec blueprint = {"builtins.Interpreter", data_size<InterpreterContent>(), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots};
  return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&blueprint));
}

}  // namespace

PyTypeObject* interpreter_type() {
  return class_once<make_interpreter_type>();
}

PyObject* wrap_interpreter(vorn::Interpreter core) {
  PyTypeObject* type = interpreter_type();
  if (!type) return nullptr;
  return InterpreterInstance::create(type, std::move(core));
}

}  // namespace vornpy

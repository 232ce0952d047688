#include "interpreter_class.hpp"

#include <optional>
#include <type_traits>

#include "access.hpp"
#include "arguments.hpp"
#include "docs.hpp"
#include "exceptions.hpp"
#include "instance.hpp"
#include "monitor.hpp"
#include "registration.hpp"

namespace vornpy {

namespace {

struct InterpreterContent {
  explicit InterpreterContent(vorn::Interpreter core) : core(std::move(core)) {
    this->core.set_monitor(&monitor);
  }
  InterpreterContent(const InterpreterContent&) = delete;
  InterpreterContent& operator=(const InterpreterContent&) = delete;

  AccessFlag access;
  PythonMonitor monitor;  // before the core, which refers to it
  vorn::Interpreter core;
};

using InterpreterInstance = Instance<InterpreterContent>;

constexpr std::string_view ir_parameter[] = {"ir"};

// Matches the arguments, then runs `body` on the interpreter's content under
// exclusive access. Every instance method but the static checks goes here.
template <std::size_t N, class Body>
PyObject* exclusive_method(std::string_view function, std::span<const std::string_view> parameters,
                           PyObject* self, PyObject* args, PyObject* kwargs, Body&& body) {
  return guarded([&]() -> PyObject* {
    auto matched = match<N>(Signature{function, parameters, parameters.size()}, args, kwargs);
    if (!matched) return nullptr;
    InterpreterContent& content = InterpreterInstance::of(self, interpreter_type());
    std::optional<Access> access = Access::exclusive(content.access);
    if (!access) return nullptr;
    if constexpr (std::is_invocable_v<Body, vorn::Interpreter&, const Arguments<N>&>)
      return body(content.core, *matched);
    else
      return body(content, *matched);
  });
}

// A run or a stop: a signal handler's exception leaves it unchanged.
PyObject* run_once(InterpreterContent& content) {
  content.monitor.begin();
  vorn::Result<bool> finished = content.core.run();
  if (!finished) return content.monitor.raise_failure(finished.error());
  return PyBool_FromLong(!*finished);
}

PyObject* stop_once(InterpreterContent& content) {
  content.monitor.begin();
  vorn::Status status = content.core.stop();
  if (status) return content.monitor.raise_failure(*status);
  Py_RETURN_NONE;
}

PyObject* none_or_error(const vorn::Status& status) {
  if (status) return raise_vorn_error(*status);
  Py_RETURN_NONE;
}

PyObject* interpreter_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    auto matched = match<1>(Signature{"Interpreter.__new__", ir_parameter, 0}, args, kwargs);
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

PyObject* interpreter_check_if_callable(PyObject*, PyObject* args, PyObject* kwargs) {
  return check_if_callable("Interpreter.check_if_callable", args, kwargs);
}

PyObject* interpreter_check_if_prop(PyObject*, PyObject* args, PyObject* kwargs) {
  return check_if_prop("Interpreter.check_if_prop", args, kwargs);
}

PyObject* interpreter_register_callable(PyObject* self, PyObject* args, PyObject* kwargs) {
  return exclusive_method<2>(
      "Interpreter.register_callable", registration_parameters, self, args, kwargs,
      [](vorn::Interpreter& core, const Arguments<2>& arguments) -> PyObject* {
        auto registration = callable_registration(arguments);
        if (!registration) return nullptr;
        return none_or_error(core.register_callable(std::move(registration->name),
                                                    std::move(registration->adapter)));
      });
}

PyObject* interpreter_register_property(PyObject* self, PyObject* args, PyObject* kwargs) {
  return exclusive_method<2>(
      "Interpreter.register_property", registration_parameters, self, args, kwargs,
      [](vorn::Interpreter& core, const Arguments<2>& arguments) -> PyObject* {
        auto registration = property_registration(arguments);
        if (!registration) return nullptr;
        return none_or_error(core.register_property(std::move(registration->name),
                                                    std::move(registration->adapter)));
      });
}

PyObject* interpreter_reset(PyObject* self, PyObject* args, PyObject* kwargs) {
  return exclusive_method<0>(
      "Interpreter.reset", {}, self, args, kwargs,
      [](vorn::Interpreter& core, const Arguments<0>&) { return none_or_error(core.reset()); });
}

PyObject* interpreter_stop(PyObject* self, PyObject* args, PyObject* kwargs) {
  return exclusive_method<0>(
      "Interpreter.stop", {}, self, args, kwargs,
      [](InterpreterContent& content, const Arguments<0>&) { return stop_once(content); });
}

PyObject* interpreter_run(PyObject* self, PyObject* args, PyObject* kwargs) {
  return exclusive_method<0>(
      "Interpreter.run", {}, self, args, kwargs,
      [](InterpreterContent& content, const Arguments<0>&) { return run_once(content); });
}

// `run` is called once per tick of the host's loop. The usual call without
// arguments goes straight to the core; any arguments take the generic path,
// which gives the errors of every other method.
PyObject* interpreter_run_fast(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  if (nargs != 0 || kwnames) return call_generic(interpreter_run, self, args, nargs, kwnames);
  return guarded([&]() -> PyObject* {
    InterpreterContent& content = InterpreterInstance::of(self, interpreter_type());
    std::optional<Access> access = Access::exclusive(content.access);
    if (!access) return nullptr;
    return run_once(content);
  });
}

PyTypeObject* make_interpreter_type() {
  static PyMethodDef methods[] = {
      method("check_if_callable", interpreter_check_if_callable, docs::check_if_callable,
             METH_STATIC),
      method("register_callable", interpreter_register_callable, docs::register_callable),
      method("check_if_prop", interpreter_check_if_prop, docs::check_if_prop, METH_STATIC),
      method("register_property", interpreter_register_property, docs::register_property),
      method("reset", interpreter_reset, docs::reset),
      method("stop", interpreter_stop, docs::stop),
      fast_method("run", interpreter_run_fast, docs::run),
      end_of_methods,
  };
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>(docs::interpreter)},
      {Py_tp_new, reinterpret_cast<void*>(interpreter_new)},
      {Py_tp_dealloc, reinterpret_cast<void*>(InterpreterInstance::dealloc)},
      {Py_tp_methods, methods},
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

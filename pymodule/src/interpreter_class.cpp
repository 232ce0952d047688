#include "interpreter_class.hpp"

#include <optional>

#include "access.hpp"
#include "arguments.hpp"
#include "docs.hpp"
#include "exceptions.hpp"
#include "instance.hpp"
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

// Matches the arguments, then runs `body` on the core interpreter under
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
    return body(content.core, *matched);
  });
}

// The same under shared access, for the methods that only look.
template <class Body>
PyObject* shared_method(std::string_view function, PyObject* self, PyObject* args,
                        PyObject* kwargs, Body&& body) {
  return guarded([&]() -> PyObject* {
    if (!match<0>(Signature{function, {}, 0}, args, kwargs)) return nullptr;
    InterpreterContent& content = InterpreterInstance::of(self, interpreter_type());
    std::optional<Access> access = Access::shared(content.access);
    if (!access) return nullptr;
    return body(content.core);
  });
}

PyObject* none_or_error(const vorn::Status& status) {
  if (status) return raise_vorn_error(*status);
  Py_RETURN_NONE;
}

// An error of `run` or `stop`, raised with the place it happened at.
PyObject* raise_placed(vorn::Interpreter& core, const vorn::Error& error) {
  return raise_vorn_error(error, core.place_of(error));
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
    if (!core) {
      vorn::ErrorPlace place;
      if (core.error().is<vorn::IrError>()) place.line = core.error().as<vorn::IrError>().line;
      return raise_vorn_error(core.error(), place);
    }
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
      [](vorn::Interpreter& core, const Arguments<0>&) -> PyObject* {
        vorn::Status status = core.stop();
        if (status) return raise_placed(core, *status);
        Py_RETURN_NONE;
      });
}

PyObject* interpreter_run(PyObject* self, PyObject* args, PyObject* kwargs) {
  return exclusive_method<0>("Interpreter.run", {}, self, args, kwargs,
                             [](vorn::Interpreter& core, const Arguments<0>&) -> PyObject* {
                               vorn::Result<bool> finished = core.run();
                               if (!finished) return raise_placed(core, finished.error());
                               return PyBool_FromLong(!*finished);
                             });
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
    vorn::Result<bool> finished = content.core.run();
    if (!finished) return raise_placed(content.core, finished.error());
    return PyBool_FromLong(!*finished);
  });
}

Owned int_or_none(const std::optional<std::uint32_t>& number) {
  if (!number) return Owned::share(Py_None);
  return Owned::steal(PyLong_FromUnsignedLong(*number));
}

Owned str_or_none(const std::optional<std::string>& text) {
  if (!text) return Owned::share(Py_None);
  return str_from(*text);
}

constexpr std::string_view state_names[] = {"running", "calling", "waiting", "ended"};

Owned task_entry(const vorn::TaskView& task) {
  Owned entry = Owned::steal(PyDict_New());
  if (!entry) return {};
  Owned fields[] = {
      str_or_none(task.group),
      int_or_none(task.line),
      Owned::steal(PyLong_FromUnsignedLong(task.address)),
      str_from(state_names[static_cast<std::size_t>(task.state)]),
      str_or_none(task.call),
      Owned::steal(PyLong_FromUnsignedLong(task.depth)),
  };
  constexpr const char* keys[] = {"group", "line", "address", "state", "call", "depth"};
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    if (!fields[i] || PyDict_SetItemString(entry.get(), keys[i], fields[i].get()) < 0) return {};
  }
  return entry;
}

PyObject* interpreter_tasks(PyObject* self, PyObject* args, PyObject* kwargs) {
  return shared_method("Interpreter.tasks", self, args, kwargs,
                       [](vorn::Interpreter& core) -> PyObject* {
                         Owned list = Owned::steal(PyList_New(0));
                         if (!list) return nullptr;
                         for (const vorn::TaskView& task : core.tasks()) {
                           Owned entry = task_entry(task);
                           if (!entry || PyList_Append(list.get(), entry.get()) < 0)
                             return nullptr;
                         }
                         return list.give();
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
      method("tasks", interpreter_tasks, docs::tasks),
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

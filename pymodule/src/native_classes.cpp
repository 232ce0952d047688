#include "native_classes.hpp"

#include <array>
#include <optional>
#include <string>

#include "access.hpp"
#include "arguments.hpp"
#include "docs.hpp"
#include "exceptions.hpp"
#include "instance.hpp"

namespace vornpy {

namespace {

// ---------------------------------------------------------------------------
// The base classes
//
// `Callable`, `CallableGenerator` and `Prop` add nothing to the instance
// lay-out of `object`, so that one class may derive from several of them.
// Their default methods hold the interpreter lock throughout and run no
// Python code, so no other access to the instance can overlap theirs; they
// need no access flag stored in the instance.

constexpr std::string_view args_parameter[] = {"args"};
constexpr std::string_view value_parameter[] = {"value"};

Signature signature_of(std::string_view function, std::span<const std::string_view> parameters) {
  return Signature{function, parameters, parameters.size()};
}

Signature no_arguments(std::string_view function) {
  return Signature{function, {}, 0};
}

// The default hooks' refusals ("'call' is not implemnted" and the like) are
// fixed texts that hosts may match: the misspelling stays.
PyObject* not_implemented(const char* message) {
  PyErr_SetString(PyExc_NotImplementedError, message);
  return nullptr;
}

// Makes an instance of the class actually called, so that a subclass's
// __init__ receives the arguments, which this constructor ignores.
PyObject* new_base_instance(PyTypeObject* type, PyObject*, PyObject*) {
  auto allocate = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  return allocate(type, 0);
}

// Accepts and ignores anything as well, so that a subclass's __init__ may pass
// its arguments on with super().__init__(...).
int init_base_instance(PyObject*, PyObject*, PyObject*) {
  return 0;
}

PyObject* callable_call(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    if (!match<0>(no_arguments("Callable.call"), args, kwargs)) return nullptr;
    return not_implemented("'call' is not implemnted");
  });
}

PyObject* callable_terminate(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    if (!match<0>(no_arguments("Callable.terminate"), args, kwargs)) return nullptr;
    Py_RETURN_NONE;
  });
}

PyObject* generator_method(std::string_view function, const char* refusal, PyObject* args,
                           PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    auto matched = match<1>(signature_of(function, args_parameter), args, kwargs);
    if (!matched || !list_argument("args", (*matched)[0])) return nullptr;
    return not_implemented(refusal);
  });
}

PyObject* generator_generate(PyObject*, PyObject* args, PyObject* kwargs) {
  return generator_method("CallableGenerator.generate", "'generate' is not implemnted", args,
                          kwargs);
}

PyObject* generator_check_syntax(PyObject*, PyObject* args, PyObject* kwargs) {
  return generator_method("CallableGenerator.check_syntax", "'check_syntax' is not implemnted",
                          args, kwargs);
}

PyObject* prop_get(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    if (!match<0>(no_arguments("Prop.get"), args, kwargs)) return nullptr;
    return not_implemented("'get' is not implemnted");
  });
}

PyObject* prop_set(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    if (!match<1>(signature_of("Prop.set", value_parameter), args, kwargs)) return nullptr;
    return not_implemented("'set' is not implemnted");
  });
}

PyObject* prop_is_settable(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    if (!match<0>(no_arguments("Prop.is_settable"), args, kwargs)) return nullptr;
    Py_RETURN_FALSE;
  });
}

PyTypeObject* make_base_class(const char* name, const char* doc, PyMethodDef* methods) {
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>(doc)},
      {Py_tp_new, reinterpret_cast<void*>(new_base_instance)},
      {Py_tp_init, reinterpret_cast<void*>(init_base_instance)},
      {Py_tp_methods, methods},
      {0, nullptr},
  };
  PyType_Spec blueprint = {
      name, 0, 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_IMMUTABLETYPE, slots};
  return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&blueprint));
}

// ---------------------------------------------------------------------------
// Arg

struct ArgContent {
  explicit ArgContent(std::optional<std::string> word) : word(std::move(word)) {}

  AccessFlag access;
  std::optional<std::string> word;  // absent for a value
};

using ArgInstance = Instance<ArgContent>;

constexpr std::string_view s_parameter[] = {"s"};

// Runs `body` on the argument's content under shared access.
template <class Body>
PyObject* with_arg(PyObject* self, Body&& body) {
  ArgContent& arg = ArgInstance::of(self, arg_type());
  std::optional<Access> access = Access::shared(arg.access);
  if (!access) return nullptr;
  return body(arg);
}

PyObject* arg_is_value(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    if (!match<0>(no_arguments("Arg.is_value"), args, kwargs)) return nullptr;
    return with_arg(self, [](ArgContent& arg) { return PyBool_FromLong(!arg.word); });
  });
}

PyObject* arg_is_word(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    if (!match<0>(no_arguments("Arg.is_word"), args, kwargs)) return nullptr;
    return with_arg(self, [](ArgContent& arg) { return PyBool_FromLong(arg.word.has_value()); });
  });
}

PyObject* arg_matches_word(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    auto matched = match<1>(signature_of("Arg.matches_word", s_parameter), args, kwargs);
    if (!matched) return nullptr;
    return with_arg(self, [&](ArgContent& arg) -> PyObject* {
      std::optional<std::string_view> text = text_argument("s", (*matched)[0]);
      if (!text) return nullptr;
      return PyBool_FromLong(arg.word && *arg.word == *text);
    });
  });
}

PyTypeObject* make_arg_type() {
  static PyMethodDef methods[] = {
      method("is_value", arg_is_value, docs::is_value),
      method("is_word", arg_is_word, docs::is_word),
      method("matches_word", arg_matches_word, docs::matches_word),
      end_of_methods,
  };
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>(docs::arg)},
      {Py_tp_dealloc, reinterpret_cast<void*>(ArgInstance::dealloc)},
      {Py_tp_methods, methods},
      {0, nullptr},
  };
  PyType_Spec blueprint = {
      "builtins.Arg", data_size<ArgContent>(), 0,
      Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
  return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&blueprint));
}

PyTypeObject* make_callable_type() {
  static PyMethodDef methods[] = {
      method("call", callable_call, docs::call),
      method("terminate", callable_terminate, docs::terminate),
      end_of_methods,
  };
  return make_base_class("builtins.Callable", docs::callable, methods);
}

PyTypeObject* make_callable_generator_type() {
  static PyMethodDef methods[] = {
      method("generate", generator_generate, docs::generate),
      method("check_syntax", generator_check_syntax, docs::check_syntax),
      end_of_methods,
  };
  return make_base_class("builtins.CallableGenerator", docs::callable_generator, methods);
}

PyTypeObject* make_prop_type() {
  static PyMethodDef methods[] = {
      method("get", prop_get, docs::get),
      method("set", prop_set, docs::set),
      method("is_settable", prop_is_settable, docs::is_settable),
      end_of_methods,
  };
  return make_base_class("builtins.Prop", docs::prop, methods);
}

}  // namespace

PyTypeObject* arg_type() {
  return class_once<make_arg_type>();
}
PyTypeObject* callable_type() {
  return class_once<make_callable_type>();
}
PyTypeObject* callable_generator_type() {
  return class_once<make_callable_generator_type>();
}
PyTypeObject* prop_type() {
  return class_once<make_prop_type>();
}

bool is_instance_of(Borrowed object, PyTypeObject* type) {
  return type && PyObject_TypeCheck(object.get(), type);
}

Owned new_arg(const vorn::ArgDescriptor& descriptor) {
  PyTypeObject* type = arg_type();
  if (!type) return Owned();
  return Owned::steal(ArgInstance::create(type, descriptor.word));
}

}  // namespace vornpy

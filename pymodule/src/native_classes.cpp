// The classes `Callable`, `CallableGenerator`, `Prop` and `Arg`, with their default methods.
#include "native_classes.hpp"

#include <array>
#include <optional>
#include <string>

#include "access.hpp"
#include "arguments.hpp"
#include "docs.hpp"
#include "exceptions.hpp"
#include "instance.hpp"
#include "methods.hpp"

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

PyObject* call(Matched) {
  return not_implemented("'call' is not implemnted");
}

PyObject* terminate(Matched) {
  Py_RETURN_NONE;
}

PyObject* generate(Matched arguments) {
  if (!list_argument("args", arguments[0])) return nullptr;
  return not_implemented("'generate' is not implemnted");
}

PyObject* check_syntax(Matched arguments) {
  if (!list_argument("args", arguments[0])) return nullptr;
  return not_implemented("'check_syntax' is not implemnted");
}

PyObject* get(Matched) {
  return not_implemented("'get' is not implemnted");
}

PyObject* set(Matched) {
  return not_implemented("'set' is not implemnted");
}

PyObject* is_settable(Matched) {
  Py_RETURN_FALSE;
}

// The methods of each base class in the order the class lists them; see
// `Method` for adding one.
constexpr auto callable_methods =
    method_table<NoContent>("Callable", nullptr,
                            {
                                {"call", {}, AccessMode::none, docs::call, call},
                                {"terminate", {}, AccessMode::none, docs::terminate, terminate},
                            });

constexpr auto callable_generator_methods = method_table<NoContent>(
    "CallableGenerator", nullptr,
    {
        {"generate", args_parameter, AccessMode::none, docs::generate, generate},
        {"check_syntax", args_parameter, AccessMode::none, docs::check_syntax, check_syntax},
    });

constexpr auto prop_methods = method_table<NoContent>(
    "Prop", nullptr,
    {
        {"get", {}, AccessMode::none, docs::get, get},
        {"set", value_parameter, AccessMode::none, docs::set, set},
        {"is_settable", {}, AccessMode::none, docs::is_settable, is_settable},
    });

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

PyObject* is_value(ArgContent& arg, Matched) {
  return PyBool_FromLong(!arg.word);
}

PyObject* is_word(ArgContent& arg, Matched) {
  return PyBool_FromLong(arg.word.has_value());
}

PyObject* matches_word(ArgContent& arg, Matched arguments) {
  std::optional<std::string_view> text = text_argument("s", arguments[0]);
  if (!text) return nullptr;
  return PyBool_FromLong(arg.word && *arg.word == *text);
}

// The methods in the order the class lists them; see `Method` for adding one.
constexpr auto arg_methods = method_table<ArgContent>(
    "Arg", arg_type,
    {
        {"is_value", {}, AccessMode::shared, docs::is_value, is_value},
        {"is_word", {}, AccessMode::shared, docs::is_word, is_word},
        {"matches_word", s_parameter, AccessMode::shared, docs::matches_word, matches_word},
    });

PyTypeObject* make_arg_type() {
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>(docs::arg)},
      {Py_tp_dealloc, reinterpret_cast<void*>(ArgInstance::dealloc)},
      {Py_tp_methods, method_defs<arg_methods>()},
      {0, nullptr},
  };
  PyType_Spec blueprint = {
      "builtins.Arg", data_size<ArgContent>(), 0,
      Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
  return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&blueprint));
}

PyTypeObject* make_callable_type() {
  return make_base_class("builtins.Callable", docs::callable, method_defs<callable_methods>());
}

PyTypeObject* make_callable_generator_type() {
  return make_base_class("builtins.CallableGenerator", docs::callable_generator,
                         method_defs<callable_generator_methods>());
}

PyTypeObject* make_prop_type() {
  return make_base_class("builtins.Prop", docs::prop, method_defs<prop_methods>());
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

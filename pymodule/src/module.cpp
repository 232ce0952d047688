// The module `vornlangpy`: one module object per process, holding the six
// classes, importable only from the first Python interpreter that imported it.
#include <atomic>
#include <cstdint>

#include "compiler_class.hpp"
#include "docs.hpp"
#include "exceptions.hpp"
#include "host.hpp"
#include "interpreter_class.hpp"
#include "native_classes.hpp"
#include "py.hpp"

namespace vornpy {

namespace {

struct ClassEntry {
  const char* name;
  PyTypeObject* (*type)();
};

// In the order of `__all__`.
constexpr ClassEntry classes[] = {
    {"Interpreter", interpreter_type},
    {"Compiler", compiler_type},
    {"Arg", arg_type},
    {"Callable", callable_type},
    {"CallableGenerator", callable_generator_type},
    {"Prop", prop_type},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "vornlangpy",
    docs::module,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The identifier of the Python interpreter that first imported the module.
std::atomic<std::int64_t> owner_interpreter = -1;

// Made once, kept for the life of the process.
PyObject* module_object = nullptr;

// Python's state is per interpreter and this module's is per process, so a
// second interpreter must not share it.
bool refuse_other_interpreters() {
  std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (current < 0) return false;
  std::int64_t expected = -1;
  if (owner_interpreter.compare_exchange_strong(expected, current) || expected == current)
    return true;
  PyErr_SetString(PyExc_ImportError,
                  "vornlangpy does not support subinterpreters: it was already imported by "
                  "another interpreter in this process");
  return false;
}

// Appends to `__all__` first, then sets the attribute.
bool add_class(PyObject* module, const ClassEntry& entry) {
  PyTypeObject* type = entry.type();
  if (!type) return false;
  PyObject* attributes = PyModule_GetDict(module);
  PyObject* all = PyDict_GetItemString(attributes, "__all__");
  if (!all) {
    Owned created = Owned::steal(PyList_New(0));
    if (!created || PyDict_SetItemString(attributes, "__all__", created.get()) < 0)
      vorn::fatal_fault("cannot create the module's __all__");
    all = created.get();
  }
  Owned name = Owned::steal(PyUnicode_FromString(entry.name));
  if (!name || PyList_Append(all, name.get()) < 0)
    vorn::fatal_fault("cannot append to the module's __all__");
  return PyModule_AddObjectRef(module, entry.name, reinterpret_cast<PyObject*>(type)) == 0;
}

PyObject* initialise() {
  if (!refuse_other_interpreters()) return nullptr;
  if (module_object) return Owned::share(module_object).give();
  if (!intern_hook_names()) return nullptr;
  Owned module = Owned::steal(PyModule_Create(&definition));
  if (!module) return nullptr;
  for (const ClassEntry& entry : classes) {
    if (!add_class(module.get(), entry)) return nullptr;
  }
  module_object = Owned::share(module.get()).give();
  return module.give();
}

}  // namespace

}  // namespace vornpy

PyMODINIT_FUNC PyInit_vornlangpy() {
  return vornpy::guarded([] { return vornpy::initialise(); });
}

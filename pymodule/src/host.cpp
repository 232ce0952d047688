// The adapters calling Python natives and properties for the library.
#include "host.hpp"

#include <array>
#include <string>
#include <vector>

#include "conversions.hpp"
#include "exceptions.hpp"
#include "native_classes.hpp"

namespace vornpy {

namespace {

enum class Hook : std::size_t { Generate, CheckSyntax, Call, Terminate, Get, Set, IsSettable };

constexpr std::array<const char*, 7> hook_texts = {
    "generate", "check_syntax", "call", "terminate", "get", "set", "is_settable",
};

// Interned once and kept for the life of the process.
std::array<PyObject*, 7> hook_names = {};

PyObject* name_of(Hook hook) {
  return hook_names[static_cast<std::size_t>(hook)];
}

// Under the limited API each mention of None, True or False is a call; they
// are immortal, so each is asked for once.
struct Singletons {
  PyObject* none = Py_None;
  PyObject* true_object = Py_True;
  PyObject* false_object = Py_False;
};

const Singletons& singletons() {
  static const Singletons known;
  return known;
}

// Calls the hook on `object` with positional arguments; what it returned,
// or the `HostError` of what it raised. The caller holds the lock. A hook may
// run another interpreter whose hooks run another, and so on: each level
// counts against Python's recursion limit and is refused with RecursionError
// when the stack runs short, so that a deep chain never overflows it.
vorn::Result<Owned> call_hook(Borrowed object, Hook hook, std::span<PyObject* const> args = {}) {
  std::array<PyObject*, 2> vector = {object.get(), nullptr};
  if (args.size() + 1 > vector.size()) vorn::fatal_fault("a hook called with too many arguments");
  for (std::size_t i = 0; i < args.size(); ++i)
    vector[i + 1] = args[i];
  if (stack_nearly_full()) {
    PyErr_SetString(PyExc_RecursionError,
                    "maximum recursion depth exceeded while calling a Vorn host object");
    return take_host_error();
  }
  if (Py_EnterRecursiveCall(" while calling a Vorn host object")) return take_host_error();
  Owned result = Owned::steal(into_python([&] {
    return PyObject_VectorcallMethod(name_of(hook), vector.data(), args.size() + 1, nullptr);
  }));
  Py_LeaveRecursiveCall();
  if (!result) return take_host_error();
  return result;
}

vorn::Result<Owned> list_of_values(std::span<const vorn::Value> values) {
  Owned list = Owned::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list) return take_host_error();
  for (std::size_t i = 0; i < values.size(); ++i) {
    Owned item = to_python(values[i]);
    // The list takes the item's reference.
    if (!item || PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item.give()) < 0)
      return take_host_error();
  }
  return list;
}

vorn::Result<Owned> list_of_args(const vorn::ArgDescriptors& descriptors) {
  Owned list = Owned::steal(PyList_New(0));
  if (!list) return take_host_error();
  for (const vorn::ArgDescriptor& descriptor : descriptors) {
    Owned arg = new_arg(descriptor);
    if (!arg || PyList_Append(list.get(), arg.get()) < 0) return take_host_error();
  }
  return list;
}

// The description of an `InvalidCallable`: the name of the object's type.
vorn::Error invalid_callable(Borrowed object) {
  Owned name = Owned::steal(PyType_GetName(Py_TYPE(object.get())));
  std::optional<std::string_view> text;
  if (name) text = utf8_of(name.get());
  if (!text) return take_host_error();
  return vorn::InvalidCallable{std::string(*text)};
}

}  // namespace

bool intern_hook_names() {
  for (std::size_t i = 0; i < hook_texts.size(); ++i) {
    if (hook_names[i]) continue;
    hook_names[i] = PyUnicode_InternFromString(hook_texts[i]);
    if (!hook_names[i]) return false;
  }
  return true;
}

vorn::Result<std::unique_ptr<vorn::NativeCallable>> HostGenerator::generate(
    std::span<const vorn::Value> args) {
  LockTaken lock;
  vorn::Result<Owned> list = list_of_values(args);
  if (!list) return std::move(list.error());
  PyObject* hook_args[] = {list->get()};
  vorn::Result<Owned> result = call_hook(generator_.get(), Hook::Generate, hook_args);
  if (!result) return std::move(result.error());
  if (!is_instance_of(result->get(), callable_type())) return invalid_callable(result->get());
  return std::unique_ptr<vorn::NativeCallable>(std::make_unique<HostCallable>(std::move(*result)));
}

vorn::Status HostGenerator::check_syntax(const vorn::ArgDescriptors& args) {
  LockTaken lock;
  vorn::Result<Owned> list = list_of_args(args);
  if (!list) return std::move(list.error());
  PyObject* hook_args[] = {list->get()};
  vorn::Result<Owned> result = call_hook(generator_.get(), Hook::CheckSyntax, hook_args);
  if (!result) return std::move(result.error());
  return std::nullopt;
}

vorn::Result<bool> HostCallable::call() {
  LockTaken lock;
  vorn::Result<Owned> result = call_hook(callable_.get(), Hook::Call);
  if (!result) return std::move(result.error());
  const Singletons& known = singletons();
  if (result->get() == known.none || result->get() == known.true_object) return true;
  if (result->get() == known.false_object) return false;
  return bool_from_python(result->get());
}

vorn::Status HostCallable::terminate() {
  LockTaken lock;
  vorn::Result<Owned> result = call_hook(callable_.get(), Hook::Terminate);
  if (!result) return std::move(result.error());
  return std::nullopt;
}

vorn::Result<vorn::Value> HostProperty::get() {
  LockTaken lock;
  vorn::Result<Owned> result = call_hook(property_.get(), Hook::Get);
  if (!result) return std::move(result.error());
  if (std::optional<vorn::Value> value = from_python(result->get())) return std::move(*value);
  return host_type_error("Only primitive types allowed");
}

vorn::Status HostProperty::set(vorn::Value value) {
  LockTaken lock;
  Owned argument = to_python(value);
  if (!argument) return take_host_error();
  PyObject* hook_args[] = {argument.get()};
  vorn::Result<Owned> result = call_hook(property_.get(), Hook::Set, hook_args);
  if (!result) return std::move(result.error());
  return std::nullopt;
}

vorn::Result<bool> HostProperty::is_settable() {
  LockTaken lock;
  vorn::Result<Owned> result = call_hook(property_.get(), Hook::IsSettable);
  if (!result) return std::move(result.error());
  return bool_from_python(result->get());
}

}  // namespace vornpy

// The C++ content of an instance of one of the module's final classes, kept
// in the type's own data area of the object, after what `object` lays out.
#pragma once

#include <memory>
#include <new>
#include <utility>

#include "py.hpp"

namespace vornpy {

template <class Content>
class Instance {
 public:
  // The type must have been made with a basic size of -sizeof(Content).
  static Content& of(PyObject* self, PyTypeObject* type) {
    return *std::launder(static_cast<Content*>(PyObject_GetTypeData(self, type)));
  }

  // A new instance of `type` holding a Content made from `args`; null with
  // a Python exception set when allocation fails.
  template <class... Args>
  static PyObject* create(PyTypeObject* type, Args&&... args) {
    auto allocate = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* self = allocate(type, 0);
    if (!self) return nullptr;
    std::construct_at(static_cast<Content*>(PyObject_GetTypeData(self, type)),
                      std::forward<Args>(args)...);
    return self;
  }

  // The type's deallocator: the content first, then the object's memory, then
  // the instance's reference to its heap type.
  static void dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    std::destroy_at(&of(self, type));
    auto free = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free(self);
    Py_DECREF(type);
  }
};

// The basic size to declare for a class whose instances hold a Content.
template <class Content>
constexpr int data_size() {
  return -static_cast<int>(sizeof(Content));
}

}  // namespace vornpy

namespace vornpy {

// The class that `make` makes, made on the first call that succeeds and
// kept for the life of the process; null with a Python exception set while
// making it fails.
template <PyTypeObject* (*make)()>
PyTypeObject* class_once() {
  static PyTypeObject* type = nullptr;
  if (!type) type = make();
  return type;
}

}  // namespace vornpy

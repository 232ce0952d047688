#include "compiler_class.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "access.hpp"
#include "arguments.hpp"
#include "docs.hpp"
#include "exceptions.hpp"
#include "instance.hpp"
#include "interpreter_class.hpp"
#include "vorn/lib.hpp"
#include "registration.hpp"

namespace vornpy {

namespace {

// After any compilation exactly one outcome is stored: a program and no
// errors, or no program and that compilation's errors. `into_interpreter`
// leaves an empty program behind, `into_raw` none.
struct CompilerContent {
  AccessFlag access;
  vorn::CompilerSlot compiler;  // made on first need, then kept
  std::optional<vorn::Program> program;
  vorn::SourceMap map;  // where the program's instructions came from
  vorn::Errors errors;
  std::vector<vorn::SourcePlace> places;  // where each error lies
  bool quiet = false;                     // no diagnostic lines while compiling
};

using CompilerInstance = Instance<CompilerContent>;

constexpr std::string_view source_parameter[] = {"source"};
constexpr std::string_view quiet_parameter[] = {"quiet"};

template <std::size_t N, class Body>
PyObject* compiler_method(bool exclusive, std::string_view function,
                          std::span<const std::string_view> parameters, PyObject* self,
                          PyObject* args, PyObject* kwargs, Body&& body) {
  return guarded([&]() -> PyObject* {
    auto matched = match<N>(Signature{function, parameters, parameters.size()}, args, kwargs);
    if (!matched) return nullptr;
    CompilerContent& content = CompilerInstance::of(self, compiler_type());
    std::optional<Access> access =
        exclusive ? Access::exclusive(content.access) : Access::shared(content.access);
    if (!access) return nullptr;
    return body(content, *matched);
  });
}

template <std::size_t N, class Body>
PyObject* exclusive_method(std::string_view function, std::span<const std::string_view> parameters,
                           PyObject* self, PyObject* args, PyObject* kwargs, Body&& body) {
  return compiler_method<N>(true, function, parameters, self, args, kwargs,
                            std::forward<Body>(body));
}

template <class Body>
PyObject* shared_method(std::string_view function, PyObject* self, PyObject* args, PyObject* kwargs,
                        Body&& body) {
  return compiler_method<0>(false, function, {}, self, args, kwargs, std::forward<Body>(body));
}

PyObject* none_or_error(const vorn::Status& status) {
  if (status) return raise_vorn_error(*status);
  Py_RETURN_NONE;
}

PyObject* no_program() {
  return raise_vorn_message("No program to convert");
}

PyObject* compiler_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    if (!match<0>(Signature{"Compiler.__new__", {}, 0}, args, kwargs)) return nullptr;
    return CompilerInstance::create(type);
  });
}

PyObject* compiler_check_if_callable(PyObject*, PyObject* args, PyObject* kwargs) {
  return check_if_callable("Compiler.check_if_callable", args, kwargs);
}

PyObject* compiler_check_if_prop(PyObject*, PyObject* args, PyObject* kwargs) {
  return check_if_prop("Compiler.check_if_prop", args, kwargs);
}

PyObject* compiler_register_callable(PyObject* self, PyObject* args, PyObject* kwargs) {
  return exclusive_method<2>(
      "Compiler.register_callable", registration_parameters, self, args, kwargs,
      [](CompilerContent& content, const Arguments<2>& arguments) -> PyObject* {
        auto registration = callable_registration(arguments);
        if (!registration) return nullptr;
        return none_or_error(vorn::compiler_in(content.compiler)
                                 .register_callable(std::move(registration->name),
                                                    std::move(registration->adapter)));
      });
}

PyObject* compiler_register_property(PyObject* self, PyObject* args, PyObject* kwargs) {
  return exclusive_method<2>(
      "Compiler.register_property", registration_parameters, self, args, kwargs,
      [](CompilerContent& content, const Arguments<2>& arguments) -> PyObject* {
        auto registration = property_registration(arguments);
        if (!registration) return nullptr;
        return none_or_error(vorn::compiler_in(content.compiler)
                                 .register_property(std::move(registration->name),
                                                    std::move(registration->adapter)));
      });
}

// The whole compilation runs without the interpreter lock; the hooks it calls
// take it back for themselves. The source stays valid meanwhile: the call's
// argument tuple keeps the str alive, and a str never changes.
PyObject* compiler_compile(PyObject* self, PyObject* args, PyObject* kwargs) {
  return exclusive_method<1>(
      "Compiler.compile", source_parameter, self, args, kwargs,
      [](CompilerContent& content, const Arguments<1>& arguments) -> PyObject* {
        std::optional<std::string_view> source = text_argument("source", arguments[0]);
        if (!source) return nullptr;
        bool compiled = false;
        {
          LockReleased released;
          content.errors.clear();
          content.places.clear();
          content.program.reset();
          content.map = {};
          vorn::DiagnosticSink& sink = content.quiet ? vorn::nowhere() : vorn::standard_output();
          vorn::CompileResult result = vorn::compile(content.compiler, *source, sink);
          compiled = result.ok();
          if (compiled) {
            content.program = std::move(result.program);
            content.map = std::move(result.map);
          } else {
            content.errors = std::move(result.errors);
            content.places = std::move(result.places);
          }
        }
        return PyBool_FromLong(compiled);
      });
}

PyObject* compiler_print_errors(PyObject* self, PyObject* args, PyObject* kwargs) {
  return shared_method("Compiler.print_errors", self, args, kwargs,
                       [](CompilerContent& content, const Arguments<0>&) {
                         vorn::print_errors(content.errors);
                         Py_RETURN_NONE;
                       });
}

PyObject* compiler_has_program(PyObject* self, PyObject* args, PyObject* kwargs) {
  return shared_method("Compiler.has_program", self, args, kwargs,
                       [](CompilerContent& content, const Arguments<0>&) {
                         return PyBool_FromLong(content.program.has_value());
                       });
}

// One error as a dict: its printed line, its kind, its place in the source
// and the exception a hook raised for it.
Owned diagnostic(const vorn::Error& error, const vorn::SourcePlace& place) {
  Owned entry = Owned::steal(PyDict_New());
  if (!entry) return {};
  Borrowed cause = cause_of(error);
  Owned fields[] = {
      str_from(vorn::render(error)),
      str_from(vorn::kind_name(error)),
      Owned::steal(PyLong_FromUnsignedLong(place.line)),
      Owned::steal(PyLong_FromUnsignedLong(place.column)),
      str_from(place.text),
      Owned::share(cause.get() != nullptr ? cause : Borrowed(Py_None)),
  };
  constexpr const char* keys[] = {"message", "kind", "line", "column", "text", "cause"};
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    if (!fields[i] || PyDict_SetItemString(entry.get(), keys[i], fields[i].get()) < 0) return {};
  }
  return entry;
}

PyObject* compiler_diagnostics(PyObject* self, PyObject* args, PyObject* kwargs) {
  return shared_method(
      "Compiler.diagnostics", self, args, kwargs,
      [](CompilerContent& content, const Arguments<0>&) -> PyObject* {
        if (content.places.size() != content.errors.size())
          vorn::fatal_fault("compile errors without their places");
        Owned list = Owned::steal(PyList_New(0));
        if (!list) return nullptr;
        for (std::size_t i = 0; i < content.errors.size(); ++i) {
          Owned entry = diagnostic(content.errors[i], content.places[i]);
          if (!entry || PyList_Append(list.get(), entry.get()) < 0) return nullptr;
        }
        return list.give();
      });
}

PyObject* compiler_set_quiet(PyObject* self, PyObject* args, PyObject* kwargs) {
  return exclusive_method<1>("Compiler.set_quiet", quiet_parameter, self, args, kwargs,
                             [](CompilerContent& content, const Arguments<1>& arguments) {
                               std::optional<bool> quiet = bool_argument("quiet", arguments[0]);
                               if (!quiet) return static_cast<PyObject*>(nullptr);
                               content.quiet = *quiet;
                               Py_RETURN_NONE;
                             });
}

PyObject* compiler_into_interpreter(PyObject* self, PyObject* args, PyObject* kwargs) {
  return exclusive_method<0>("Compiler.into_interpreter", {}, self, args, kwargs,
                             [](CompilerContent& content, const Arguments<0>&) -> PyObject* {
                               if (!content.program) return no_program();
                               vorn::Program program =
                                   std::exchange(*content.program, vorn::Program{});
                               vorn::Result<vorn::Interpreter> core = vorn::into_interpreter(
                                   content.compiler, std::move(program),
                                   std::exchange(content.map, vorn::SourceMap{}));
                               if (!core) return raise_vorn_error(core.error());
                               return wrap_interpreter(std::move(*core));
                             });
}

PyObject* compiler_into_raw(PyObject* self, PyObject* args, PyObject* kwargs) {
  return exclusive_method<0>("Compiler.into_raw", {}, self, args, kwargs,
                             [](CompilerContent& content, const Arguments<0>&) -> PyObject* {
                               if (!content.program) return no_program();
                               vorn::Program program = std::move(*content.program);
                               content.program.reset();
                               content.map = {};
                               return str_from(vorn::render_program(program)).give();
                             });
}

PyTypeObject* make_compiler_type() {
  static PyMethodDef methods[] = {
      method("check_if_callable", compiler_check_if_callable, docs::check_if_callable, METH_STATIC),
      method("register_callable", compiler_register_callable, docs::register_callable),
      method("check_if_prop", compiler_check_if_prop, docs::check_if_prop, METH_STATIC),
      method("register_property", compiler_register_property, docs::register_property),
      method("compile", compiler_compile, docs::compile),
      method("print_errors", compiler_print_errors, docs::print_errors),
      method("has_program", compiler_has_program, docs::has_program),
      method("into_interpreter", compiler_into_interpreter, docs::into_interpreter),
      method("into_raw", compiler_into_raw, docs::into_raw),
      method("diagnostics", compiler_diagnostics, docs::diagnostics),
      method("set_quiet", compiler_set_quiet, docs::set_quiet),
      end_of_methods,
  };
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>(docs::compiler)},
      {Py_tp_new, reinterpret_cast<void*>(compiler_new)},
      {Py_tp_dealloc, reinterpret_cast<void*>(CompilerInstance::dealloc)},
      {Py_tp_methods, methods},
      {0, nullptr},
  };
  PyType_Spec blueprint = {"builtins.Compiler", data_size<CompilerContent>(), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots};
  return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&blueprint));
}

}  // namespace

PyTypeObject* compiler_type() {
  return class_once<make_compiler_type>();
}

}  // namespace vornpy

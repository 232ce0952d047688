// The Python class `Compiler`: its methods over the library's compiler.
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
#include "methods.hpp"
#include "registration.hpp"
#include "vorn/lib.hpp"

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

PyObject* no_program() {
  return raise_vorn_message("No program to convert");
}

PyObject* compiler_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    if (!match<0>(Signature{"Compiler", "__new__", {}, 0}, args, kwargs)) return nullptr;
    return CompilerInstance::create(type);
  });
}

PyObject* register_callable(CompilerContent& content, Matched arguments) {
  auto registration = callable_registration(arguments);
  if (!registration) return nullptr;
  return none_or_error(
      vorn::compiler_in(content.compiler)
          .register_callable(std::move(registration->name), std::move(registration->adapter)));
}

PyObject* register_property(CompilerContent& content, Matched arguments) {
  auto registration = property_registration(arguments);
  if (!registration) return nullptr;
  return none_or_error(
      vorn::compiler_in(content.compiler)
          .register_property(std::move(registration->name), std::move(registration->adapter)));
}

// The whole compilation runs without the interpreter lock; the hooks it calls
// take it back for themselves. The source stays valid meanwhile: the caller's
// reference keeps the str alive, and a str never changes.
PyObject* compile(CompilerContent& content, Matched arguments) {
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
  drop_tracebacks(content.errors);
  return PyBool_FromLong(compiled);
}

PyObject* print_errors(CompilerContent& content, Matched) {
  vorn::print_errors(content.errors);
  Py_RETURN_NONE;
}

PyObject* has_program(CompilerContent& content, Matched) {
  return PyBool_FromLong(content.program.has_value());
}

PyObject* into_interpreter(CompilerContent& content, Matched) {
  if (!content.program) return no_program();
  vorn::Program program = std::exchange(*content.program, vorn::Program{});
  vorn::Result<vorn::Interpreter> core = vorn::into_interpreter(
      content.compiler, std::move(program), std::exchange(content.map, vorn::SourceMap{}));
  if (!core) return raise_vorn_error(core.error());
  return wrap_interpreter(std::move(*core));
}

// A program the text form cannot carry stays stored.
PyObject* into_raw(CompilerContent& content, Matched) {
  if (!content.program) return no_program();
  vorn::Result<std::string> text = vorn::render_program(*content.program);
  if (!text) return raise_vorn_error(text.error());
  content.program.reset();
  content.map = {};
  return str_from(*text).give();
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

PyObject* diagnostics(CompilerContent& content, Matched) {
  if (content.places.size() != content.errors.size())
    vorn::fatal_fault("compile errors without their places");
  Owned list = Owned::steal(PyList_New(0));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < content.errors.size(); ++i) {
    Owned entry = diagnostic(content.errors[i], content.places[i]);
    if (!entry || PyList_Append(list.get(), entry.get()) < 0) return nullptr;
  }
  return list.give();
}

PyObject* set_quiet(CompilerContent& content, Matched arguments) {
  std::optional<bool> quiet = bool_argument("quiet", arguments[0]);
  if (!quiet) return nullptr;
  content.quiet = *quiet;
  Py_RETURN_NONE;
}

// The methods in the order the class lists them; see `Method` for adding one.
constexpr auto compiler_methods = method_table<CompilerContent>(
    "Compiler", compiler_type,
    {
        {"check_if_callable", value_parameters, AccessMode::none, docs::check_if_callable,
         check_if_callable, METH_STATIC},
        {"register_callable", registration_parameters, AccessMode::exclusive,
         docs::register_callable, register_callable},
        {"check_if_prop", value_parameters, AccessMode::none, docs::check_if_prop, check_if_prop,
         METH_STATIC},
        {"register_property", registration_parameters, AccessMode::exclusive,
         docs::register_property, register_property},
        {"compile", source_parameter, AccessMode::exclusive, docs::compile, compile},
        {"print_errors", {}, AccessMode::shared, docs::print_errors, print_errors},
        {"has_program", {}, AccessMode::shared, docs::has_program, has_program},
        {"into_interpreter", {}, AccessMode::exclusive, docs::into_interpreter, into_interpreter},
        {"into_raw", {}, AccessMode::exclusive, docs::into_raw, into_raw},
        {"diagnostics", {}, AccessMode::shared, docs::diagnostics, diagnostics},
        {"set_quiet", quiet_parameter, AccessMode::exclusive, docs::set_quiet, set_quiet},
    });

PyTypeObject* make_compiler_type() {
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>(docs::compiler)},
      {Py_tp_new, reinterpret_cast<void*>(compiler_new)},
      {Py_tp_dealloc, reinterpret_cast<void*>(CompilerInstance::dealloc)},
      {Py_tp_methods, method_defs<compiler_methods>()},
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

// The Python class `Interpreter`: its methods over one library interpreter.
#include "interpreter_class.hpp"

#include <cstdint>
#include <optional>

#include "access.hpp"
#include "arguments.hpp"
#include "conversions.hpp"
#include "docs.hpp"
#include "exceptions.hpp"
#include "instance.hpp"
#include "methods.hpp"
#include "monitor.hpp"
#include "registration.hpp"

namespace vornpy {

namespace {

struct InterpreterContent {
  // The parameter hides the member of the same name and has been moved from by the time the body
  // runs, so `this->` is needed to reach the core that was actually stored.
  explicit InterpreterContent(vorn::Interpreter core) : core(std::move(core)) {
    this->core.set_monitor(&monitor);
  }
  // The core keeps the address of the monitor beside it, so a content must stay where it was
  // built. Deleting the copies also suppresses the implicit moves; `Instance::create` constructs
  // it in place.
  InterpreterContent(const InterpreterContent&) = delete;
  InterpreterContent& operator=(const InterpreterContent&) = delete;

  // Taken by the method table's `call` before a body runs, exclusive or shared as the row says;
  // the name `access` is what that template looks for.
  AccessFlag access;
  PythonMonitor monitor;  // before the core, which refers to it
  vorn::Interpreter core;
};

using InterpreterInstance = Instance<InterpreterContent>;

constexpr std::string_view ir_parameter[] = {"ir"};

// The requested type is ignored: the class cannot be subclassed, so `wrap_interpreter` makes the
// right one.
PyObject* interpreter_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    // The 0 is the number of required arguments, so `ir` may be left out and its slot is then
    // null.
    auto matched = match<1>(Signature{"Interpreter", "__new__", ir_parameter, 0}, args, kwargs);
    if (!matched) return nullptr;
    PyObject* ir = (*matched)[0];
    if (!ir || ir == Py_None) return wrap_interpreter(vorn::Interpreter());
    std::optional<std::string_view> text = text_argument("ir", ir);
    if (!text) return nullptr;
    vorn::Result<vorn::Interpreter> core = vorn::Interpreter::from_ir(*text);
    if (!core) {
      // Only an `IrError` carries a line; other errors are raised with the default place.
      vorn::ErrorPlace place;
      if (core.error().is<vorn::IrError>()) place.line = core.error().as<vorn::IrError>().line;
      return raise_vorn_error(core.error(), place);
    }
    return wrap_interpreter(std::move(*core));
  });
}

// The name and adapter are moved into the core, which owns them from then on.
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

// An error of `run` or `stop`, raised with the place it happened at; the
// exception a signal handler raised leaves them unchanged.
PyObject* raise_placed(InterpreterContent& content, const vorn::Error& error) {
  if (content.monitor.raise_interrupt()) return nullptr;
  return raise_vorn_error(error, content.core.place_of(error));
}

PyObject* stop(InterpreterContent& content, Matched) {
  // Drops an interrupt left by an earlier call and makes the first checkpoint restart the lock
  // timing.
  content.monitor.begin();
  vorn::Status status = content.core.stop();
  // A status holds an error when set, so true means failure here, the reverse of the `Result` in
  // `run`.
  if (status) return raise_placed(content, *status);
  Py_RETURN_NONE;
}

// Called once per tick of the host's loop; the call allocates nothing.
PyObject* run(InterpreterContent& content, Matched) {
  content.monitor.begin();
  vorn::Result<bool> finished = content.core.run();
  if (!finished) return raise_placed(content, finished.error());
  // Negated: a core that has finished gives False, so the host can loop while `run` returns True.
  return PyBool_FromLong(!*finished);
}

constexpr std::string_view limit_parameter[] = {"limit"};

// A limit too large for 64 bits is as good as none, but stays a limit.
PyObject* set_step_limit(InterpreterContent& content, Matched arguments) {
  PyObject* limit = arguments[0];
  if (limit == Py_None) {
    content.core.set_step_limit(std::nullopt);
    Py_RETURN_NONE;
  }
  if (!int_argument("limit", limit)) return nullptr;
  int overflow = 0;
  // On overflow this returns -1 without an exception, so -1 alone proves nothing. For example,
  // 2**70 sets overflow to 1 and becomes UINT64_MAX below, -2**70 sets it to -1 and is refused,
  // and 0 leaves it 0 and is refused by the `steps <= 0` test.
  const long long steps = PyLong_AsLongLongAndOverflow(limit, &overflow);
  if (steps == -1 && PyErr_Occurred()) return nullptr;
  if (overflow < 0 || (overflow == 0 && steps <= 0)) {
    PyErr_SetString(PyExc_ValueError, "the step limit must be positive");
    return nullptr;
  }
  content.core.set_step_limit(overflow > 0 ? UINT64_MAX : static_cast<std::uint64_t>(steps));
  Py_RETURN_NONE;
}

// Indexed by the numeric value of a task's state, so the order must follow that enumeration.
constexpr std::string_view state_names[] = {"running", "calling", "waiting", "ended"};

Owned task_entry(const vorn::TaskView& task) {
  Owned entry = Owned::steal(PyDict_New());
  if (!entry) return {};
  // Paired with `keys` by position. All values are made before any is checked; a null one ends the
  // loop below, and the array releases the rest.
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

// Builds a fresh list of dicts, a snapshot that later runs do not change. The list takes its own
// reference to each entry, and an early return releases what was built so far.
PyObject* tasks(InterpreterContent& content, Matched) {
  Owned list = Owned::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const vorn::TaskView& task : content.core.tasks()) {
    Owned entry = task_entry(task);
    if (!entry || PyList_Append(list.get(), entry.get()) < 0) return nullptr;
  }
  return list.give();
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
        {"tasks", {}, AccessMode::shared, docs::tasks, tasks},
        {"set_step_limit", limit_parameter, AccessMode::exclusive, docs::set_step_limit,
         set_step_limit},
    });

PyTypeObject* make_interpreter_type() {
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>(docs::interpreter)},
      {Py_tp_new, reinterpret_cast<void*>(interpreter_new)},
      {Py_tp_dealloc, reinterpret_cast<void*>(InterpreterInstance::dealloc)},
      {Py_tp_methods, method_defs<interpreter_methods>()},
      {0, nullptr},
  };
  // The negative basic size asks Python for that many bytes beyond `object`, which `Instance::of`
  // finds again. Without Py_TPFLAGS_BASETYPE there are no subclasses, so the `Py_TYPE(self)` that
  // `dealloc` uses is exactly this class.
  PyType_Spec blueprint = {"builtins.Interpreter", data_size<InterpreterContent>(), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots};
  return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&blueprint));
}

}  // namespace

PyTypeObject* interpreter_type() {
  return class_once<make_interpreter_type>();
}

// Takes the core by value, so it is destroyed here if the class or the object cannot be made.
PyObject* wrap_interpreter(vorn::Interpreter core) {
  PyTypeObject* type = interpreter_type();
  if (!type) return nullptr;
  return InterpreterInstance::create(type, std::move(core));
}

}  // namespace vornpy

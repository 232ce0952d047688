// Raising `VornError` and the fault type, and turning a host's exception into an error.
#include "exceptions.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "conversions.hpp"

namespace vornpy {

namespace {

// Both exception types are made on first need and live as long as the
// process; these pointers never own them.
PyObject* vorn_error_type = nullptr;
PyObject* fault_type = nullptr;

constexpr std::string_view generic_fault_text = "an internal invariant of vornlangpy was broken";

void write_stderr_line(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nowhere left to say it
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

PyObject* vorn_error() {
  if (!vorn_error_type) {
    vorn_error_type = PyErr_NewException("vornlangpy.VornError", PyExc_Exception, nullptr);
    if (!vorn_error_type) vorn::fatal_fault("Failed to initialize new exception type.");
  }
  return vorn_error_type;
}

PyObject* fault() {
  if (!fault_type) {
    fault_type = PyErr_NewException("vornlangpy.FatalFault", PyExc_BaseException, nullptr);
    if (!fault_type) {
      // Without a type to raise there is no way left to report the fault.
      write_stderr_line("vornlangpy: cannot create the fault exception type");
      std::abort();
    }
  }
  return fault_type;
}

bool is_fault(Borrowed exception) {
  return fault_type &&
         PyObject_TypeCheck(exception.get(), reinterpret_cast<PyTypeObject*>(fault_type));
}

// The text a fault exception was raised with, for raising it again further out.
std::string fault_text(Borrowed exception) {
  Owned text = Owned::steal(PyObject_Str(exception.get()));
  std::optional<std::string_view> bytes;
  if (text) bytes = utf8_of(text.get());
  if (!bytes) {
    PyErr_Clear();
    return std::string(generic_fault_text);
  }
  return std::string(*bytes);
}

// A host error's text past this length keeps only its two ends. Every
// ordinary repr() is far shorter; a failure deep in a chain of interpreters
// run from hooks is not: each level's repr() quotes the one below it, with
// its escapes, and the text would double at every level.
constexpr std::size_t host_error_limit = std::size_t{64} << 10;

// Moves `at` back to the start of the UTF-8 sequence it falls in.
std::size_t char_start(std::string_view text, std::size_t at) {
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
    --at;
  return at;
}

std::string bounded(std::string_view text) {
  if (text.size() <= host_error_limit) return std::string(text);
  const std::size_t head = char_start(text, host_error_limit / 2);
  const std::size_t tail = char_start(text, text.size() - host_error_limit / 2);
  std::string out(text.substr(0, head));
  out += " [... ";
  out += std::to_string(tail - head);
  out += " bytes cut ...] ";
  out += text.substr(tail);
  return out;
}

// The exception a host object raised, traceback and all, carried inside the
// library's error. It may be released without the interpreter lock (a stored
// error list is cleared while a compilation runs); `Owned` defers that.
class RaisedException final : public vorn::HostCause {
 public:
  explicit RaisedException(Owned exception) : exception_(std::move(exception)) {}
  Borrowed exception() const { return exception_.get(); }

 private:
  Owned exception_;
};

// "at line 5, in group 'patrol'", or "at line 5" in top-level code.
std::string note_of(const vorn::ErrorPlace& place) {
  std::string note = "at line " + std::to_string(*place.line);
  if (place.group) note += ", in group '" + *place.group + "'";
  return note;
}

bool describe_place(Borrowed exception, const vorn::ErrorPlace& place) {
  Owned fields[] = {int_or_none(place.line), str_or_none(place.group), int_or_none(place.address)};
  constexpr const char* names[] = {"line", "group", "address"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    if (!fields[i] || PyObject_SetAttrString(exception.get(), names[i], fields[i].get()) < 0)
      return false;
  }
  if (!place.line || !place.address) return true;
  Owned note = str_from(note_of(place));
  if (!note) return false;
  Owned added = Owned::steal(PyObject_CallMethod(exception.get(), "add_note", "O", note.get()));
  return static_cast<bool>(added);
}

// A new `VornError` carrying the message and its place, not yet raised.
Owned new_vorn_error(std::string_view message, const vorn::ErrorPlace& place) {
  Owned text = str_from(message);
  if (!text) vorn::fatal_fault("an error message is not valid UTF-8");
  Owned exception = Owned::steal(PyObject_CallFunctionObjArgs(vorn_error(), text.get(), nullptr));
  if (!exception || !describe_place(exception.get(), place)) return {};
  return exception;
}

}  // namespace

PyObject* raise_vorn_message(std::string_view message) {
  Owned error = new_vorn_error(message, {});
  if (error) PyErr_SetRaisedException(error.give());
  return nullptr;
}

PyObject* raise_vorn_error(const vorn::Error& error) {
  return raise_vorn_error(error, {});
}

PyObject* raise_vorn_error(const vorn::Error& error, const vorn::ErrorPlace& place) {
  Owned exception = new_vorn_error(vorn::render(error), place);
  if (!exception) return nullptr;
  if (Borrowed cause = cause_of(error); cause.get() != nullptr)
    PyException_SetCause(exception.get(), Owned::share(cause).give());
  PyErr_SetRaisedException(exception.give());
  return nullptr;
}

void drop_tracebacks(const vorn::Errors& errors) {
  for (const vorn::Error& error : errors) {
    // Along the chain of causes and contexts, which a bound keeps finite
    // even if the host made it a loop.
    PyObject* exception = cause_of(error).get();
    for (int link = 0; exception != nullptr && link < 64; ++link) {
      PyException_SetTraceback(exception, Py_None);
      Owned next = Owned::steal(PyException_GetCause(exception));
      if (!next) next = Owned::steal(PyException_GetContext(exception));
      exception = next.get();  // the chain itself keeps it alive
    }
  }
}

Borrowed cause_of(const vorn::Error& error) {
  if (!error.is<vorn::HostError>()) return nullptr;
  const auto* raised =
      dynamic_cast<const RaisedException*>(error.as<vorn::HostError>().cause.get());
  return raised ? raised->exception() : Borrowed(nullptr);
}

PyObject* none_or_error(const vorn::Status& status) {
  if (status) return raise_vorn_error(*status);
  Py_RETURN_NONE;
}

PyObject* raise_fault(const vorn::FatalFault& failure) {
  std::string_view text = failure.what();
  if (text.empty()) text = generic_fault_text;
  std::string diagnostic = "vornlangpy: fatal internal fault: ";
  diagnostic.append(text);
  write_stderr_line(diagnostic);
  PyObject* type = fault();
  Owned message = str_from(text);
  if (!message) {
    PyErr_Clear();
    message = str_from(generic_fault_text);
  }
  PyErr_SetObject(type, message.get());
  return nullptr;
}

vorn::Error host_error_of(Borrowed exception) {
  Owned repr = Owned::steal(PyObject_Repr(exception.get()));
  std::optional<std::string_view> text;
  if (repr) text = utf8_of(repr.get());
  if (!text) {
    PyErr_Clear();
    vorn::fatal_fault("the repr() of an exception raised by a host object failed");
  }
  return vorn::HostError{bounded(*text)};
}

vorn::Error host_type_error(std::string_view message) {
  Owned text = str_from(message);
  if (!text) return take_host_error();
  Owned exception =
      Owned::steal(PyObject_CallFunctionObjArgs(PyExc_TypeError, text.get(), nullptr));
  if (!exception) return take_host_error();
  return host_error_of(exception.get());
}

vorn::Error take_host_error() {
  Owned exception = Owned::steal(PyErr_GetRaisedException());
  if (!exception) vorn::fatal_fault("a host object failed without raising an exception");
  if (is_fault(exception.get())) vorn::fatal_fault(fault_text(exception.get()));
  vorn::Error error = host_error_of(exception.get());
  std::get<vorn::HostError>(error.variant).cause =
      std::make_shared<RaisedException>(std::move(exception));
  return error;
}

}  // namespace vornpy

// Matching positional and keyword arguments to parameters, with Python's wording.
#include "arguments.hpp"

#include <charconv>
#include <string>
#include <vector>

namespace vornpy {

namespace {

// The 24 characters hold the largest 64-bit number, which has 20 digits, so the conversion cannot
// run out of room and `error` is not looked at. `to_chars` writes no terminator, hence the append
// up to `end`.
void append_number(std::string& out, std::size_t n) {
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, end);
}

// Python's way of listing names: 'a', 'a' and 'b', 'a', 'b', and 'c'.
std::string quoted_list(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Two names get a space and then "and "; three or more get ", " before each later name, so the
    // last one follows ", and ".
    if (i > 0) out.append(names.size() > 2 ? ", " : " ");
    if (i > 0 && i + 1 == names.size()) out.append("and ");
    out.append("'").append(names[i]).append("'");
  }
  return out;
}

// Returns false so that a caller can set the exception and report the mismatch in one return
// statement.
bool fail(const std::string& message) {
  PyErr_SetString(PyExc_TypeError, message.c_str());
  return false;
}

// "Owner.name", as the messages start.
std::string function_of(const Signature& signature) {
  std::string function(signature.owner);
  return function.append(".").append(signature.name);
}

// With one required parameter of two and three arguments given, the message reads "Owner.name()
// takes from 1 to 2 positional arguments but 3 were given".
bool too_many_positional(const Signature& signature, std::size_t given) {
  std::size_t most = signature.parameters.size();
  std::string message = function_of(signature);
  message.append("() takes ");
  if (signature.required != most) {
    message.append("from ");
    append_number(message, signature.required);
    message.append(" to ");
  }
  append_number(message, most);
  // The singular is kept for exactly one parameter that is required; a single optional one reads
  // "from 0 to 1 positional arguments".
  message.append(most == 1 && signature.required == most ? " positional argument"
                                                         : " positional arguments");
  message.append(" but ");
  append_number(message, given);
  message.append(given == 1 ? " was given" : " were given");
  return fail(message);
}

bool keyword_refused(const Signature& signature, std::string_view complaint,
                     std::string_view name) {
  std::string message = function_of(signature);
  message.append("() ").append(complaint).append(" '").append(name).append("'");
  return fail(message);
}

// `names` must not be empty: the caller checks that first.
bool missing(const Signature& signature, const std::vector<std::string_view>& names) {
  std::string message = function_of(signature);
  message.append("() missing ");
  append_number(message, names.size());
  message.append(names.size() == 1 ? " required positional argument: "
                                   : " required positional arguments: ");
  message.append(quoted_list(names));
  return fail(message);
}

// An empty result means only that the name is unknown; no exception is set, so the caller words
// the refusal.
std::optional<std::size_t> parameter_index(const Signature& signature, PyObject* key) {
  for (std::size_t i = 0; i < signature.parameters.size(); ++i) {
    std::string_view name = signature.parameters[i];
    if (PyUnicode_EqualToUTF8AndSize(key, name.data(), static_cast<Py_ssize_t>(name.size())))
      return i;
  }
  return std::nullopt;
}

// Places one keyword argument; false with TypeError set for a name the
// signature lacks or a parameter already given.
bool match_keyword(const Signature& signature, PyObject* key, PyObject* value,
                   std::span<PyObject*> matched) {
  std::optional<std::size_t> index = parameter_index(signature, key);
  if (!index) {
    // The key's text is needed only for the message. If it cannot be read, the exception from that
    // failure stands instead.
    std::optional<std::string_view> name = utf8_of(key);
    if (!name) return false;
    return keyword_refused(signature, "got an unexpected keyword argument", *name);
  }
  // A filled slot means the parameter came by position or by an earlier keyword, which works only
  // if `matched` starts out all null.
  if (matched[*index])
    return keyword_refused(signature, "got multiple values for argument",
                           signature.parameters[*index]);
  matched[*index] = value;
  return true;
}

bool match_keywords(const Signature& signature, PyObject* kwargs, std::span<PyObject*> matched) {
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(kwargs, &position, &key, &value)) {
    if (!match_keyword(signature, key, value, matched)) return false;
  }
  return true;
}

// Gathers every absent name before failing, so one message lists them all. Slots from `required`
// on are not looked at and may stay null.
bool all_required_given(const Signature& signature, std::span<PyObject*> matched) {
  std::vector<std::string_view> absent;
  for (std::size_t i = 0; i < signature.required; ++i) {
    if (!matched[i]) absent.push_back(signature.parameters[i]);
  }
  if (!absent.empty()) return missing(signature, absent);
  return true;
}

bool wrong_type(std::string_view parameter, PyObject* value, std::string_view expected) {
  // `type_name` must outlive `given`, which is a view of its text.
  Owned type_name = Owned::steal(PyType_GetName(Py_TYPE(value)));
  if (!type_name) return false;
  std::optional<std::string_view> given = utf8_of(type_name.get());
  if (!given) return false;
  std::string message = "argument '";
  message.append(parameter).append("': '").append(*given);
  message.append("' object cannot be converted to '").append(expected).append("'");
  return fail(message);
}

}  // namespace

// Either `args` or `kwargs` may be null. The count is checked before any slot is written, since
// `matched` has room for the parameters only, and positions are filled before keywords so that a
// parameter given both ways is noticed.
bool match_arguments(const Signature& signature, PyObject* args, PyObject* kwargs,
                     std::span<PyObject*> matched) {
  std::size_t given = args ? static_cast<std::size_t>(PyTuple_Size(args)) : 0;
  if (given > signature.parameters.size()) return too_many_positional(signature, given);
  for (std::size_t i = 0; i < given; ++i)
    matched[i] = PyTuple_GetItem(args, static_cast<Py_ssize_t>(i));
  if (kwargs && !match_keywords(signature, kwargs, matched)) return false;
  return all_required_given(signature, matched);
}

bool match_any_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames, std::span<PyObject*> matched) {
  std::size_t given = static_cast<std::size_t>(nargs);
  if (given > signature.parameters.size()) return too_many_positional(signature, given);
  for (std::size_t i = 0; i < given; ++i)
    matched[i] = args[i];
  Py_ssize_t keywords = kwnames ? PyTuple_Size(kwnames) : 0;
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    // Keyword values follow the positional ones: with `nargs` 1 and one keyword name, its value is
    // `args[1]`.
    if (!match_keyword(signature, PyTuple_GetItem(kwnames, k), args[nargs + k], matched))
      return false;
  }
  return all_required_given(signature, matched);
}

std::optional<std::string_view> text_argument(std::string_view parameter, PyObject* value) {
  if (!PyUnicode_Check(value)) {
    wrong_type(parameter, value, "str");
    return std::nullopt;
  }
  return utf8_of(value);
}

bool int_argument(std::string_view parameter, PyObject* value) {
  // Python's bool is a subclass of int, so `PyLong_Check` alone would let True through.
  if (PyLong_Check(value) && !PyBool_Check(value)) return true;
  return wrong_type(parameter, value, "int");
}

// Subclasses of list pass too, and the elements are not examined.
bool list_argument(std::string_view parameter, PyObject* value) {
  if (PyList_Check(value)) return true;
  return wrong_type(parameter, value, "list");
}

std::optional<bool> bool_argument(std::string_view parameter, PyObject* value) {
  if (PyBool_Check(value)) return value == Py_True;
  // The false from `wrong_type` is dropped on purpose: returned directly, it would become a filled
  // optional holding false, which reads as success.
  wrong_type(parameter, value, "bool");
  return std::nullopt;
}

}  // namespace vornpy

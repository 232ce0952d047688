// Matching a call's arguments to a method's parameters, by position or by
// keyword, with Python's customary wording for a mismatch; and the checked
// conversions of single arguments.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "py.hpp"

namespace vornpy {

struct Signature {
  // As the messages name the function: "Compiler" and "compile".
  std::string_view owner;
  std::string_view name;
  std::span<const std::string_view> parameters;
  // The leading parameters that must be given; the rest may be left out.
  std::size_t required;
};

// The matched arguments in parameter order, borrowed from the call; null for
// an optional parameter left out.
template <std::size_t N>
using Arguments = std::array<PyObject*, N>;

// False with TypeError set when the call does not fit the signature. The
// first form takes a constructor's tuple and dict; the second a vector call's
// positional `args[0..nargs)` followed by one value for each of `kwnames`.
bool match_arguments(const Signature& signature, PyObject* args, PyObject* kwargs,
                     std::span<PyObject*> matched);
bool match_any_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames, std::span<PyObject*> matched);

// The usual call, every parameter given by position, needs no checks and is
// matched in line; any other goes to the full matcher.
inline bool match_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames, std::span<PyObject*> matched) {
  std::size_t given = static_cast<std::size_t>(nargs);
  if (kwnames || given != signature.parameters.size())
    return match_any_arguments(signature, args, nargs, kwnames, matched);
  std::copy_n(args, given, matched.begin());
  return true;
}

template <std::size_t N>
std::optional<Arguments<N>> match(const Signature& signature, PyObject* args, PyObject* kwargs) {
  Arguments<N> matched{};
  if (!match_arguments(signature, args, kwargs, matched)) return std::nullopt;
  return matched;
}

// The text of a str argument; empty with TypeError "argument 'NAME': ..." set
// for any other type.
std::optional<std::string_view> text_argument(std::string_view parameter, PyObject* value);

// False with TypeError "argument 'NAME': ..." set unless `value` is an int
// (a bool is not taken for one).
bool int_argument(std::string_view parameter, PyObject* value);

// False with TypeError "argument 'NAME': ..." set unless `value` is a list.
bool list_argument(std::string_view parameter, PyObject* value);

// The value of a bool argument (True or False, nothing else); empty with
// TypeError "argument 'NAME': ..." set for any other object.
std::optional<bool> bool_argument(std::string_view parameter, PyObject* value);

}  // namespace vornpy

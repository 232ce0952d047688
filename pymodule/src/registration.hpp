// What `Interpreter` and `Compiler` share: checking and wrapping the objects
// handed to `register_callable` and `register_property`, and the static type
// checks of those objects.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "arguments.hpp"
#include "host.hpp"
#include "methods.hpp"
#include "py.hpp"

namespace vornpy {

template <class Adapter>
struct Registration {
  std::string name;
  std::unique_ptr<Adapter> adapter;
};

inline constexpr std::string_view registration_parameters[] = {"name", "value"};
inline constexpr std::string_view value_parameters[] = {"value"};

// The checked name and the wrapped object; empty with TypeError for a name
// that is no str, or VornError for an object of the wrong class.
// `arguments` are the matched `name` and `value`.
std::optional<Registration<HostGenerator>> callable_registration(Matched arguments);
std::optional<Registration<HostProperty>> property_registration(Matched arguments);

// The bodies of the static `check_if_callable` and `check_if_prop`, given the
// matched `value`.
PyObject* check_if_callable(Matched arguments);
PyObject* check_if_prop(Matched arguments);

}  // namespace vornpy

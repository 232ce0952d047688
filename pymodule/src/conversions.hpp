// Runtime values in Python and back, and the boolean results of hooks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "py.hpp"
#include "vorn/error.hpp"
#include "vorn/value.hpp"

namespace vornpy {

// Number to float, String to str, Bool to bool, Nil to None. Null with a
// Python exception set when a string is not valid UTF-8.
Owned to_python(const vorn::Value& value);

// The value a property's `get` returned: a bool first (so True stays a
// Bool), then anything float() accepts, then None, then a str. Empty without
// a Python exception when no rule accepts the object.
std::optional<vorn::Value> from_python(Borrowed object);

// A Python bool or a boolean scalar of numpy; anything else is refused with
// the `HostError` of the conversion's TypeError.
vorn::Result<bool> bool_from_python(Borrowed object);

// An int or a str, or None when there is none; null with a Python exception
// when making it fails.
Owned int_or_none(const std::optional<std::uint32_t>& number);
Owned str_or_none(const std::optional<std::string>& text);

}  // namespace vornpy

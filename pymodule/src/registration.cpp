// Checking and wrapping what `register_callable` and `register_property` are given.
#include "registration.hpp"

#include "exceptions.hpp"
#include "native_classes.hpp"

namespace vornpy {

namespace {

// Shared body of both registrations. The name is checked before the object, so if both are wrong
// the caller sees only the error about the name.
template <class Adapter>
std::optional<Registration<Adapter>> registration(Matched arguments, PyTypeObject* required,
                                                  std::string_view refusal) {
  std::optional<std::string_view> name = text_argument("name", arguments[0]);
  if (!name) return std::nullopt;
  if (!is_instance_of(arguments[1], required)) {
    raise_vorn_message(refusal);
    return std::nullopt;
  }
  // The name is copied because the view owns no bytes, and `share` adds a reference, so the
  // adapter keeps the object alive after the caller drops its own.
  return Registration<Adapter>{std::string(*name),
                               std::make_unique<Adapter>(Owned::share(arguments[1]))};
}

// Here `value` is the sole parameter, hence index 0 rather than 1; a mismatch gives False instead
// of raising.
PyObject* check_if(Matched arguments, PyTypeObject* required) {
  return PyBool_FromLong(is_instance_of(arguments[0], required));
}

}  // namespace

std::optional<Registration<HostGenerator>> callable_registration(Matched arguments) {
  return registration<HostGenerator>(arguments, callable_generator_type(),
                                     "Not an instance of vornlangpy.CallableGenerator");
}

std::optional<Registration<HostProperty>> property_registration(Matched arguments) {
  return registration<HostProperty>(arguments, prop_type(), "Not an instance of vornlangpy.Prop");
}

// Tests against the same class as `callable_registration`, so the two must change together.
PyObject* check_if_callable(Matched arguments) {
  return check_if(arguments, callable_generator_type());
}

PyObject* check_if_prop(Matched arguments) {
  return check_if(arguments, prop_type());
}

}  // namespace vornpy

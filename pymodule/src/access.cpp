// The per-object access flag: taking and giving back shared and exclusive access.
#include "access.hpp"

#include "py.hpp"

namespace vornpy {

std::optional<Access> Access::exclusive(AccessFlag& flag) {
  if (!flag.try_exclusive()) {
    PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
    return std::nullopt;
  }
  return Access(flag, true);
}

std::optional<Access> Access::shared(AccessFlag& flag) {
  if (!flag.try_shared()) {
    PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
    return std::nullopt;
  }
  return Access(flag, false);
}

}  // namespace vornpy

"""The type of the errors `vornlangpy` raises. The module's attributes are its
six classes only, so the type is reachable only from a raised error: this takes
it from one, once, and is how the tools, the tests and the guides name it."""

from vornlangpy import Interpreter


def _vorn_error_type() -> type[Exception]:
    # Bad IR text is the cheapest failure that raises it.
    try:
        Interpreter("?")
    except Exception as error:
        return type(error)
    raise AssertionError("an invalid IR text was accepted")


VornError = _vorn_error_type()

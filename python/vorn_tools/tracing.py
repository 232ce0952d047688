"""Showing a script's native calls as they start and end.

`vorn run` hands a host's registration function a stand-in for the compiler or
interpreter. It forwards every registration, wrapping each generator and
property so that the calls they serve are reported; results and exceptions pass
through unchanged, so a traced host behaves exactly like an untraced one.
"""

from collections.abc import Callable as Function
from typing import SupportsFloat, SupportsIndex

from vornlangpy import Arg, Callable, CallableGenerator, Compiler, Interpreter, Prop

from vorn_tools.values import Value, literal


class Trace:
    """Counts the calls in progress and writes one line per event."""

    def __init__(self, write: Function[[str], None]) -> None:
        self.write = write
        self.running = 0


def _finished(result: object) -> bool:
    # The interpreter's reading of call(): None or true ends the call.
    if result is None or result is True:
        return True
    kind = type(result)
    return kind.__module__ == "numpy" and kind.__name__ in ("bool_", "bool") and bool(result)


class TracedCall(Callable):
    def __init__(self, inner: Callable, label: str, trace: Trace) -> None:
        self.inner, self.label, self.trace = inner, label, trace

    def call(self) -> bool | None:
        result = self.inner.call()
        if _finished(result):
            self.trace.running -= 1
            self.trace.write(f"end {self.label}")
        return result

    def terminate(self) -> None:
        self.trace.running -= 1
        self.trace.write(f"terminate {self.label}")
        self.inner.terminate()


class TracedGenerator(CallableGenerator):
    def __init__(self, name: str, inner: CallableGenerator, trace: Trace) -> None:
        self.name, self.inner, self.trace = name, inner, trace

    def check_syntax(self, args: list[Arg]) -> None:
        self.inner.check_syntax(args)

    def generate(self, args: list[Value]) -> Callable:
        made = self.inner.generate(args)
        if not issubclass(type(made), Callable):
            return made  # refused by the interpreter just as it would be untraced
        label = " ".join([self.name, *(literal(value) for value in args)])
        self.trace.running += 1
        self.trace.write(f"start {label}")
        return TracedCall(made, label, self.trace)


class TracedProp(Prop):
    def __init__(self, name: str, inner: Prop, trace: Trace) -> None:
        self.name, self.inner, self.trace = name, inner, trace

    def get(self) -> SupportsFloat | SupportsIndex | str | None:
        return self.inner.get()

    def set(self, value: Value) -> None:
        self.trace.write(f"${self.name} = {literal(value)}")
        self.inner.set(value)

    def is_settable(self) -> bool:
        return self.inner.is_settable()


class TracingTarget:
    """Stands in for a `Compiler` or an `Interpreter` while a host registers."""

    def __init__(self, target: Compiler | Interpreter, trace: Trace) -> None:
        self._target, self._trace = target, trace

    def register_callable(self, name: str, value: CallableGenerator) -> None:
        if issubclass(type(value), CallableGenerator):
            value = TracedGenerator(name, value, self._trace)
        self._target.register_callable(name, value)

    def register_property(self, name: str, value: Prop) -> None:
        if issubclass(type(value), Prop):
            value = TracedProp(name, value, self._trace)
        self._target.register_property(name, value)

    def __getattr__(self, name: str) -> object:
        return getattr(self._target, name)

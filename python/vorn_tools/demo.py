"""The demo host: enough natives for every example of the language guide.

    say VALUES...     prints its values (words are allowed and left out)
    wait N            keeps its task busy for N ticks; `wait N ticks;` reads well too
    $tick             the number of the tick being run, from 1 (read only)
    $lamp             a value the script may set and read back; starts as false

`vorn` serves these when no `--host` is given; `--host vorn_tools.demo` adds
them beside a host of your own.
"""

import math

from vornlangpy import Arg, Callable, CallableGenerator, Compiler, Interpreter, Prop

from vorn_tools.runner import current_tick, emit
from vorn_tools.values import Value, literal, spoken


class Say(CallableGenerator):
    def check_syntax(self, args: list[Arg]) -> None:
        pass

    def generate(self, args: list[Value]) -> Callable:
        return Spoken(" ".join(spoken(value) for value in args))


class Spoken(Callable):
    def __init__(self, text: str) -> None:
        self.text = text

    def call(self) -> bool:
        emit(self.text)
        return True


class Wait(CallableGenerator):
    def check_syntax(self, args: list[Arg]) -> None:
        if not args or not args[0].is_value():
            raise ValueError("wait needs a number of ticks, as in: wait 3;")
        if len(args) > 2 or (len(args) == 2 and not args[1].matches_word("ticks")):
            raise ValueError("wait takes one number, optionally followed by the word ticks")

    def generate(self, args: list[Value]) -> Callable:
        ticks = args[0]
        if isinstance(ticks, bool) or not isinstance(ticks, float) or math.isnan(ticks):
            raise TypeError(f"wait needs a number of ticks, not {literal(ticks)}")
        return Waiting(ticks)


class Waiting(Callable):
    """Done on its n-th poll, so the waiting task is busy for n ticks."""

    def __init__(self, ticks: float) -> None:
        self.left = ticks

    def call(self) -> bool:
        self.left -= 1
        return self.left <= 0


class Tick(Prop):
    def get(self) -> int:
        return current_tick()


class Lamp(Prop):
    def __init__(self) -> None:
        self.value: Value = False

    def get(self) -> Value:
        return self.value

    def set(self, value: Value) -> None:
        self.value = value

    def is_settable(self) -> bool:
        return True


def register(target: Compiler | Interpreter) -> None:
    """Registers the demo's natives on a compiler or an interpreter."""
    target.register_callable("say", Say())
    target.register_callable("wait", Wait())
    target.register_property("tick", Tick())
    target.register_property("lamp", Lamp())

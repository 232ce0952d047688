"""A small host, fully typed, for `vorn --host` and for type-checking the
module's stubs: a buzzer, a timer that can be cut short, and a counter the
script may set.

    vorn run --host tests/hosts/typed_host.py script.vorn
"""

from vornlangpy import Arg, Callable, CallableGenerator, Compiler, Interpreter, Prop

type Value = float | str | bool | None


class Buzz(CallableGenerator, Callable):
    """`buzz;` or `buzz loudly;`: done at once."""

    def check_syntax(self, args: list[Arg]) -> None:
        if args and not (len(args) == 1 and args[0].matches_word("loudly")):
            raise ValueError("buzz takes no values; it may be buzz loudly;")

    def generate(self, args: list[Value]) -> Callable:
        return self

    def call(self) -> None:
        print("bzzz")


class Timer(Callable):
    def __init__(self, ticks: int) -> None:
        self.left = ticks

    def call(self) -> bool:
        self.left -= 1
        return self.left <= 0

    def terminate(self) -> None:
        print(f"timer cut short with {self.left} to go")


class Hold(CallableGenerator):
    """`hold N;`: busy for N ticks."""

    def check_syntax(self, args: list[Arg]) -> None:
        assert len(args) == 1 and args[0].is_value(), "hold takes one number"

    def generate(self, args: list[Value]) -> Timer:
        ticks = args[0]
        if not isinstance(ticks, float):
            raise TypeError(f"hold needs a number, not {ticks!r}")
        return Timer(int(ticks))


class Counter(Prop):
    def __init__(self) -> None:
        self.value = 0.0

    def get(self) -> float:
        return self.value

    def set(self, value: Value) -> None:
        if not isinstance(value, float):
            raise TypeError(f"count must be a number, not {value!r}")
        self.value = value

    def is_settable(self) -> bool:
        return True


def register(target: Compiler | Interpreter) -> None:
    target.register_callable("buzz", Buzz())
    target.register_callable("hold", Hold())
    target.register_property("count", Counter())


def main() -> int:
    compiler = Compiler()
    register(compiler)
    if not compiler.compile("use $count;\nwhile $count < 3 { buzz; $count += 1; }\nhold 2;\n"):
        compiler.print_errors()
        return 1
    interpreter = compiler.into_interpreter()
    ticks = 1
    while interpreter.run():
        ticks += 1
    print(f"done in {ticks} ticks")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())

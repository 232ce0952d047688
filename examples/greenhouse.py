"""A greenhouse robot scripted in Vorn.

The host registers a few native callables (things the robot does, each taking
one or more ticks) and two properties (a moisture sensor and the water pump),
compiles the script below, and then calls run() once per tick of its own loop,
printing what the script makes the robot do.

    python examples/greenhouse.py
"""

import sys

from vornlangpy import Arg, Callable, CallableGenerator, Compiler, Prop

type Value = float | str | bool | None

SCRIPT = """
# Three rounds through the greenhouse; water the tomatoes when the soil is dry.
use $moisture;
use $pump;

group water $plant using $litres {
  say "watering" $plant;
  $pump = $litres;
  wait $litres;
  $pump = 0;
}

group patrol $round {
  # Keep an ear on the door, but only for a couple of ticks.
  race {
    wait 2;
    listen "doorbell";
  }
  say "patrol done" $round;
}

group __end {
  $pump = 0;
  say "parking the robot";
}

$round = 1;
while $round <= 3 {
  say "round" $round;
  parallel {
    drive "bed A";
    blink "green";
  }
  if $moisture < 40 {
    water "tomatoes" using 2;
  } else {
    say "soil is fine at" $moisture;
  }
  patrol $round;
  $round += 1;
}
"""

tick = 0


def show(what: str) -> None:
    print(f"  tick {tick}: {what}")


def spoken(value: Value) -> str:
    return str(int(value)) if isinstance(value, float) and value.is_integer() else str(value)


# ---------------------------------------------------------------------------
# Native callables: a generator makes one Callable per call the script reaches;
# the interpreter polls its call() once per run until it returns True or None.


class Task(Callable):
    """Busy for `ticks` polls, reporting each one."""

    def __init__(self, label: str, ticks: int) -> None:
        self.label, self.left = label, ticks

    def call(self) -> bool:
        self.left -= 1
        show(f"{self.label}" + (" ..." if self.left > 0 else " - done"))
        return self.left <= 0

    def terminate(self) -> None:
        show(f"{self.label} - cut short")


class Say(CallableGenerator):
    def check_syntax(self, args: list[Arg]) -> None:
        assert args and all(arg.is_value() for arg in args), "say takes values only"

    def generate(self, args: list[Value]) -> Callable:
        return Task("says: " + " ".join(spoken(a) for a in args), 1)


class Drive(CallableGenerator):
    def check_syntax(self, args: list[Arg]) -> None:
        assert len(args) == 1 and args[0].is_value()

    def generate(self, args: list[Value]) -> Callable:
        return Task(f"drives to {args[0]}", 2)


class Blink(CallableGenerator):
    def check_syntax(self, args: list[Arg]) -> None:
        assert len(args) == 1 and args[0].is_value()

    def generate(self, args: list[Value]) -> Callable:
        return Task(f"blinks {args[0]}", 1)


class Wait(CallableGenerator):
    def check_syntax(self, args: list[Arg]) -> None:
        assert len(args) == 1 and args[0].is_value()

    def generate(self, args: list[Value]) -> Callable:
        ticks = args[0]
        assert isinstance(ticks, float), "wait takes a number of ticks"
        return Task(f"waits {spoken(ticks)} ticks", int(ticks))


class Listen(CallableGenerator):
    """The doorbell rings on every seventh tick."""

    class Ear(Callable):
        def __init__(self, sound: Value) -> None:
            self.sound = sound

        def call(self) -> bool:
            if tick % 7 == 0:
                show(f"hears the {self.sound}!")
                return True
            show(f"listens for the {self.sound}")
            return False

        def terminate(self) -> None:
            show(f"stops listening for the {self.sound}")

    def check_syntax(self, args: list[Arg]) -> None:
        assert len(args) == 1 and args[0].is_value()

    def generate(self, args: list[Value]) -> Callable:
        return Listen.Ear(args[0])


# ---------------------------------------------------------------------------
# Properties: reading $moisture calls get(), assigning $pump calls set().


class Moisture(Prop):
    """Soil moisture in percent: it dries out as time passes."""

    def get(self) -> int:
        return max(0, 55 - 3 * tick)


class Pump(Prop):
    def is_settable(self) -> bool:
        return True

    def get(self) -> int:
        return 0

    def set(self, litres: Value) -> None:
        show("pump on" if litres else "pump off")


def main() -> int:
    global tick
    reconfigure = getattr(sys.stdout, "reconfigure", None)
    if reconfigure is not None:
        reconfigure(line_buffering=True)

    compiler = Compiler()
    for name, generator in [
        ("say", Say()),
        ("drive", Drive()),
        ("blink", Blink()),
        ("wait", Wait()),
        ("listen", Listen()),
    ]:
        compiler.register_callable(name, generator)
    compiler.register_property("moisture", Moisture())
    compiler.register_property("pump", Pump())

    if not compiler.compile(SCRIPT):
        compiler.print_errors()
        return 1
    robot = compiler.into_interpreter()

    while True:
        tick += 1
        if not robot.run():
            print(f"finished after {tick} ticks")
            return 0
        if tick >= 200:
            robot.stop()
            print("stopped: the script ran too long")
            return 1


if __name__ == "__main__":
    sys.exit(main())

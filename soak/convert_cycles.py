"""Soak run: many compile, convert, run and stop cycles, watching memory.

Not a test (pytest does not collect it): run it by hand and read the figures.

    python soak/convert_cycles.py [cycles]

Each cycle builds a compiler with natives, compiles a script that exchanges
values of every type with them, converts the program (into an interpreter, or
through IR text every other cycle), runs a few ticks, stops, and drops it all.
After a warm-up the resident set size and Python's allocated block count
should stay flat.
"""

import gc
import sys

from vornlangpy import Callable, CallableGenerator, Compiler, Interpreter, Prop

SCRIPT = """
use $level;
use $label;
group step $n with $text {
  $level = $level + $n;
  $label = $text;
  wait $n $text true nil;
}
group __end { wait 0 "end" false nil; }
$i = 0;
while $i < 3 {
  parallel { step 1 with "a"; step 2 with "b"; }
  race { wait 5 "slow" true nil; wait 1 "fast" false nil; }
  $i += 1;
}
"""


class Wait(Callable):
    def __init__(self, args):
        self.args, self.left = args, int(args[0])

    def call(self):
        self.left -= 1
        return self.left <= 0

    def terminate(self):
        self.left = 0


class Waits(CallableGenerator):
    made = 0

    def check_syntax(self, args):
        assert args[0].is_value()

    def generate(self, args):
        Waits.made += 1
        return Wait(args)


class Cell(Prop):
    def __init__(self, value):
        self.value = value

    def get(self):
        return self.value

    def set(self, value):
        self.value = value

    def is_settable(self):
        return True


def cycle(n):
    compiler = Compiler()
    compiler.register_callable("wait", Waits())
    compiler.register_property("level", Cell(0))
    compiler.register_property("label", Cell("x" * 20))
    if not compiler.compile(SCRIPT):
        raise SystemExit("the soak script did not compile")
    if n % 2:
        interpreter = compiler.into_interpreter()
    else:
        interpreter = Interpreter(compiler.into_raw())
        interpreter.register_callable("wait", Waits())
        interpreter.register_property("level", Cell(0))
        interpreter.register_property("label", Cell("y" * 20))
    # Most cycles stop in the middle of the program, some after its end.
    for _ in range(6 + n % 12):
        if not interpreter.run():
            break
    interpreter.stop()


def resident_kib():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main():
    cycles = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000
    warm_up = min(1_000, cycles // 10)
    for n in range(warm_up):
        cycle(n)
    gc.collect()
    start_rss, start_blocks = resident_kib(), sys.getallocatedblocks()
    print(f"after {warm_up} warm-up cycles: rss {start_rss} KiB, {start_blocks} blocks")
    checkpoint = max(1, cycles // 5)
    for n in range(1, cycles + 1):
        cycle(n)
        if n % checkpoint == 0:
            gc.collect()
            rss, blocks = resident_kib(), sys.getallocatedblocks()
            print(
                f"after {n} cycles: rss {rss} KiB ({rss - start_rss:+d}), "
                f"{blocks} blocks ({blocks - start_blocks:+d}), {Waits.made} calls made"
            )


if __name__ == "__main__":
    main()

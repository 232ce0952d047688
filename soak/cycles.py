"""Compile, convert, run and stop, cycle after cycle, with the same Python
natives registered every time; memory and the natives' reference counts must
come back flat.

    python soak/cycles.py [CYCLES]        default 100000

Every cycle makes a compiler, registers the same generator and properties,
compiles a program that passes values of every type both ways, turns it into
an interpreter (every other cycle through IR text, registering the natives on
the interpreter), runs a few ticks (some cycles to the end, most stopped
midway with calls in progress, some through a failing run) and stops it. Figures are
printed at checkpoints; the script exits 1 when, after the warm-up, the
resident set, Python's allocated blocks, the live call objects or a
registered object's reference count has grown.
"""

import gc
import sys

from vornlangpy import Callable, CallableGenerator, Compiler, Interpreter, Prop

SCRIPT = """
use $level;
use $label;
group step $n with $text {
  $level = $level + $n;
  $label = $text + "!";
  wait $n $text true nil;
}
group __end { wait 0 "end" false nil; }
$i = 0;
while $i < 4 {
  parallel { step 1 with "a"; step 2 with "b"; }
  race { wait 5 "slow" true nil; wait 1 "fast" false nil; }
  if $i == 3 { wait "boom" "x" true nil; }
  $i += 1;
}
"""


class Wait(Callable):
    live = 0
    terminated = 0

    def __init__(self, args):
        Wait.live += 1
        self.args = args
        self.left = args[0] if isinstance(args[0], float) else None

    def __del__(self):
        Wait.live -= 1

    def call(self):
        if self.left is None:
            raise ValueError("not a number of polls")
        self.left -= 1
        return self.left <= 0

    def terminate(self):
        Wait.terminated += 1
        self.left = 0


class Waits(CallableGenerator):
    def check_syntax(self, args):
        assert len(args) == 4 and all(arg.is_value() for arg in args)

    made = 0

    def generate(self, args):
        Waits.made += 1
        return Wait(args)


class Cell(Prop):
    def __init__(self, value):
        self.start = value
        self.value = value

    def get(self):
        return self.value

    def set(self, value):
        self.value = value

    def is_settable(self):
        return True


WAITS = Waits()
LEVEL = Cell(0.0)
LABEL = Cell("x" * 30)
NATIVES = {"wait": WAITS, "level": LEVEL, "label": LABEL}


failed_runs = 0


def cycle(n):
    global failed_runs
    compiler = Compiler()
    compiler.register_callable("wait", WAITS)
    compiler.register_property("level", LEVEL)
    compiler.register_property("label", LABEL)
    LEVEL.value, LABEL.value = LEVEL.start, LABEL.start
    if not compiler.compile(SCRIPT):
        raise SystemExit("the soak script did not compile")
    if n % 2:
        interpreter = compiler.into_interpreter()
    else:
        # Every other cycle goes through IR text and registers on the interpreter.
        interpreter = Interpreter(compiler.into_raw())
        interpreter.register_callable("wait", WAITS)
        interpreter.register_property("level", LEVEL)
        interpreter.register_property("label", LABEL)
    try:
        for _ in range(3 + n % 40):
            if not interpreter.run():
                break
    except Exception as error:  # the last round's bad call fails its run
        if "not a number of polls" not in str(error):
            raise
        failed_runs += 1
    interpreter.stop()


def resident_kib():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def figures():
    gc.collect()
    counts = {name: sys.getrefcount(obj) for name, obj in NATIVES.items()}
    return resident_kib(), sys.getallocatedblocks(), Wait.live, counts


def main():
    cycles = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    warm_up = min(2_000, max(1, cycles // 20))
    for n in range(warm_up):
        cycle(n)
    rss0, blocks0, live0, counts0 = figures()
    print(f"after {warm_up} warm-up cycles: rss {rss0} KiB, {blocks0} blocks, "
          f"{live0} live calls, refcounts {counts0}")
    checkpoint = max(1, cycles // 10)
    for n in range(1, cycles + 1):
        cycle(n)
        if n % checkpoint == 0 or n == cycles:
            rss, blocks, live, counts = figures()
            print(f"after {n} cycles: rss {rss} KiB ({rss - rss0:+d}), "
                  f"{blocks} blocks ({blocks - blocks0:+d}), {live} live calls, "
                  f"refcounts {counts}", flush=True)
    grew = []
    if rss - rss0 > 1024:
        grew.append(f"resident set +{rss - rss0} KiB")
    if blocks - blocks0 > 100:
        grew.append(f"allocated blocks +{blocks - blocks0}")
    if live != live0:
        grew.append(f"live calls {live0} -> {live}")
    if counts != counts0:
        grew.append(f"reference counts {counts0} -> {counts}")
    if grew:
        print("GREW: " + "; ".join(grew))
        sys.exit(1)
    print(f"flat: {Waits.made} calls generated, {Wait.terminated} terminated, "
          f"{failed_runs} failed runs")


if __name__ == "__main__":
    main()

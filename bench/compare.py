"""Vorn side by side with CPython and Lua 5.4 on the same work.

    python bench/compare.py [--rounds N] [--quick]

Every workload is written idiomatically for each contender. The contenders
take turns round by round, so that a machine that speeds up or slows down
during the run affects them alike; the table shows each one's median and
Vorn's speed-up over each peer (above 1 means Vorn is faster). Lua runs
through `lupa` when it is installed (`pip install lupa`) and is left out
otherwise. Memory is measured in fresh processes as the growth of the
resident set while 100,000 idle tasks are alive (`--memory-tasks` for more).
"""

import argparse
import gc
import os
import platform
import statistics
import subprocess
import sys
import time

import vornlangpy
from vornlangpy import Callable, CallableGenerator, Compiler, Prop

try:
    import lupa.lua54 as lupa_lua
except ImportError:  # lupa missing or built without Lua 5.4
    try:
        import lupa as lupa_lua
    except ImportError:
        lupa_lua = None


# ---------------------------------------------------------------------------
# Host objects shared by the Vorn and the Python versions


class Done(Callable):
    """A native call that finishes at its first poll."""

    def call(self):
        return True


class Ping(CallableGenerator):
    def generate(self, args):
        return Done()

    def check_syntax(self, args):
        return None


class Counter(Prop):
    """A number a script reads and writes."""

    def __init__(self):
        self.value = 0.0

    def get(self):
        return self.value

    def set(self, value):
        self.value = value

    def is_settable(self):
        return True


def vorn_program(source, callables=(), properties=()):
    compiler = Compiler()
    for name, generator in callables:
        compiler.register_callable(name, generator)
    for name, prop in properties:
        compiler.register_property(name, prop)
    if not compiler.compile(source):
        compiler.print_errors()
        raise SystemExit("a benchmark program did not compile")
    return compiler.into_interpreter()


def run_to_end(interpreter):
    while interpreter.run():
        pass


# ---------------------------------------------------------------------------
# 1. compile: a generated program of a few hundred groups

COMPILE_GROUPS = 300


def vorn_compile_source(groups):
    parts = []
    for g in range(groups):
        parts.append(
            f"group step{g} toward $n {{\n"
            f"  $i = 0;\n"
            f"  $total = 0;\n"
            f"  while $i < $n {{\n"
            f"    if $i % 3 == 0 {{ $total += $i * {g}; }} else {{ $total -= 1; }}\n"
            f"    $i += 1;\n"
            f"  }}\n"
            f"  return;\n"
            f"}}\n"
        )
    for g in range(groups):
        parts.append(f"step{g} toward {g % 17 + 1};\n")
    return "".join(parts)


def python_compile_source(groups):
    parts = []
    for g in range(groups):
        parts.append(
            f"def step{g}(word, n):\n"
            f"    i = 0\n"
            f"    total = 0\n"
            f"    while i < n:\n"
            f"        if i % 3 == 0:\n"
            f"            total += i * {g}\n"
            f"        else:\n"
            f"            total -= 1\n"
            f"        i += 1\n"
            f"    return\n"
        )
    for g in range(groups):
        parts.append(f"step{g}('toward', {g % 17 + 1})\n")
    return "".join(parts)


def compile_contenders():
    vorn_source = vorn_compile_source(COMPILE_GROUPS)
    python_source = python_compile_source(COMPILE_GROUPS)

    def vorn():
        compiler = Compiler()
        if not compiler.compile(vorn_source):
            raise SystemExit("the compile benchmark's program did not compile")

    def python():
        compile(python_source, "<bench>", "exec")

    return {"Vorn": vorn, "CPython": python}


# ---------------------------------------------------------------------------
# 2. loop: a counting while loop of a million iterations

LOOP_COUNT = 1_000_000


def loop_contenders(lua):
    interpreter = vorn_program(f"$i = 0;\nwhile $i < {LOOP_COUNT} {{\n  $i += 1;\n}}\n")

    def vorn():
        # A finished program without an __end group starts again at the next run.
        interpreter.run()

    def python():
        i = 0
        while i < LOOP_COUNT:
            i += 1

    contenders = {"Vorn": vorn, "CPython": python}
    if lua is not None:
        contenders["Lua"] = lua.eval(
            f"function() local i = 0 while i < {LOOP_COUNT} do i = i + 1 end end"
        )
    return contenders


# ---------------------------------------------------------------------------
# 3. arithmetic: general expressions on locals

ARITH_COUNT = 200_000


def arithmetic_contenders(lua):
    interpreter = vorn_program(
        "$s = 0;\n$t = 0;\n$i = 0;\n"
        f"while $i < {ARITH_COUNT} {{\n"
        "  $s = $s + $i * 3 % 7 - 1;\n"
        "  $t = ($t * 1.0001 + $s / 3) % 1000;\n"
        "  $i += 1;\n"
        "}\n"
    )

    def vorn():
        interpreter.run()

    def python():
        s = 0
        t = 0
        i = 0
        while i < ARITH_COUNT:
            s = s + i * 3 % 7 - 1
            t = (t * 1.0001 + s / 3) % 1000
            i += 1

    contenders = {"Vorn": vorn, "CPython": python}
    if lua is not None:
        contenders["Lua"] = lua.eval(
            "function() local s, t, i = 0, 0, 0 "
            f"while i < {ARITH_COUNT} do "
            "s = s + i * 3 % 7 - 1 "
            "t = (t * 1.0001 + s / 3) % 1000 "
            "i = i + 1 end end"
        )
    return contenders


# ---------------------------------------------------------------------------
# 4. strings: a string built by appending to a local
#
# Lua has no counterpart: its strings are immutable, so the same loop copies
# the whole string at every append, and the idiomatic buffer is other work.

STRING_APPENDS = 40_000


def string_contenders():
    interpreter = vorn_program(
        "$s = '';\n$i = 0;\n"
        f"while $i < {STRING_APPENDS} {{\n"
        "  $s = $s + 'ab';\n"
        "  $i += 1;\n"
        "}\n"
    )

    def vorn():
        interpreter.run()

    def python():
        s = ""
        i = 0
        while i < STRING_APPENDS:
            s = s + "ab"
            i += 1

    return {"Vorn": vorn, "CPython": python}


# ---------------------------------------------------------------------------
# 5. ticks: 1,000 tasks that each yield 100 times, one step per tick

TICK_TASKS = 1_000
TICK_YIELDS = 100


def ticks_contenders(lua):
    calls = " ".join("worker;" for _ in range(TICK_TASKS))
    source = (
        "group worker {\n"
        "  $k = 0;\n"
        f"  while $k < {TICK_YIELDS} {{\n"
        "    yield;\n"
        "    $k += 1;\n"
        "  }\n"
        "}\n"
        f"parallel {{ {calls} }}\n"
    )
    interpreter = vorn_program(source)

    def vorn():
        run_to_end(interpreter)

    def worker():
        k = 0
        while k < TICK_YIELDS:
            yield
            k += 1

    def python():
        tasks = [worker() for _ in range(TICK_TASKS)]
        while tasks:
            alive = []
            for task in tasks:
                try:
                    next(task)
                    alive.append(task)
                except StopIteration:
                    pass
            tasks = alive

    contenders = {"Vorn": vorn, "CPython": python}
    if lua is not None:
        start, tick = lua.execute(
            f"""
            local tasks
            local function worker()
              local k = 0
              while k < {TICK_YIELDS} do coroutine.yield() k = k + 1 end
            end
            local function start()
              tasks = {{}}
              for i = 1, {TICK_TASKS} do tasks[i] = coroutine.create(worker) end
            end
            local function tick()
              local alive = {{}}
              for i = 1, #tasks do
                local task = tasks[i]
                coroutine.resume(task)
                if coroutine.status(task) ~= "dead" then alive[#alive + 1] = task end
              end
              tasks = alive
              return #tasks > 0
            end
            return start, tick
            """
        )

        def lua_ticks():
            start()
            while tick():
                pass

        contenders["Lua"] = lua_ticks
    return contenders


# ---------------------------------------------------------------------------
# 6. native calls: 100,000 calls of a Python native, each done at its first poll

NATIVE_CALLS = 100_000


def native_contenders():
    source = f"$i = 0;\nwhile $i < {NATIVE_CALLS} {{\n  ping;\n  $i += 1;\n}}\n"
    interpreter = vorn_program(source, callables=[("ping", Ping())])

    def vorn():
        run_to_end(interpreter)

    ping = Ping()

    # The same protocol by hand: a call is generated, polled until it is done,
    # and the script goes on at the next tick.
    def script():
        i = 0
        while i < NATIVE_CALLS:
            call = ping.generate([])
            while not call.call():
                yield
            yield
            i += 1

    def python():
        for _ in script():
            pass

    return {"Vorn": vorn, "CPython": python}


# ---------------------------------------------------------------------------
# 7. properties: reads and writes of a Python-backed property

PROPERTY_ROUNDS = 100_000


def property_contenders():
    vorn_counter = Counter()
    source = (
        "use $count;\n"
        "$i = 0;\n"
        f"while $i < {PROPERTY_ROUNDS} {{\n"
        "  $count = $count + 1;\n"
        "  $i += 1;\n"
        "}\n"
    )
    interpreter = vorn_program(source, properties=[("count", vorn_counter)])

    def vorn():
        interpreter.run()

    counter = Counter()

    def python():
        i = 0
        while i < PROPERTY_ROUNDS:
            counter.set(counter.get() + 1)
            i += 1

    return {"Vorn": vorn, "CPython": python}


# ---------------------------------------------------------------------------
# 8. memory: bytes per idle task with 100,000 tasks alive

MEMORY_TASKS = 100_000

MEMORY_PROBE = r"""
import sys

def resident():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * PAGE

import os
PAGE = os.sysconf("SC_PAGE_SIZE")
kind, count = sys.argv[1], int(sys.argv[2])
if kind == "Vorn":
    from vornlangpy import Compiler
    compiler = Compiler()
    calls = " ".join("idle;" for _ in range(count))
    assert compiler.compile("group idle { while true { yield; } }\nparallel { " + calls + " }\n")
    interpreter = compiler.into_interpreter()
    del compiler, calls
    before = resident()
    interpreter.run()
    after = resident()
elif kind == "CPython":
    def idle():
        while True:
            yield
    before = resident()
    tasks = [idle() for _ in range(count)]
    for task in tasks:
        next(task)
    after = resident()
else:
    try:
        import lupa.lua54 as lupa
    except ImportError:
        import lupa
    lua = lupa.LuaRuntime()
    lua.execute("function idle() while true do coroutine.yield() end end")
    spawn = lua.eval(
        "function(n) tasks = {} for i = 1, n do local c = coroutine.create(idle) "
        "coroutine.resume(c) tasks[i] = c end end")
    before = resident()
    spawn(count)
    after = resident()
print(after - before)
"""


def memory_per_task(kind, tasks=MEMORY_TASKS):
    out = subprocess.run(
        [sys.executable, "-c", MEMORY_PROBE, kind, str(tasks)],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    return int(out) / tasks


# ---------------------------------------------------------------------------
# Measuring and reporting


def measure(contenders, rounds):
    """Median seconds per contender, the contenders interleaved round by round."""
    times = {name: [] for name in contenders}
    for name, work in contenders.items():  # one warm-up each
        work()
    for _ in range(rounds):
        for name, work in contenders.items():
            gc.collect()
            start = time.perf_counter()
            work()
            times[name].append(time.perf_counter() - start)
    return {name: statistics.median(values) for name, values in times.items()}


def cpu_model():
    try:
        with open("/proc/cpuinfo") as cpuinfo:
            for line in cpuinfo:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def machine_lines(lua):
    lines = [
        f"machine: {cpu_model()}, {os.cpu_count()} logical CPUs, {platform.system()} {platform.release()}",
        f"python: CPython {platform.python_version()}",
        f"vornlangpy: {getattr(vornlangpy, '__version__', 'built from this tree')}",
    ]
    if lua is not None:
        import lupa

        lines.append(f"lua: {lua.eval('_VERSION')} through lupa {lupa.__version__}")
    else:
        lines.append("lua: not measured (install lupa)")
    return lines


def format_seconds(seconds):
    if seconds >= 1:
        return f"{seconds:.3f} s"
    if seconds >= 1e-3:
        return f"{seconds * 1e3:.2f} ms"
    return f"{seconds * 1e6:.1f} us"


def ratio(peer, vorn):
    return f"{peer / vorn:.2f}x" if peer is not None else "-"


def print_table(rows, with_lua):
    header = ["workload", "Vorn", "CPython"] + (["Lua 5.4"] if with_lua else [])
    header += ["vs CPython"] + (["vs Lua"] if with_lua else [])
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join("---" for _ in header) + "|")
    for name, medians, render in rows:
        cells = [name, render(medians["Vorn"]), render(medians["CPython"])]
        lua = medians.get("Lua")
        if with_lua:
            cells.append(render(lua) if lua is not None else "-")
        cells.append(ratio(medians["CPython"], medians["Vorn"]))
        if with_lua:
            cells.append(ratio(lua, medians["Vorn"]))
        print("| " + " | ".join(cells) + " |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=7, help="timed rounds per contender")
    parser.add_argument("--quick", action="store_true", help="three rounds, for a first look")
    parser.add_argument("--only", help="comma-separated workloads to run")
    parser.add_argument("--memory-tasks", type=int, default=MEMORY_TASKS,
                        help="idle tasks alive for the memory probe")
    options = parser.parse_args()
    rounds = 3 if options.quick else options.rounds
    only = set(options.only.split(",")) if options.only else None

    lua = lupa_lua.LuaRuntime() if lupa_lua is not None else None
    if lua is not None and lua.eval("_VERSION") != "Lua 5.4":
        lua = None

    timed = [
        ("compile", lambda: compile_contenders(), "compile: 300 groups"),
        ("loop", lambda: loop_contenders(lua), "loop: 1,000,000 iterations"),
        ("arithmetic", lambda: arithmetic_contenders(lua), "arithmetic: 200,000 iterations"),
        ("strings", lambda: string_contenders(), "strings: 40,000 appends"),
        ("ticks", lambda: ticks_contenders(lua), "ticks: 1,000 tasks x 100 yields"),
        ("native", lambda: native_contenders(), "native calls: 100,000"),
        ("properties", lambda: property_contenders(), "properties: 100,000 reads + writes"),
    ]
    rows = []
    for key, make, title in timed:
        if only is None or key in only:
            rows.append((title, measure(make(), rounds), format_seconds))

    if only is None or "memory" in only:
        kinds = ["Vorn", "CPython"] + (["Lua"] if lua is not None else [])
        memory = {kind: memory_per_task(kind, options.memory_tasks) for kind in kinds}
        # Fewer bytes is better, so the ratio reads the same way as the times.
        rows.append(("memory: bytes per idle task", memory, lambda b: f"{b:.0f} B"))

    for line in machine_lines(lua):
        print(line)
    print(f"rounds: {rounds}, medians\n")
    print_table(rows, lua is not None)


if __name__ == "__main__":
    main()

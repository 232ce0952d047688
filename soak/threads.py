"""Threads: compilers on their own threads while others run interpreters,
and threads that collide on one compiler.

    python soak/threads.py [SECONDS]      default 30

Eight threads compile a set of programs over and over, each on its own
compiler (compile gives the interpreter lock away, so these overlap), and
turn every program into IR text. Four threads run interpreters made from
that text. Every result (the verdict, the IR text, what each run answered
and what the natives saw) must equal the single-threaded result computed
first. Meanwhile one thread compiles a large program on a shared compiler
and two others keep calling that compiler's methods: each call must either
succeed or fail at once with RuntimeError "Already borrowed" or "Already
mutably borrowed". A watchdog fails the soak if any thread hangs.
"""

import faulthandler
import os
import sys
import threading
import time

from vornlangpy import Callable, CallableGenerator, Compiler, Interpreter, Prop

PROGRAMS = [
    """use $speed;
    group turn left $deg { say "left" $deg; $speed = $speed + $deg; }
    $i = 0;
    while $i < 5 { turn left $i * 10; parallel { wait 2; say "tick" $i; } $i += 1; }
    race { wait 3; wait 1; say "raced"; }
    """,
    """use $speed;
    group __end { say "end" $speed; }
    $s = "a";
    until $s == "aaaa" { $s = $s + "a"; say $s; yield; }
    $speed = |0 - 7| % 4;
    """,
    """group g $x { say $x; }
    g 1 2;
    $nope = $undeclared;
    """,
    """say "unterminated;""",
    """use $speed;
    $x = 1;
    if $x > 0 and not false { say "yes"; } else { say "no"; }
    parallel { wait 1; wait 2; wait 3; }
    $speed = 1 / 0;
    say $speed (0 - 1) % 3;
    """,
]

# Compiles without calling into Python, so it runs without the lock.
LARGE = "".join(f"$v{i % 50} = ({i} + {i} * 2) - {i % 7};\n" for i in range(40_000))


class Step(Callable):
    def __init__(self, log, name, args):
        self.log, self.name, self.args = log, name, args
        self.polls = int(args[0]) % 3 if args and isinstance(args[0], float) else 0

    def call(self):
        self.log.append((self.name, "call", self.polls))
        self.polls -= 1
        return self.polls < 0

    def terminate(self):
        self.log.append((self.name, "terminate"))


class Steps(CallableGenerator):
    def __init__(self, log, name):
        self.log, self.name = log, name

    def check_syntax(self, args):
        self.log.append((self.name, "check", tuple(arg.is_word() for arg in args)))

    def generate(self, args):
        self.log.append((self.name, "generate", tuple(args)))
        return Step(self.log, self.name, args)


class Cell(Prop):
    def __init__(self, log):
        self.log, self.value = log, 0.0

    def get(self):
        return self.value

    def set(self, value):
        self.log.append(("set", value))
        self.value = value

    def is_settable(self):
        return True


def register(owner, log):
    owner.register_callable("say", Steps(log, "say"))
    owner.register_callable("wait", Steps(log, "wait"))
    owner.register_property("speed", Cell(log))


def run_text(raw):
    log, answers = [], []
    interpreter = Interpreter(raw)
    register(interpreter, log)
    try:
        for _ in range(200):
            answers.append(interpreter.run())
            if not answers[-1]:
                break
        interpreter.stop()
    except Exception as error:  # noqa: BLE001 - a runtime error is a result too
        answers.append(str(error))
    return answers, log


def compile_on(compiler, log, source):
    del log[:]
    verdict = compiler.compile(source)
    raw = compiler.into_raw() if verdict else None
    return verdict, raw, list(log)


def result_of(compiler, log, source):
    verdict, raw, checks = compile_on(compiler, log, source)
    return verdict, raw, checks, run_text(raw) if raw is not None else None


class Soak:
    def __init__(self, seconds):
        self.deadline = time.monotonic() + seconds
        self.lock = threading.Lock()
        self.failures = []
        self.counts = {}

    def running(self):
        return time.monotonic() < self.deadline and not self.failures

    def count(self, what, n=1):
        with self.lock:
            self.counts[what] = self.counts.get(what, 0) + n

    def fail(self, what):
        with self.lock:
            self.failures.append(what)

    def compiling(self, index, expected):
        log = []
        compiler = Compiler()
        register(compiler, log)
        order = list(range(len(PROGRAMS)))
        while self.running():
            order = order[index % len(order):] + order[: index % len(order)]
            for k in order:
                result = result_of(compiler, log, PROGRAMS[k])
                if result != expected[k]:
                    self.fail(f"compiler thread {index}: program {k} gave {result!r}")
                    return
                self.count("compilations")

    def interpreting(self, index, expected):
        texts = [(k, r[1]) for k, r in enumerate(expected) if r[1] is not None]
        while self.running():
            for k, raw in texts[index % len(texts):] + texts[: index % len(texts)]:
                if run_text(raw) != expected[k][3]:
                    self.fail(f"interpreter thread {index}: program {k} ran differently")
                    return
                self.count("interpreter runs")

    def compiling_shared(self, shared):
        while self.running():
            try:
                compiled = shared.compile(LARGE)
            except RuntimeError as error:
                # A prober holds the compiler for a moment.
                if str(error) != "Already borrowed":
                    self.fail(f"large compilation: RuntimeError {error}")
                    return
                self.count("large compilation: Already borrowed")
                continue
            if not compiled:
                self.fail("the large program did not compile")
                return
            self.count("large compilations")

    def probing(self, shared):
        probes = [
            ("has_program", lambda: shared.has_program()),
            ("print_errors", lambda: shared.print_errors()),
            ("compile", lambda: shared.compile("$x = 1;")),
            ("register_callable", lambda: shared.register_callable("x", CallableGenerator())),
            ("into_raw", lambda: shared.into_raw()),
        ]
        allowed = {"Already borrowed", "Already mutably borrowed"}
        while self.running():
            for name, probe in probes:
                try:
                    probe()
                    self.count(f"{name} went through")
                except RuntimeError as error:
                    if str(error) not in allowed:
                        self.fail(f"{name}: RuntimeError {error}")
                        return
                    self.count(f"{name}: {error}")
                except Exception as error:  # noqa: BLE001 - anything else is a failure
                    # Calls that went through may meet the compiler in any
                    # state: a name already taken, no program to convert.
                    text = str(error)
                    if "already registered" in text or "No program to convert" in text:
                        self.count(f"{name} went through")
                        continue
                    self.fail(f"{name}: {type(error).__name__}: {error}")
                    return
            time.sleep(0)


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 30.0
    # The library writes diagnostics of the programs that do not compile to
    # file descriptor 1; the figures go to the original standard output.
    figures = os.fdopen(os.dup(1), "w", buffering=1)
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 1)
    os.close(null)
    sys.stdout = figures
    started = time.monotonic()
    expected = []
    for source in PROGRAMS:
        log = []
        compiler = Compiler()
        register(compiler, log)
        expected.append(result_of(compiler, log, source))
    print(f"single-threaded results: {sum(1 for r in expected if r[0])} of "
          f"{len(expected)} programs compile")

    soak = Soak(seconds)
    shared = Compiler()
    threads = [threading.Thread(target=soak.compiling, args=(i, expected)) for i in range(8)]
    threads += [threading.Thread(target=soak.interpreting, args=(i, expected)) for i in range(4)]
    threads.append(threading.Thread(target=soak.compiling_shared, args=(shared,)))
    threads += [threading.Thread(target=soak.probing, args=(shared,)) for _ in range(2)]
    # A hang anywhere dumps every thread's stack and ends the process.
    faulthandler.dump_traceback_later(seconds + 120, exit=True)
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    faulthandler.cancel_dump_traceback_later()

    print(f"{len(threads)} threads for {time.monotonic() - started:.1f} s:")
    for what, n in sorted(soak.counts.items()):
        print(f"  {what}: {n}")
    if soak.failures:
        print("FAILED:\n  " + "\n  ".join(soak.failures))
        sys.exit(1)
    if not any("Already" in what for what in soak.counts):
        print("FAILED: no conflicting access was ever refused")
        sys.exit(1)
    print("identical results, no deadlock, conflicts refused")


if __name__ == "__main__":
    main()

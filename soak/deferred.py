"""References dropped while `compile` has given the interpreter lock away.

    python soak/deferred.py [ROUNDS]      default 400

While a compilation runs without the lock, the library drops references of
its own: the argument lists and `Arg` objects it made for `check_syntax`,
whatever a hook returned, the exceptions hooks raised (and with them their
tracebacks and the frames' locals). Each such object here counts itself in
and, in `__del__`, counts itself out after checking that the thread running
it holds the interpreter lock and is the thread that compiled. Four threads
compile at once, beside two threads that keep allocating and dropping Python
objects, so that a release made without the lock would race with them.
After every round nothing may be left alive and no release may have
happened without the lock.
"""

import ctypes
import gc
import sys
import threading
import time

from vornlangpy import CallableGenerator, Compiler, Prop

holds_lock = ctypes.pythonapi.PyGILState_Check
holds_lock.restype = ctypes.c_int


class Tally:
    def __init__(self):
        self.guard = threading.Lock()
        self.alive = 0
        self.made = 0
        self.released_without_lock = 0
        self.released_elsewhere = 0

    def add(self):
        with self.guard:
            self.alive += 1
            self.made += 1

    def remove(self, owner):
        locked = holds_lock() == 1
        with self.guard:
            self.alive -= 1
            if not locked:
                self.released_without_lock += 1
            if owner != threading.get_ident():
                self.released_elsewhere += 1


TALLY = Tally()


class Counted:
    """Counted in when made, out when released."""

    def __init__(self):
        self.owner = threading.get_ident()
        TALLY.add()

    def __del__(self):
        TALLY.remove(self.owner)


class Refusal(Exception):
    def __init__(self, payload):
        super().__init__()
        self.payload = payload


class Hooks(CallableGenerator):
    def check_syntax(self, args):
        # The list and its Args go back to the library; so does the result.
        witness = Counted()  # a local that the traceback keeps, if one is raised
        args.append(Counted())
        if len(args) > 2:
            raise Refusal(Counted())
        return Counted()


class Settable(Prop):
    def is_settable(self):
        marker = Counted()  # noqa: F841 - held by the raised exception's traceback
        raise Refusal([Counted(), Counted()])


SOURCE = "\n".join(
    ["use $p;"]
    + [f"hook {'x ' * (i % 4)}{i};" for i in range(200)]
    + [f"$p = {i};" for i in range(50)]
)


def compile_rounds(rounds, verdicts):
    compiler = Compiler()
    compiler.register_callable("hook", Hooks())
    compiler.register_property("p", Settable())
    for _ in range(rounds):
        verdicts.append(compiler.compile(SOURCE))


def churn(stop):
    while not stop.is_set():
        junk = [object() for _ in range(100)]
        del junk


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 400
    stop = threading.Event()
    churners = [threading.Thread(target=churn, args=(stop,)) for _ in range(2)]
    for thread in churners:
        thread.start()
    started = time.monotonic()
    verdicts = []
    threads = [threading.Thread(target=compile_rounds, args=(rounds // 4, verdicts))
               for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    stop.set()
    for thread in churners:
        thread.join()
    gc.collect()
    print(f"{len(verdicts)} compilations on 4 threads in {time.monotonic() - started:.1f} s "
          f"(every one refused by its hooks: {not any(verdicts)})")
    print(f"objects dropped during compile: {TALLY.made}; still alive: {TALLY.alive}; "
          f"released without the lock: {TALLY.released_without_lock}; "
          f"on another thread: {TALLY.released_elsewhere}")
    if TALLY.alive or TALLY.released_without_lock or any(verdicts):
        print("FAILED")
        sys.exit(1)
    print("every reference released, each with the lock held")


if __name__ == "__main__":
    main()

"""What used to end the host process: exhausted memory and threads still inside
the module when the interpreter exits. Each case runs in a child process."""

import os

import pytest

from helpers import run_python

# AddressSanitizer reports exhausted memory and ends the process itself, and
# reserves far more address space than an address-space limit leaves.
under_asan = pytest.mark.skipif(
    "asan" in os.environ.get("LD_PRELOAD", ""), reason="AddressSanitizer owns memory exhaustion"
)


def run_child(body, timeout=120):
    return run_python(
        """
        import resource, sys, threading, time
        import vornlangpy

        def limit_memory(headroom):
            # Room for what the process holds already, and `headroom` more.
            with open("/proc/self/status") as status:
                size = next(int(line.split()[1]) for line in status if line.startswith("VmSize"))
            limit = size * 1024 + headroom
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        """,
        body,
        timeout,
    )


@under_asan
def test_a_string_that_outgrows_memory_is_a_memory_error():
    child = run_child(
        """
        compiler = vornlangpy.Compiler()
        assert compiler.compile('$s = "x"; while true { $s = $s + $s; }')
        interpreter = compiler.into_interpreter()
        limit_memory(512 << 20)
        try:
            interpreter.run()
        except MemoryError:
            print("MemoryError")
        # As after a failed run: reset waits for stop, then both work.
        try:
            interpreter.reset()
        except Exception as error:
            print(type(error).__name__)
        interpreter.stop()
        interpreter.reset()
        print("usable")
        """
    )
    assert child.returncode == 0, child.stderr
    assert child.stdout.split() == ["MemoryError", "VornError", "usable"]


@under_asan
def test_a_source_too_large_to_compile_is_a_memory_error():
    child = run_child(
        """
        source = "$a = 1 + 2;\\n" * 4_000_000
        compiler = vornlangpy.Compiler()
        limit_memory(256 << 20)
        try:
            compiler.compile(source)
        except MemoryError:
            print("MemoryError")
        del source
        print(compiler.has_program(), compiler.compile("$a = 1;"))
        """
    )
    assert child.returncode == 0, child.stderr
    assert child.stdout.split() == ["MemoryError", "False", "True"]


# Daemon threads inside the module when the main thread leaves: four compile
# (with a hook that takes the lock back), four run while their hook sleeps.
THREADS_AT_EXIT = """
class Check(vornlangpy.CallableGenerator):
    def check_syntax(self, args):
        pass

class Sleep(vornlangpy.Callable):
    def call(self):
        time.sleep(0.001)
        return False

class Sleeper(vornlangpy.CallableGenerator):
    def generate(self, args):
        return Sleep()
    def check_syntax(self, args):
        pass

source = "beep 1;\\n" * 20000

def compiling():
    compiler = vornlangpy.Compiler()
    compiler.register_callable("beep", Check())
    while True:
        compiler.compile(source)

def running():
    compiler = vornlangpy.Compiler()
    compiler.register_callable("nap", Sleeper())
    assert compiler.compile("while true { nap; $i = 0; while $i < 10000 { $i += 1; } }")
    interpreter = compiler.into_interpreter()
    while True:
        interpreter.run()

for target in [compiling] * 4 + [running] * 4:
    threading.Thread(target=target, daemon=True).start()
time.sleep(0.3)
print("leaving")
"""


@pytest.mark.parametrize("attempt", range(4))
def test_daemon_threads_inside_the_module_end_quietly_at_exit(attempt):
    child = run_child(THREADS_AT_EXIT)
    assert child.returncode == 0, child.stderr
    assert child.stdout == "leaving\n"
    assert "terminate" not in child.stderr


# A native that runs another interpreter, whose native runs another, and so on.
NESTED_INTERPRETERS = """
sys.setrecursionlimit(1_000_000)
depth = 0

class Nest(vornlangpy.Callable):
    def call(self):
        global depth
        depth += 1
        return nested().run() or True

class NestGenerator(vornlangpy.CallableGenerator):
    def generate(self, args):
        return Nest()
    def check_syntax(self, args):
        pass

def nested():
    compiler = vornlangpy.Compiler()
    compiler.register_callable("nest", NestGenerator())
    compiler.compile("nest;")
    return compiler.into_interpreter()

try:
    nested().run()
except Exception as error:
    text = str(error)
    print(type(error).__name__, depth > 100, len(text) < 70_000, "bytes cut" in text)
"""


def test_interpreters_nested_too_deep_give_a_recursion_error_with_a_bounded_text():
    child = run_child(NESTED_INTERPRETERS, timeout=60)
    assert child.returncode == 0, child.stderr
    assert child.stdout.split() == ["VornError", "True", "True", "True"]

"""Fatal internal faults surface as their own BaseException type, never as a
crash and never as an ordinary error; the object stays usable afterwards."""

import pytest

from helpers import Box, VornError, fault_type, run_python
from vornlangpy import Callable, CallableGenerator, Compiler, Interpreter, Prop

FatalFault = fault_type()
REPR_FAILED = "the repr() of an exception raised by a host object failed"


class NoRepr(Exception):
    def __repr__(self):
        raise RuntimeError("no repr")


class BrokenGet(Prop):
    def get(self):
        raise NoRepr()


def faulting_interpreter():
    interpreter = Interpreter('get "p"\npop\n')
    interpreter.register_property("p", BrokenGet())
    return interpreter


def test_a_fault_is_not_an_exception(capfd):
    interpreter = faulting_interpreter()
    with pytest.raises(BaseException) as caught:
        try:
            interpreter.run()
        except Exception:  # noqa: BLE001 - ordinary handlers must miss it
            pytest.fail("an ordinary handler caught the fault")
    assert type(caught.value) is FatalFault
    assert str(caught.value) == REPR_FAILED
    assert capfd.readouterr().err == f"vornlangpy: fatal internal fault: {REPR_FAILED}\n"


def test_the_interpreter_stays_usable_after_a_fault():
    interpreter = faulting_interpreter()
    with pytest.raises(FatalFault):
        interpreter.run()
    # The access flag was released: the next call is not refused as borrowed.
    with pytest.raises(FatalFault):
        interpreter.run()
    interpreter.stop()
    interpreter.reset()


def test_a_fault_inside_a_hook_continues_as_a_fault_of_the_outer_call():
    inner = faulting_interpreter()

    class RunsInner(Callable):
        def call(self):
            return inner.run()

    class Generator(CallableGenerator):
        def generate(self, args):
            return RunsInner()

    outer = Interpreter('call "x" 0\n')
    outer.register_callable("x", Generator())
    with pytest.raises(BaseException) as caught:
        outer.run()
    assert type(caught.value) is FatalFault
    assert str(caught.value) == REPR_FAILED


def test_a_fault_during_compile_leaves_the_compiler_usable():
    class BrokenCheck(CallableGenerator):
        def check_syntax(self, args):
            raise NoRepr()

    compiler = Compiler()
    compiler.register_callable("x", BrokenCheck())
    with pytest.raises(FatalFault):
        compiler.compile("x;")
    assert compiler.has_program() is False
    assert compiler.compile("$a = 1;") is True
    compiler.register_property("p", Box())


def run_with_unwritable_stdout(body):
    """Runs `body` in a child whose standard output refuses every write."""
    child = run_python(
        """
        import os, sys
        import vornlangpy
        reader, writer = os.pipe()
        sys.stdout = sys.stderr
        os.dup2(reader, 1)  # the read end of a pipe: every write fails
        """,
        body,
    )
    assert child.returncode == 0, child.stderr
    return child.stderr


def test_a_failed_write_to_standard_output_is_a_fault():
    err = run_with_unwritable_stdout(
        """
        compiler = vornlangpy.Compiler()
        compiler.compile("beep;")
        for step in (compiler.print_errors, lambda: compiler.compile("$x = ;")):
            try:
                step()
            except Exception:
                print("ordinary exception", file=sys.stderr)
            except BaseException as fault:
                print("caught", type(fault).__name__, file=sys.stderr)
        print("usable", compiler.compile(""), file=sys.stderr)
        """
    )
    lines = err.splitlines()
    assert lines.count("caught FatalFault") == 2
    assert "usable True" in lines
    assert "ordinary exception" not in lines
    assert any(line.startswith("vornlangpy: fatal internal fault: ") for line in lines)


def test_a_full_non_blocking_standard_output_is_waited_for():
    child = run_python(
        """
        import fcntl, os, subprocess, sys
        import vornlangpy
        reader, writer = os.pipe()
        # Drains the pipe, but only after the writes below have found it full.
        drain = subprocess.Popen("sleep 0.3; wc -c", shell=True, stdin=reader,
                                 stdout=sys.stderr)
        os.close(reader)
        fcntl.fcntl(writer, fcntl.F_SETFL, fcntl.fcntl(writer, fcntl.F_GETFL) | os.O_NONBLOCK)
        os.dup2(writer, 1)
        os.close(writer)
        try:
            while True:
                os.write(1, b"x" * 4096)
        except BlockingIOError:
            pass
        compiler = vornlangpy.Compiler()
        compiler.compile("beep;" * 2000)
        compiler.print_errors()
        os.close(1)
        drain.wait()
        print("done", file=sys.stderr)
        """
    )
    assert child.returncode == 0, child.stderr
    assert child.stderr.split()[-1] == "done"

"""A runaway script can be interrupted by a signal handler, resumes where it
stopped, and lets other Python threads run meanwhile."""

import signal
import threading
import time

import pytest

from helpers import Box, VornError, run_python
from vornlangpy import Compiler

RUNAWAY = "$i = 0; while true { $i += 1; }"


def interpreter_for(source, **properties):
    compiler = Compiler()
    for name, prop in properties.items():
        compiler.register_property(name, prop)
    assert compiler.compile(source), source
    return compiler.into_interpreter()


class Stop(Exception):
    pass


@pytest.fixture
def alarm():
    """Arms SIGALRM to raise the given exception type after `delay` seconds."""
    previous = signal.getsignal(signal.SIGALRM)

    def arm(exception_type, delay=0.02):
        def handler(signum, frame):
            raise exception_type()

        signal.signal(signal.SIGALRM, handler)
        signal.setitimer(signal.ITIMER_REAL, delay)

    yield arm
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, previous)


@pytest.mark.parametrize("exception_type", [Stop, KeyboardInterrupt])
def test_a_handler_exception_leaves_run_unchanged(alarm, exception_type):
    interpreter = interpreter_for(RUNAWAY)
    alarm(exception_type)
    with pytest.raises(exception_type) as caught:
        interpreter.run()
    assert type(caught.value) is exception_type
    # As after a failed run: reset is refused until stop has run the end.
    with pytest.raises(VornError, match="Cannot modify interpreter state while it's running"):
        interpreter.reset()
    interpreter.stop()
    interpreter.reset()


def test_the_next_run_resumes_the_interrupted_walk(alarm):
    ticks, done = Box(0), Box(None)
    interpreter = interpreter_for(
        """
        use $ticks; use $done;
        group ticker { while true { $ticks += 1; yield; } }
        group busy { $i = 0; while $i < 20000000 { $i += 1; } $done = $i; }
        parallel { ticker; busy; }
        """,
        ticks=ticks,
        done=done,
    )
    alarm(Stop, 0.005)
    with pytest.raises(Stop):
        interpreter.run()
    assert (ticks.value, done.value) == (1, None)
    # The walk goes on inside busy; the ticker, which already ran in it, waits.
    assert interpreter.run() is True
    assert (ticks.value, done.value) == (1, 20000000)
    assert interpreter.run() is True
    assert ticks.value == 2


def test_stop_with_a_runaway_end_group_is_interrupted_too(alarm):
    interpreter = interpreter_for("group __end { $i = 0; while true { $i += 1; } }")
    alarm(Stop)
    with pytest.raises(Stop):
        interpreter.stop()


def test_an_exception_inside_a_hook_is_still_converted(alarm):
    class Sleepy(Box):
        def get(self):
            time.sleep(1)
            return 0

    interpreter = interpreter_for("use $slow; $x = $slow;", slow=Sleepy())
    alarm(Stop)
    with pytest.raises(VornError) as caught:
        interpreter.run()
    assert str(caught.value) == "Stop()"
    assert type(caught.value.__cause__) is Stop


def test_a_long_run_on_a_worker_lets_other_threads_in():
    started = threading.Event()

    class Start(Box):
        def get(self):
            started.set()
            return 0

    interpreter = interpreter_for(
        "use $start; $i = $start; while $i < 30000000 { $i += 1; }", start=Start()
    )
    outcome = {}

    def work():
        outcome["result"] = interpreter.run()

    worker = threading.Thread(target=work)
    worker.start()
    started.wait()
    turns = 0
    refused = None
    while worker.is_alive():
        time.sleep(0.001)
        turns += 1
        if refused is None:
            try:
                interpreter.run()
            except RuntimeError as error:
                refused = str(error)
    worker.join()
    assert outcome["result"] is False
    assert refused == "Already borrowed"
    assert turns > 5


def run_child(body):
    child = run_python(
        """
        import os, signal, sys, threading, time
        import vornlangpy
        # A shell that starts the suite in the background leaves SIGINT
        # ignored, and Python then installs no handler of its own for it.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        def interpreter_for(source):
            compiler = vornlangpy.Compiler()
            assert compiler.compile(source)
            return compiler.into_interpreter()
        """,
        body,
    )
    assert child.returncode == 0, child.stderr
    return child.stdout


def test_ctrl_c_stops_a_runaway_script_in_the_main_thread():
    out = run_child(
        """
        interpreter = interpreter_for(
            "$i = 0; while true { $i += 1; } group __end { $done = 1; }"
        )
        threading.Timer(0.05, os.kill, (os.getpid(), signal.SIGINT)).start()
        try:
            interpreter.run()
        except KeyboardInterrupt:
            print("interrupted")
        interpreter.stop()
        print("stopped")
        """
    )
    assert out.splitlines() == ["interrupted", "stopped"]


def test_ctrl_c_reaches_the_main_thread_while_a_worker_runs_away():
    out = run_child(
        """
        interpreter = interpreter_for("$i = 0; while true { $i += 1; }")
        worker = threading.Thread(target=interpreter.run, daemon=True)
        worker.start()
        threading.Timer(0.05, os.kill, (os.getpid(), signal.SIGINT)).start()
        try:
            worker.join()
        except KeyboardInterrupt:
            print("interrupted")
        """
    )
    assert out.splitlines() == ["interrupted"]


# ---------------------------------------------------------------------------
# The step limit


def test_the_step_limit_stops_a_run_and_the_next_run_resumes():
    total = Box(None)
    interpreter = interpreter_for(
        "use $total; $i = 0; while $i < 1000 { $i += 1; } $total = $i;", total=total
    )
    interpreter.set_step_limit(1000)
    runs = 0
    while True:
        runs += 1
        try:
            if interpreter.run() is False:
                break
        except VornError as error:
            assert str(error) == "Step limit of 1000 instructions reached"
    assert total.value == 1000
    assert runs > 5


def test_the_step_limit_bounds_stop_and_can_be_lifted():
    interpreter = interpreter_for("group __end { $i = 0; while $i < 100000 { $i += 1; } }")
    interpreter.set_step_limit(50)
    with pytest.raises(VornError) as caught:
        interpreter.stop()
    assert str(caught.value) == "Step limit of 50 instructions reached"
    assert caught.value.group == "__end"
    interpreter.set_step_limit(None)
    interpreter.stop()
    interpreter.reset()


@pytest.mark.parametrize(
    "limit, error",
    [
        (True, TypeError),
        (1.5, TypeError),
        ("10", TypeError),
        (0, ValueError),
        (-3, ValueError),
        (-(2**80), ValueError),
    ],
)
def test_a_step_limit_must_be_a_positive_int_or_none(limit, error):
    interpreter = interpreter_for("$i = 1;")
    with pytest.raises(error) as caught:
        interpreter.set_step_limit(limit)
    if error is TypeError:
        assert str(caught.value).startswith("argument 'limit': ")


def test_a_huge_step_limit_is_accepted_and_the_call_needs_exclusive_access():
    interpreter = interpreter_for("$i = 1;")
    interpreter.set_step_limit(2**80)
    interpreter.set_step_limit(limit=2**31)
    assert interpreter.run() is False

    class Reentrant(Box):
        def get(self):
            inner.set_step_limit(5)

    inner = interpreter_for("use $p; $x = $p;", p=Reentrant())
    with pytest.raises(VornError, match="Already borrowed"):
        inner.run()

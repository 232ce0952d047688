"""Natives that record what a program makes them do, the module's two
exception types and a child Python for cases that could end the process,
shared by the tests (the fixtures are in conftest.py)."""

import subprocess
import sys
import textwrap

import vornlangpy
from vornlangpy import Callable, CallableGenerator, Prop
from vorn_tools import VornError

__all__ = ["Box", "Log", "RecordedCall", "Recorder", "VornError", "fault_type", "run_python"]


def fault_type():
    """The fault type, reached through a hook whose exception has no repr()."""

    class NoRepr(Exception):
        def __repr__(self):
            raise RuntimeError("no repr")

    class Raiser(Prop):
        def get(self):
            raise NoRepr()

    interpreter = vornlangpy.Interpreter('get "p"\n')
    interpreter.register_property("p", Raiser())
    try:
        interpreter.run()
    except BaseException as fault:  # noqa: BLE001 - the type is what we want
        return type(fault)
    raise AssertionError("the broken repr() did not fault")


def run_python(script, body="", timeout=60):
    """Runs `script` and then `body`, each dedented, in a child Python; what it
    printed and how it ended."""
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(script) + textwrap.dedent(body)],
        capture_output=True,
        text=True,
        timeout=timeout,
    )


class Log(list):
    """Events in the order natives saw them, each a tuple."""


class RecordedCall(Callable):
    """Finishes on its `polls`-th poll; every poll and termination is logged."""

    def __init__(self, log, name, args, polls=1):
        self.log, self.name, self.args, self.polls = log, name, args, polls

    def call(self):
        self.log.append((self.name, "call", tuple(self.args)))
        self.polls -= 1
        return self.polls <= 0

    def terminate(self):
        self.log.append((self.name, "terminate", tuple(self.args)))


class Recorder(CallableGenerator):
    """Generates `RecordedCall`s; accepts every call site."""

    def __init__(self, log, name, polls=1):
        self.log, self.name, self.polls = log, name, polls
        self.sites = []

    def generate(self, args):
        self.log.append((self.name, "generate", tuple(args)))
        return RecordedCall(self.log, self.name, args, self.polls)

    def check_syntax(self, args):
        self.sites.append(args)


class Box(Prop):
    """A property holding one value; `set` calls are logged."""

    def __init__(self, value=None, settable=True, log=None):
        self.value, self.settable, self.log = value, settable, log
        self.sets = []

    def get(self):
        return self.value

    def set(self, value):
        self.sets.append(value)
        if self.log is not None:
            self.log.append(("set", value))
        self.value = value

    def is_settable(self):
        return self.settable

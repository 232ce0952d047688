"""Every Python object the library holds lives exactly as long as its owner:
registered natives as long as their compiler or interpreter, a running
Callable as long as its call."""

import gc
import sys
import weakref

import pytest

from helpers import Box, Recorder, RecordedCall, VornError
from vornlangpy import CallableGenerator, Compiler, Interpreter

PARALLEL_IR = """jump 7
#a:
call "a" 0
return
#b:
call "b" 0
return
call_race "#a" 0 "#b" 0
"""


def collected(ref):
    gc.collect()
    return ref() is None


class Tracking(CallableGenerator):
    """Generates calls finishing on their `polls`-th poll; keeps weak
    references to every call it made."""

    def __init__(self, polls):
        self.polls, self.made = polls, []

    def generate(self, args):
        made = RecordedCall([], "t", args, self.polls)
        self.made.append(weakref.ref(made))
        return made

    def alive(self):
        gc.collect()
        return [ref() is not None for ref in self.made]


def test_registered_objects_live_with_the_interpreter(log):
    interpreter = Interpreter()
    generator, prop = Recorder(log, "g"), Box()
    refs = [weakref.ref(generator), weakref.ref(prop)]
    interpreter.register_callable("g", generator)
    interpreter.register_property("p", prop)
    del generator, prop
    assert not any(collected(ref) for ref in refs)
    del interpreter
    assert all(collected(ref) for ref in refs)


def test_registered_objects_move_with_into_interpreter(log):
    compiler = Compiler()
    generator, prop = Recorder(log, "g"), Box()
    refs = [weakref.ref(generator), weakref.ref(prop)]
    compiler.register_callable("g", generator)
    compiler.register_property("p", prop)
    del generator, prop
    compiler.compile("")
    interpreter = compiler.into_interpreter()
    del compiler
    assert not any(collected(ref) for ref in refs)
    del interpreter
    assert all(collected(ref) for ref in refs)


def test_registered_objects_are_released_with_the_compiler(log):
    compiler = Compiler()
    generator = Recorder(log, "g")
    ref = weakref.ref(generator)
    compiler.register_callable("g", generator)
    compiler.compile("g 1;")
    del generator
    assert not collected(ref)
    del compiler
    assert collected(ref)


@pytest.mark.parametrize("owner", [Interpreter, Compiler])
def test_refused_registrations_release_their_object(owner):
    target = owner()
    target.register_callable("g", CallableGenerator())
    refused = CallableGenerator()
    before = sys.getrefcount(refused)
    for _ in range(3):
        with pytest.raises(VornError):
            target.register_callable("g", refused)
    assert sys.getrefcount(refused) == before


def test_registration_refused_while_running_releases_its_object():
    interpreter = Interpreter("yield\n")
    interpreter.run()
    refused = Box()
    before = sys.getrefcount(refused)
    with pytest.raises(VornError):
        interpreter.register_property("p", refused)
    assert sys.getrefcount(refused) == before


def test_a_call_is_released_when_it_finishes():
    generator = Tracking(polls=2)
    interpreter = Interpreter('call "t" 0\nyield\ncall "t" 0\n')
    interpreter.register_callable("t", generator)
    interpreter.run()
    assert generator.alive() == [True]
    interpreter.run()
    assert generator.alive() == [False]
    while interpreter.run():
        pass
    assert generator.alive() == [False, False]


def test_race_losers_are_released_after_terminate():
    winner, loser = Tracking(polls=2), Tracking(polls=100)
    interpreter = Interpreter(PARALLEL_IR)
    interpreter.register_callable("a", winner)
    interpreter.register_callable("b", loser)
    interpreter.run()
    assert winner.alive() + loser.alive() == [True, True]
    interpreter.run()
    assert winner.alive() + loser.alive() == [False, False]


@pytest.mark.parametrize("end", ["stop", "reset", "del"])
def test_running_calls_are_released_by_stop_reset_and_destruction(end):
    generator = Tracking(polls=100)
    interpreter = Interpreter('call "t" 0\n')
    interpreter.register_callable("t", generator)
    interpreter.run()
    assert generator.alive() == [True]
    if end == "del":
        del interpreter
    else:
        getattr(interpreter, end)()
    assert generator.alive() == [False]


def test_a_shared_callable_is_released_once_per_call():
    shared = RecordedCall([], "s", [], polls=10**6)

    class Singleton(CallableGenerator):
        def generate(self, args):
            return shared

    before = sys.getrefcount(shared)
    interpreter = Interpreter(PARALLEL_IR.replace("call_race", "call_parallel"))
    interpreter.register_callable("a", Singleton())
    interpreter.register_callable("b", Singleton())
    interpreter.run()
    assert sys.getrefcount(shared) == before + 2
    interpreter.stop()
    assert sys.getrefcount(shared) == before


def test_values_handed_to_hooks_are_not_leaked():
    text = "x" * 50
    sink = Box()
    interpreter = Interpreter('get "source"\nset "sink"\n')
    source = Box(text)
    interpreter.register_property("source", source)
    interpreter.register_property("sink", sink)
    before = sys.getrefcount(text)
    for _ in range(5):
        interpreter.run()
        interpreter.run()
    sink.sets.clear()
    sink.value = None
    assert sys.getrefcount(text) == before


def test_cycles_through_the_library_are_not_collected(log):
    interpreter = Interpreter()

    class Holder(CallableGenerator):
        pass

    holder = Holder()
    holder.owner = interpreter
    interpreter.register_callable("h", holder)
    ref = weakref.ref(holder)
    del holder, interpreter
    assert not collected(ref)

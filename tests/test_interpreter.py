"""The Interpreter class driven from IR text: construction, registration, the
run / stop / reset lifecycle and re-entry from hooks."""

import pytest

from helpers import Box, Recorder, RecordedCall, VornError
from vornlangpy import Callable, CallableGenerator, Interpreter, Prop

# A race between two native calls through their wrapper groups, then __end.
RACE_IR = """jump 10
#a:
call "a" 0
return
#b:
call "b" 0
return
__end:
call "end" 0
return
call_race "#a" 0 "#b" 0
"""

# Two native calls side by side.
PARALLEL_IR = """jump 7
#a:
call "a" 0
return
#b:
call "b" 0
return
call_parallel "#a" 0 "#b" 0
"""


def register_recorders(interpreter, log, polls):
    for name, count in polls.items():
        interpreter.register_callable(name, Recorder(log, name, count))


@pytest.mark.parametrize(
    "make",
    [
        lambda: Interpreter(),
        lambda: Interpreter(None),
        lambda: Interpreter(ir=None),
        lambda: Interpreter(""),
        lambda: Interpreter("\n\n"),
    ],
)
def test_empty_interpreters_finish_at_once(make):
    interpreter = make()
    assert interpreter.run() is False
    assert interpreter.run() is False


def test_bad_ir_line_is_reported_with_its_number():
    with pytest.raises(VornError) as caught:
        Interpreter("\n\npusj 1\n")
    assert caught.value.args == ("[line 3] Invalid op: 'pusj'",)


def test_a_program_that_yields_once():
    interpreter = Interpreter("push 1\nyield\npop\n")
    assert interpreter.run() is True
    assert interpreter.run() is False


def test_generator_class_is_not_an_instance():
    class Beep(CallableGenerator):
        pass

    interpreter = Interpreter()
    with pytest.raises(VornError) as caught:
        interpreter.register_callable("beep", Beep)
    assert str(caught.value) == "Not an instance of vornlangpy.CallableGenerator"
    assert not Interpreter.check_if_callable(Beep)
    assert Interpreter.check_if_callable(Beep())


def test_registration_tests_the_type_not_isinstance_hooks():
    class Pretender:
        @property
        def __class__(self):
            return Prop

    pretender = Pretender()
    assert isinstance(pretender, Prop)
    assert not Interpreter.check_if_prop(pretender)
    with pytest.raises(VornError, match="^Not an instance of vornlangpy.Prop$"):
        Interpreter().register_property("p", pretender)


@pytest.mark.parametrize("value", [None, 1, "x", object(), Prop, Callable(), Prop()])
def test_check_if_callable_never_raises(value):
    assert Interpreter.check_if_callable(value) is False


def test_duplicate_callable_names_are_refused(log):
    interpreter = Interpreter('call "beep" 0\n')
    first = Recorder(log, "first")
    interpreter.register_callable("beep", first)
    with pytest.raises(VornError) as caught:
        interpreter.register_callable("beep", Recorder(log, "second"))
    assert str(caught.value) == "A callable named 'beep' is already registered"
    interpreter.run()
    assert log[0][0] == "first"


def test_a_callable_named_like_a_group_is_refused(log):
    interpreter = Interpreter("jump 3\nbeep:\nreturn\n")
    with pytest.raises(VornError, match="^A callable named 'beep' is already registered$"):
        interpreter.register_callable("beep", Recorder(log, "beep"))


def test_duplicate_property_names_are_refused():
    interpreter = Interpreter()
    interpreter.register_property("speed", Box())
    with pytest.raises(VornError, match="^A property named 'speed' is already registered$"):
        interpreter.register_property("speed", Box())


def test_names_are_registered_unchanged(log):
    interpreter = Interpreter('get "$speed"\npop\n')
    interpreter.register_property("$speed", Box(1))
    assert interpreter.run() is False


def test_registration_closes_after_validation_and_reopens_after_reset():
    interpreter = Interpreter("yield\n")
    assert interpreter.run() is True
    with pytest.raises(VornError) as caught:
        interpreter.register_property("p", Box())
    assert str(caught.value) == "Cannot modify interpreter state while it's running"
    interpreter.reset()
    interpreter.register_property("p", Box())


def test_reset_after_a_failed_run_needs_stop_first():
    interpreter = Interpreter("add\n")
    with pytest.raises(VornError) as caught:
        interpreter.run()
    assert str(caught.value) == "[address 0] Stack underflow"
    with pytest.raises(VornError, match="^Cannot modify interpreter state while it's running$"):
        interpreter.reset()
    interpreter.stop()
    interpreter.reset()


def test_failed_validation_leaves_registration_open():
    interpreter = Interpreter('get "speed"\npop\n')
    with pytest.raises(VornError) as caught:
        interpreter.run()
    assert str(caught.value) == "[address 0] 'speed' is not a registered property"
    interpreter.register_property("speed", Box(3))
    assert interpreter.run() is False


def test_unregistered_callable_fails_validation():
    interpreter = Interpreter('push 1\ncall "beep" 1\n')
    with pytest.raises(VornError) as caught:
        interpreter.run()
    assert str(caught.value) == "[address 1] 'beep' is not a registered callable"


def test_native_calls_are_polled_across_runs(log):
    interpreter = Interpreter('call "wait" 0\n')
    register_recorders(interpreter, log, {"wait": 3})
    assert [interpreter.run() for _ in range(3)] == [True, True, True]
    assert interpreter.run() is False
    assert log == [
        ("wait", "generate", ()),
        ("wait", "call", ()),
        ("wait", "call", ()),
        ("wait", "call", ()),
    ]


def test_race_terminates_the_loser_and_runs_end_in_the_same_run(log):
    interpreter = Interpreter(RACE_IR)
    register_recorders(interpreter, log, {"a": 2, "b": 5, "end": 1})
    assert interpreter.run() is True
    assert interpreter.run() is True
    before_last_run = len(log)
    assert interpreter.run() is False
    assert log[before_last_run:] == [("end", "generate", ()), ("end", "call", ())]
    assert log == [
        ("a", "generate", ()),
        ("a", "call", ()),
        ("b", "generate", ()),
        ("b", "call", ()),
        ("a", "call", ()),
        ("b", "terminate", ()),
        ("end", "generate", ()),
        ("end", "call", ()),
    ]


def test_stop_terminates_later_children_first_then_runs_end(log):
    interpreter = Interpreter(PARALLEL_IR + "jump 2\n__end:\ncall \"end\" 0\nreturn\n")
    register_recorders(interpreter, log, {"a": 9, "b": 9, "end": 2})
    assert interpreter.run() is True
    del log[:]
    assert interpreter.stop() is None
    assert log == [
        ("b", "terminate", ()),
        ("a", "terminate", ()),
        ("end", "generate", ()),
        ("end", "call", ()),
        ("end", "call", ()),
    ]
    interpreter.reset()


def test_reset_drops_running_calls_without_terminate(log):
    interpreter = Interpreter(PARALLEL_IR)
    register_recorders(interpreter, log, {"a": 9, "b": 9})
    interpreter.run()
    interpreter.reset()
    assert not [event for event in log if event[1] == "terminate"]
    del log[:]
    interpreter.run()
    assert [event[1] for event in log] == ["generate", "call", "generate", "call"]


def test_failing_terminate_stops_stop(log):
    class Stubborn(RecordedCall):
        def terminate(self):
            raise ValueError("no")

    class Generator(CallableGenerator):
        def generate(self, args):
            return Stubborn(log, "x", args, 9)

    interpreter = Interpreter('call "x" 0\n')
    interpreter.register_callable("x", Generator())
    interpreter.run()
    with pytest.raises(VornError) as caught:
        interpreter.stop()
    assert str(caught.value) == "ValueError('no')"


class Reentrant(Callable):
    """Calls `action` on its first poll and keeps what it raised."""

    def __init__(self, action):
        self.action, self.raised = action, None

    def call(self):
        try:
            self.action()
        except RuntimeError as error:
            self.raised = error
        return True


class Returns(CallableGenerator):
    def __init__(self, callable_):
        self.callable = callable_

    def generate(self, args):
        return self.callable


@pytest.mark.parametrize(
    "action",
    [
        lambda i: i.run(),
        lambda i: i.stop(),
        lambda i: i.reset(),
        lambda i: i.register_callable("x", CallableGenerator()),
        lambda i: i.register_property("x", Prop()),
    ],
)
def test_methods_refuse_reentry_from_a_hook(action):
    interpreter = Interpreter('call "poll" 0\n')
    callable_ = Reentrant(lambda: action(interpreter))
    interpreter.register_callable("poll", Returns(callable_))
    assert interpreter.run() is True
    assert str(callable_.raised) == "Already borrowed"
    # The flag is released again once the outer run is over.
    assert interpreter.run() is False


def test_static_checks_work_inside_a_hook():
    interpreter = Interpreter('call "poll" 0\n')
    seen = []
    callable_ = Reentrant(lambda: seen.append(interpreter.check_if_prop(Prop())))
    interpreter.register_callable("poll", Returns(callable_))
    interpreter.run()
    assert seen == [True]


def test_reentry_propagated_from_a_hook_fails_the_outer_run():
    interpreter = Interpreter('call "poll" 0\n')

    class Propagates(Callable):
        def call(self):
            return interpreter.run()

    interpreter.register_callable("poll", Returns(Propagates()))
    with pytest.raises(VornError) as caught:
        interpreter.run()
    assert str(caught.value) == "RuntimeError('Already borrowed')"


def test_a_second_interpreter_may_run_inside_a_hook(log):
    inner = Interpreter('call "inner" 0\n')
    register_recorders(inner, log, {"inner": 1})
    outer = Interpreter('call "outer" 0\n')
    outer.register_callable("outer", Returns(Reentrant(inner.run)))
    outer.run()
    assert ("inner", "call", ()) in log

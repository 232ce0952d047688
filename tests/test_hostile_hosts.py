"""Host objects that misbehave: hooks that call back into the object running
them, raise what no host should, return what no hook should, break their
own repr(), or hold on to what they were handed."""

import gc
import sys
import threading

import pytest

from helpers import VornError, fault_type
from vornlangpy import Callable, CallableGenerator, Compiler, Interpreter, Prop


class Finishes(Callable):
    def __init__(self, polls=1, on_call=None, on_terminate=None):
        self.polls, self.on_call, self.on_terminate = polls, on_call, on_terminate

    def call(self):
        if self.on_call:
            self.on_call()
        self.polls -= 1
        return self.polls <= 0

    def terminate(self):
        if self.on_terminate:
            self.on_terminate()


class Makes(CallableGenerator):
    def __init__(self, make, on_generate=None):
        self.make, self.on_generate = make, on_generate

    def generate(self, args):
        if self.on_generate:
            self.on_generate()
        return self.make()


class Hooked(Prop):
    def __init__(self, value=1.0, on_get=None, on_set=None, on_settable=None):
        self.value = value
        self.on_get, self.on_set, self.on_settable = on_get, on_set, on_settable

    def get(self):
        if self.on_get:
            self.on_get()
        return self.value

    def set(self, value):
        if self.on_set:
            self.on_set()
        self.value = value

    def is_settable(self):
        if self.on_settable:
            self.on_settable()
        return True


def never():
    return Finishes(polls=10**9)


# ---------------------------------------------------------------------------
# Re-entry into the interpreter that is running the hook

REENTRIES = {
    "run": lambda i: i.run(),
    "stop": lambda i: i.stop(),
    "reset": lambda i: i.reset(),
    "register_callable": lambda i: i.register_callable("late", CallableGenerator()),
    "register_property": lambda i: i.register_property("late", Prop()),
}


def scenario_generate(reenter):
    interpreter = Interpreter('call "x" 0\n')
    interpreter.register_callable("x", Makes(Finishes, on_generate=reenter))
    return interpreter, [interpreter.run]


def scenario_get(reenter):
    interpreter = Interpreter('get "p"\npop\n')
    interpreter.register_property("p", Hooked(on_get=reenter))
    return interpreter, [interpreter.run]


def scenario_set(reenter):
    interpreter = Interpreter('push 1\nset "p"\n')
    interpreter.register_property("p", Hooked(on_set=reenter))
    return interpreter, [interpreter.run]


def scenario_validation(reenter):
    interpreter = Interpreter('push 1\nset "p"\n')
    interpreter.register_property("p", Hooked(on_settable=reenter))
    return interpreter, [interpreter.run]


def scenario_terminate_by_stop(reenter):
    interpreter = Interpreter('call "x" 0\n')
    interpreter.register_callable("x", Makes(lambda: Finishes(10**9, on_terminate=reenter)))
    return interpreter, [interpreter.run, interpreter.stop]


RACE = 'call_race "#a" 0 "#b" 0\nreturn\n#a:\ncall "a" 0\nreturn\n#b:\ncall "b" 0\nreturn\n'


def scenario_terminate_by_race(reenter):
    # The second run completes a's call, which decides the race and
    # terminates b's call in that same run.
    interpreter = Interpreter(RACE)
    interpreter.register_callable("a", Makes(lambda: Finishes(2)))
    interpreter.register_callable("b", Makes(lambda: Finishes(10**9, on_terminate=reenter)))
    return interpreter, [interpreter.run, interpreter.run]


SCENARIOS = {
    "generate": scenario_generate,
    "get": scenario_get,
    "set": scenario_set,
    "is_settable at validation": scenario_validation,
    "terminate by stop": scenario_terminate_by_stop,
    "terminate by race": scenario_terminate_by_race,
}


@pytest.mark.parametrize("hook", SCENARIOS)
@pytest.mark.parametrize("method", REENTRIES)
def test_reentry_from_any_hook_is_refused_and_leaves_the_interpreter_usable(hook, method):
    refusals, holder = [], []

    def reenter():
        try:
            REENTRIES[method](holder[0])
        except RuntimeError as error:
            refusals.append(str(error))

    interpreter, steps = SCENARIOS[hook](reenter)
    holder.append(interpreter)
    for step in steps:
        step()
    assert refusals == ["Already borrowed"]
    interpreter.stop()
    interpreter.reset()
    holder.clear()


def test_reentry_from_another_thread_started_by_a_hook_is_refused():
    seen, holder = [], []

    def from_a_thread():
        def other():
            try:
                holder[0].run()
            except RuntimeError as error:
                seen.append(str(error))

        thread = threading.Thread(target=other)
        thread.start()
        thread.join()  # the join gives the interpreter lock away meanwhile

    interpreter = Interpreter('call "x" 0\n')
    interpreter.register_callable("x", Makes(Finishes, on_generate=from_a_thread))
    holder.append(interpreter)
    assert interpreter.run() is True
    assert seen == ["Already borrowed"]
    holder.clear()


def test_hooks_may_call_the_base_defaults_on_themselves():
    # An override takes no access flag, so the defaults stay callable on the
    # object whose hook is running.
    class Polite(Callable):
        def call(self):
            return Callable.terminate(self) is None

    class Asks(Prop):
        def get(self):
            return Prop.is_settable(self)

    sink = Hooked()
    interpreter = Interpreter('call "x" 0\nget "p"\nset "sink"\n')
    interpreter.register_callable("x", Makes(Polite))
    interpreter.register_property("p", Asks())
    interpreter.register_property("sink", sink)
    while interpreter.run():
        pass
    assert sink.value is False


# ---------------------------------------------------------------------------
# What hooks raise


class Custom(BaseException):
    pass


@pytest.mark.parametrize(
    "exception, text",
    [
        (lambda: KeyboardInterrupt(), "KeyboardInterrupt()"),
        (lambda: SystemExit(3), "SystemExit(3)"),
        (lambda: GeneratorExit(), "GeneratorExit()"),
        (lambda: Custom("mine"), "Custom('mine')"),
        (
            lambda: ExceptionGroup("many", [ValueError(1), KeyError(2)]),
            "ExceptionGroup('many', [ValueError(1), KeyError(2)])",
        ),
    ],
)
def test_base_exceptions_from_hooks_become_errors(exception, text):
    class Raises(Prop):
        def get(self):
            raise exception()

    interpreter = Interpreter('get "p"\npop\nget "p"\npop\n')
    interpreter.register_property("p", Raises())
    for _ in range(2):  # the failed instruction is behind the task: the next run goes on
        with pytest.raises(VornError) as error:
            interpreter.run()
        assert str(error.value) == text
    assert interpreter.run() is False


class StrSubclass(str):
    def __str__(self):
        return "not this"


def repr_raises(self):
    raise RuntimeError("no repr")


def repr_not_a_string(self):
    return 5


def repr_with_a_lone_surrogate(self):
    return "bad \ud800"


@pytest.mark.parametrize("broken_repr", [repr_raises, repr_not_a_string, repr_with_a_lone_surrogate])
def test_an_exception_without_a_readable_repr_is_a_fault_not_a_crash(broken_repr, capfd):
    broken = type("Broken", (Exception,), {"__repr__": broken_repr})

    class Raises(Prop):
        def get(self):
            raise broken()

    interpreter = Interpreter('get "p"\n')
    interpreter.register_property("p", Raises())
    with pytest.raises(fault_type()):
        interpreter.run()
    assert "fatal internal fault" in capfd.readouterr().err
    interpreter.stop()  # still usable


@pytest.mark.parametrize(
    "make_repr, text",
    [
        (lambda holder: StrSubclass("a str subclass"), "a str subclass"),
        (lambda holder: "x" * 65536, "x" * 65536),  # the longest text kept whole
        (lambda holder: "é\u0301 🔥", "é\u0301 🔥"),
    ],
)
def test_odd_but_readable_reprs_are_the_error_text(make_repr, text):
    class Odd(Exception):
        def __repr__(self):
            return make_repr(None)

    class Raises(Prop):
        def get(self):
            raise Odd()

    interpreter = Interpreter('get "p"\n')
    interpreter.register_property("p", Raises())
    with pytest.raises(VornError) as error:
        interpreter.run()
    assert str(error.value) == text


def test_a_repr_that_reenters_the_interpreter_is_refused_inside_and_read_as_text():
    holder = []

    class Nosy(Exception):
        def __repr__(self):
            try:
                holder[0].run()
            except RuntimeError as error:
                return f"Nosy({error})"
            return "Nosy(let in)"

    class Raises(Prop):
        def get(self):
            raise Nosy()

    interpreter = Interpreter('get "p"\n')
    interpreter.register_property("p", Raises())
    holder.append(interpreter)
    with pytest.raises(VornError) as error:
        interpreter.run()
    assert str(error.value) == "Nosy(Already borrowed)"
    holder.clear()


# ---------------------------------------------------------------------------
# What hooks return


class Truthy:
    asked = 0

    def __bool__(self):
        Truthy.asked += 1
        return True


def test_results_are_judged_by_type_without_asking_them_for_truth():
    class Answers(Callable):
        def call(self):
            return Truthy()

    class Settable(Prop):
        def is_settable(self):
            return Truthy()

    expected = "TypeError(\"'Truthy' object cannot be converted to 'bool'\")"
    calls = Interpreter('call "x" 0\n')
    calls.register_callable("x", Makes(Answers))
    with pytest.raises(VornError) as error:
        calls.run()
    assert str(error.value) == expected
    validation = Interpreter('push 1\nset "p"\n')
    validation.register_property("p", Settable())
    with pytest.raises(VornError) as error:
        validation.run()
    assert str(error.value) == expected
    assert Truthy.asked == 0


class FloatRaises:
    def __float__(self):
        raise KeyboardInterrupt


class FloatIsText:
    def __float__(self):
        return "1.5"


class IndexIsText:
    def __index__(self):
        return "4"


@pytest.mark.parametrize("got", [FloatRaises(), FloatIsText(), IndexIsText()])
def test_conversions_that_fail_refuse_the_value(got):
    interpreter = Interpreter('get "p"\npop\n')
    interpreter.register_property("p", Hooked(got))
    with pytest.raises(VornError) as error:
        interpreter.run()
    assert str(error.value) == "TypeError('Only primitive types allowed')"


def test_a_str_subclass_is_read_by_its_text_not_its_str():
    sink = Hooked()
    interpreter = Interpreter('get "p"\nset "sink"\n')
    interpreter.register_property("p", Hooked(StrSubclass("its text")))
    interpreter.register_property("sink", sink)
    assert interpreter.run() is False
    assert sink.value == "its text" and type(sink.value) is str


def test_hooks_that_are_not_callable_or_fail_their_lookup():
    class NotCallable(Callable):
        call = 5

    class LookupFails(Callable):
        @property
        def call(self):
            raise LookupError("no call here")

    for make, text in [
        (NotCallable, "TypeError(\"'int' object is not callable\")"),
        (LookupFails, "LookupError('no call here')"),
    ]:
        interpreter = Interpreter('call "x" 0\n')
        interpreter.register_callable("x", Makes(make))
        with pytest.raises(VornError) as error:
            interpreter.run()
        assert str(error.value) == text


# ---------------------------------------------------------------------------
# What hooks keep


def test_check_syntax_may_keep_and_mangle_its_list_and_args():
    kept = []

    class Mangles(CallableGenerator):
        def check_syntax(self, args):
            kept.append((args, list(args)))
            args.clear()
            args.append("not an Arg")

        def generate(self, args):
            return Finishes()

    compiler = Compiler()
    compiler.register_callable("f", Mangles())
    assert compiler.compile("f left 1; f 2;")
    assert compiler.compile("f left 1; f 2;")
    interpreter = compiler.into_interpreter()
    del compiler
    assert interpreter.run() is True
    # Every call site got a list of its own, with Args that outlive it all.
    assert len({id(lists) for lists, _ in kept}) == 4
    assert all(lists == ["not an Arg"] for lists, _ in kept)
    shapes = [[(arg.is_word(), arg.matches_word("left")) for arg in args] for _, args in kept]
    assert shapes == [[(True, True), (False, False)], [(False, False)]] * 2


def test_generate_may_keep_and_mangle_its_list():
    kept = []

    class Hoards(CallableGenerator):
        def generate(self, args):
            kept.append(args)
            seen = list(args)
            args.append("junk")
            args[0] = None
            return Finishes(on_call=lambda: kept.append(seen))

    interpreter = Interpreter('push 1\npush "a"\ncall "g" 2\npush 2\npush "b"\ncall "g" 2\n')
    interpreter.register_callable("g", Hoards())
    while interpreter.run():
        pass
    del interpreter
    gc.collect()
    assert kept == [[None, "a", "junk"], [1.0, "a"], [None, "b", "junk"], [2.0, "b"]]


def test_calls_released_during_reset_and_stop_may_not_reenter(monkeypatch):
    unraisable, refusals, holder = [], [], []
    monkeypatch.setattr(sys, "unraisablehook", lambda info: unraisable.append(info.exc_value))

    class Haunts(Callable):
        def call(self):
            return False

        def __del__(self):
            try:
                holder[0].run()
            except RuntimeError as error:
                refusals.append(str(error))
            raise ValueError("from __del__")

    interpreter = Interpreter('call "x" 0\n')
    interpreter.register_callable("x", Makes(Haunts))
    holder.append(interpreter)
    interpreter.run()
    interpreter.reset()  # drops the call without terminate
    interpreter.run()
    interpreter.stop()  # terminates, then drops it
    holder.clear()
    assert refusals == ["Already borrowed", "Already borrowed"]
    assert [str(error) for error in unraisable] == ["from __del__", "from __del__"]

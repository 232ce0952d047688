"""Python objects serving as natives: the base classes' defaults, `Arg`, value
conversions both ways, and the text of every error a hook can cause."""

import pytest

from helpers import Box, Recorder, RecordedCall, VornError
from vornlangpy import Callable, CallableGenerator, Compiler, Interpreter, Prop


def numpy_like_bool(truth, name="bool_", module="numpy"):
    """An object shaped like numpy's boolean scalar, without numpy."""
    cls = type(name, (), {"__module__": module, "__bool__": lambda self: truth})
    return cls()


def run_to_end(interpreter, limit=100):
    for _ in range(limit):
        if not interpreter.run():
            return
    raise AssertionError("the program did not finish")


class Returning(CallableGenerator):
    """Hands out whatever `make` builds."""

    def __init__(self, make):
        self.make = make

    def generate(self, args):
        return self.make()


class Answer(Callable):
    """Its call returns the given results one by one."""

    def __init__(self, *results):
        self.results = list(results)
        self.polls = 0

    def call(self):
        self.polls += 1
        return self.results.pop(0)


def interpreter_calling(generator, ir='call "x" 0\n'):
    interpreter = Interpreter(ir)
    interpreter.register_callable("x", generator)
    return interpreter


def run_error(interpreter):
    with pytest.raises(VornError) as caught:
        run_to_end(interpreter)
    return str(caught.value)


# ---------------------------------------------------------------------------
# Defaults of the base classes


def test_default_methods():
    with pytest.raises(NotImplementedError, match="^'call' is not implemnted$"):
        Callable().call()
    assert Callable().terminate() is None
    with pytest.raises(NotImplementedError, match="^'generate' is not implemnted$"):
        CallableGenerator().generate([])
    with pytest.raises(NotImplementedError, match="^'check_syntax' is not implemnted$"):
        CallableGenerator().check_syntax(args=[])
    with pytest.raises(NotImplementedError, match="^'get' is not implemnted$"):
        Prop().get()
    with pytest.raises(NotImplementedError, match="^'set' is not implemnted$"):
        Prop().set(object())
    assert Prop().is_settable() is False


def test_generator_defaults_accept_list_subclasses():
    class Items(list):
        pass

    with pytest.raises(NotImplementedError):
        CallableGenerator().generate(Items())


def test_a_callable_without_call_fails_at_its_first_poll():
    interpreter = interpreter_calling(Returning(Callable))
    assert run_error(interpreter) == "NotImplementedError(\"'call' is not implemnted\")"


def test_a_generator_without_generate():
    interpreter = interpreter_calling(CallableGenerator())
    assert run_error(interpreter) == "NotImplementedError(\"'generate' is not implemnted\")"


def test_a_class_that_is_its_own_generator(log):
    class Blink(Callable, CallableGenerator):
        def __init__(self, times=0):
            self.times = times

        def generate(self, args):
            log.append(("generate", tuple(args)))
            return Blink(int(args[0]))

        def call(self):
            log.append(("call", self.times))
            self.times -= 1
            return self.times <= 0

    interpreter = Interpreter('push 2\ncall "blink" 1\n')
    interpreter.register_callable("blink", Blink())
    run_to_end(interpreter)
    assert log == [("generate", (2.0,)), ("call", 2), ("call", 1)]


# ---------------------------------------------------------------------------
# generate and call


def test_generate_receives_runtime_values_in_order(log):
    recorder = Recorder(log, "x")
    interpreter = interpreter_calling(
        recorder, 'push 3\npush "a"\npush true\npush nil\npush -0.5\ncall "x" 5\n'
    )
    run_to_end(interpreter)
    generated = log[0][2]
    assert generated == (3.0, "a", True, None, -0.5)
    assert [type(v) for v in generated] == [float, str, bool, type(None), float]


def test_generate_gets_a_new_list_each_time():
    lists = []

    class Keeps(CallableGenerator):
        def generate(self, args):
            lists.append(args)
            args.append("mine")
            return Answer(True)

    interpreter = interpreter_calling(Keeps(), 'push 1\ncall "x" 1\npush 2\ncall "x" 1\n')
    run_to_end(interpreter)
    assert lists == [[1.0, "mine"], [2.0, "mine"]]
    assert lists[0] is not lists[1]


@pytest.mark.parametrize(
    "result, message",
    [
        (lambda: 5, "int is not a valid Callable"),
        (lambda: None, "NoneType is not a valid Callable"),
        (lambda: Callable, "type is not a valid Callable"),
        (lambda: Prop(), "Prop is not a valid Callable"),
    ],
)
def test_generate_must_return_a_callable(result, message):
    assert run_error(interpreter_calling(Returning(result))) == message


def test_generate_type_test_ignores_instancecheck():
    class Pretender:
        @property
        def __class__(self):
            return Callable

    assert run_error(interpreter_calling(Returning(Pretender))) == (
        "Pretender is not a valid Callable"
    )


@pytest.mark.parametrize(
    "results",
    [
        (None,),
        (True,),
        (False, True),
        (False, False, None),
        (numpy_like_bool(False), numpy_like_bool(True, "bool")),
    ],
)
def test_call_results(results):
    # A call that reports completion lets its task go on at the next run.
    answer = Answer(*results)
    interpreter = interpreter_calling(Returning(lambda: answer))
    runs = [True] * len(results) + [False]
    assert [interpreter.run() for _ in runs] == runs
    assert answer.polls == len(results)


@pytest.mark.parametrize(
    "result, type_name",
    [
        (1, "int"),
        (0, "int"),
        ("yes", "str"),
        (numpy_like_bool(True, module="elsewhere"), "bool_"),
        (numpy_like_bool(True, name="boolean"), "boolean"),
    ],
)
def test_call_results_that_are_not_bools(result, type_name):
    interpreter = interpreter_calling(Returning(lambda: Answer(result)))
    assert run_error(interpreter) == (
        f"TypeError(\"'{type_name}' object cannot be converted to 'bool'\")"
    )


@pytest.mark.parametrize(
    "exception, text",
    [
        (ValueError("boom"), "ValueError('boom')"),
        (AssertionError(), "AssertionError()"),
        (KeyError("k"), "KeyError('k')"),
        (RuntimeError("two", 2), "RuntimeError('two', 2)"),
    ],
)
def test_hook_exceptions_become_their_repr(exception, text):
    class Raises(Callable):
        def call(self):
            raise exception

    assert run_error(interpreter_calling(Returning(Raises))) == text


def test_hooks_are_looked_up_at_call_time(log):
    answer = Answer(False)
    interpreter = interpreter_calling(Returning(lambda: answer), 'call "x" 0\n')
    interpreter.run()
    answer.call = lambda: log.append("instance attribute") or True
    interpreter.run()
    assert log == ["instance attribute"]


def test_terminate_result_is_ignored(log):
    class Odd(RecordedCall):
        def terminate(self):
            super().terminate()
            return "anything"

    interpreter = interpreter_calling(Returning(lambda: Odd(log, "x", [], 9)))
    interpreter.run()
    interpreter.stop()
    assert log[-1] == ("x", "terminate", ())


# ---------------------------------------------------------------------------
# Properties


@pytest.mark.parametrize(
    "got, stored",
    [
        (True, True),
        (False, False),
        (7, 7.0),
        (2.5, 2.5),
        (-0.0, -0.0),
        (2**53, 9007199254740992.0),
        ("x", "x"),
        ("", ""),
        ("naïve ✓", "naïve ✓"),
        (None, None),
        (numpy_like_bool(True), True),
    ],
)
def test_get_values_round_trip_through_set(got, stored):
    source, sink = Box(got), Box()
    interpreter = Interpreter('get "source"\nset "sink"\n')
    interpreter.register_property("source", source)
    interpreter.register_property("sink", sink)
    run_to_end(interpreter)
    assert sink.sets == [stored]
    assert type(sink.sets[0]) is type(stored)


def test_get_accepts_float_and_index_conversions():
    class Floaty:
        def __float__(self):
            return 1.25

    class Indexy:
        def __index__(self):
            return 4

    sink = Box()
    interpreter = Interpreter('get "a"\nset "sink"\nget "b"\nset "sink"\n')
    interpreter.register_property("a", Box(Floaty()))
    interpreter.register_property("b", Box(Indexy()))
    interpreter.register_property("sink", sink)
    run_to_end(interpreter)
    assert sink.sets == [1.25, 4.0]


@pytest.mark.parametrize("got", [[1], {}, object(), 10**400, b"bytes"])
def test_get_refuses_other_types(got):
    interpreter = Interpreter('get "p"\npop\n')
    interpreter.register_property("p", Box(got))
    assert run_error(interpreter) == "TypeError('Only primitive types allowed')"


def test_get_and_set_defaults():
    interpreter = Interpreter('get "p"\n')
    interpreter.register_property("p", Prop())
    assert run_error(interpreter) == "NotImplementedError(\"'get' is not implemnted\")"

    class SettableOnly(Prop):
        def is_settable(self):
            return True

    interpreter = Interpreter('push 1\nset "p"\n')
    interpreter.register_property("p", SettableOnly())
    assert run_error(interpreter) == "NotImplementedError(\"'set' is not implemnted\")"


def test_unsettable_property_is_refused_before_set_is_called():
    box = Box(settable=False)
    asked = []
    box.is_settable = lambda: asked.append(1) or False
    interpreter = Interpreter('push 1\nset "p"\npush 2\nset "p"\n')
    interpreter.register_property("p", box)
    assert run_error(interpreter) == "[address 1] 'p' is not a settable property"
    assert asked == [1, 1]
    assert box.sets == []


def test_default_is_settable_refuses_assignment():
    interpreter = Interpreter('push 1\nset "p"\n')
    interpreter.register_property("p", Prop())
    assert run_error(interpreter) == "[address 1] 'p' is not a settable property"


@pytest.mark.parametrize(
    "answer, outcome",
    [
        (True, None),
        (numpy_like_bool(True), None),
        (None, "TypeError(\"'NoneType' object cannot be converted to 'bool'\")"),
        (1, "TypeError(\"'int' object cannot be converted to 'bool'\")"),
    ],
)
def test_is_settable_results(answer, outcome):
    box = Box()
    box.is_settable = lambda: answer
    interpreter = Interpreter('push 1\nset "p"\n')
    interpreter.register_property("p", box)
    if outcome is None:
        run_to_end(interpreter)
        assert box.sets == [1.0]
    else:
        assert run_error(interpreter) == outcome


def test_numpy_scalars():
    numpy = pytest.importorskip("numpy")
    sink = Box()
    interpreter = Interpreter(
        'get "a"\nset "sink"\nget "b"\nset "sink"\nget "c"\nset "sink"\ncall "x" 0\n'
    )
    interpreter.register_property("a", Box(numpy.True_))
    interpreter.register_property("b", Box(numpy.float64(0.25)))
    interpreter.register_property("c", Box(numpy.int64(-3)))
    box = Box()
    box.is_settable = lambda: numpy.bool_(True)
    interpreter.register_property("sink", box)
    answer = Answer(numpy.False_, numpy.True_)
    interpreter.register_callable("x", Returning(lambda: answer))
    assert [interpreter.run() for _ in range(3)] == [True, True, False]
    assert box.sets == [True, 0.25, -3.0]
    assert [type(v) for v in box.sets] == [bool, float, float]
    assert answer.polls == 2


# ---------------------------------------------------------------------------
# Arg, seen through check_syntax at compile time


def compile_with(generator, source, name="move"):
    compiler = Compiler()
    compiler.register_callable(name, generator)
    return compiler, compiler.compile(source)


def test_check_syntax_sees_words_and_values(log):
    recorder = Recorder(log, "move")
    _, compiled = compile_with(recorder, "move forward 3;")
    assert compiled
    [args] = recorder.sites
    assert type(args) is list and len(args) == 2
    word, value = args
    assert (word.is_word(), word.is_value()) == (True, False)
    assert word.matches_word("forward")
    assert not word.matches_word("Forward") and not word.matches_word("forwar")
    assert (value.is_word(), value.is_value()) == (False, True)
    assert not value.matches_word("") and not value.matches_word("3")


def test_matches_word_compares_bytes(log):
    recorder = Recorder(log, "move")
    compile_with(recorder, "move caf\u00e9;")
    [[word]] = recorder.sites
    assert word.matches_word("caf\u00e9")
    assert not word.matches_word("cafe\u0301")


def test_arg_methods_check_their_arguments(log):
    recorder = Recorder(log, "move")
    compile_with(recorder, "move left;")
    [[word]] = recorder.sites
    with pytest.raises(TypeError) as caught:
        word.matches_word(5)
    assert str(caught.value).startswith("argument 's': ")
    with pytest.raises(TypeError, match=r"^Arg.is_word\(\) takes 0 positional"):
        word.is_word(1)
    assert word.matches_word(s="left")


def test_args_outlive_the_compilation(log):
    recorder = Recorder(log, "move")
    compiler, _ = compile_with(recorder, "move up; move down 1;")
    del compiler
    assert [[a.is_word() for a in args] for args in recorder.sites] == [[True], [True, False]]
    assert recorder.sites[1][0].matches_word("down")


@pytest.mark.parametrize(
    "exception, text",
    [
        (AssertionError(), "AssertionError()"),
        (ValueError("two args"), "ValueError('two args')"),
    ],
)
def test_check_syntax_failures_become_compile_errors(capfd, exception, text):
    class Picky(CallableGenerator):
        def check_syntax(self, args):
            if len(args) > 1:
                raise exception

    compiler, compiled = compile_with(Picky(), "move 1 2;")
    assert not compiled
    compiler.print_errors()
    assert capfd.readouterr().out == text + "\n"
    compiler, compiled = compile_with(Picky(), "move 1;")
    assert compiled
    assert compiler.into_raw() == 'jump 1\npush 1\ncall "move" 1\n'


def test_check_syntax_return_value_is_ignored():
    class Returns(CallableGenerator):
        def check_syntax(self, args):
            return False

    assert compile_with(Returns(), "move;")[1]


def test_check_syntax_default_refuses_every_call(capfd):
    compiler, compiled = compile_with(CallableGenerator(), "move;")
    assert not compiled
    compiler.print_errors()
    assert capfd.readouterr().out == "NotImplementedError(\"'check_syntax' is not implemnted\")\n"


def test_is_settable_is_asked_at_compile_time(capfd):
    box = Box(settable=False)
    compiler = Compiler()
    compiler.register_property("speed", box)
    assert not compiler.compile("use $speed; $speed = 2;")
    compiler.print_errors()
    assert capfd.readouterr().out != ""
    box.settable = True
    assert compiler.compile("use $speed; $speed = 2;")


@pytest.mark.parametrize("length, cut", [(60_000, False), (200_000, True)])
def test_a_very_long_host_error_text_keeps_only_its_ends(length, cut):
    class Loud(Prop):
        def get(self):
            raise ValueError("é" + "x" * length + "é")

    interpreter = Interpreter('get "p"\n')
    interpreter.register_property("p", Loud())
    with pytest.raises(VornError) as caught:
        interpreter.run()
    text = str(caught.value)
    full = repr(ValueError("é" + "x" * length + "é"))
    if not cut:
        assert text == full
    else:
        head, _, tail = text.partition(" [... ")
        assert full.startswith(head) and len(head) == 32 * 1024 - 1
        count, _, rest = tail.partition(" bytes cut ...] ")
        assert full.endswith(rest)
        assert len(head.encode()) + int(count) + len(rest.encode()) == len(full.encode())

"""Properties that must hold for any input: source text, IR text, and the
objects that host hooks hand back."""

import contextlib
import math
import os
import tempfile

import pytest

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import HealthCheck, given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

from helpers import VornError  # noqa: E402
from vornlangpy import Callable, CallableGenerator, Compiler, Interpreter, Prop  # noqa: E402

settings.register_profile(
    "vorn",
    max_examples=200,
    deadline=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
)
# The same examples every time, for runs that compare one round with the next.
settings.register_profile(
    "repeatable", parent=settings.get_profile("vorn"), max_examples=30, derandomize=True,
    database=None,
)
settings.load_profile(os.environ.get("VORN_HYPOTHESIS_PROFILE", "vorn"))


@contextlib.contextmanager
def captured_stdout():
    """What the library writes to file descriptor 1 inside the block."""
    with tempfile.TemporaryFile() as sink:
        saved = os.dup(1)
        os.dup2(sink.fileno(), 1)
        text = bytearray()
        try:
            yield text
        finally:
            os.dup2(saved, 1)
            os.close(saved)
            sink.seek(0)
            text.extend(sink.read())


# ---------------------------------------------------------------------------
# Natives that record what a program makes them do


class Step(Callable):
    """Finishes after as many polls as its first argument says, at most 3."""

    def __init__(self, log, name, args):
        self.log, self.name, self.args = log, name, args
        first = args[0] if args else 0
        self.polls = int(first) % 4 if isinstance(first, float) and math.isfinite(first) else 1

    def call(self):
        self.log.append(("call", self.name))
        self.polls -= 1
        return self.polls <= 0

    def terminate(self):
        self.log.append(("terminate", self.name))


class Steps(CallableGenerator):
    def __init__(self, log, name):
        self.log, self.name = log, name

    def check_syntax(self, args):
        pass

    def generate(self, args):
        self.log.append(("generate", self.name, repr(args)))
        return Step(self.log, self.name, args)


class Cell(Prop):
    def __init__(self, log, name, value=0.0):
        self.log, self.name, self.value = log, name, value

    def get(self):
        return self.value

    def set(self, value):
        self.log.append(("set", self.name, repr(value)))
        self.value = value

    def is_settable(self):
        return True


CALLABLES = ("move", "say", "wait")
PROPERTIES = ("speed", "mode")


def register(owner, log):
    for name in CALLABLES:
        owner.register_callable(name, Steps(log, name))
    for name in PROPERTIES:
        owner.register_property(name, Cell(log, name))


def run_to_end(interpreter, limit=500):
    for _ in range(limit):
        if not interpreter.run():
            return
    raise AssertionError("the program did not finish")


# ---------------------------------------------------------------------------
# Any source text


SOURCE_PIECES = [
    "group", "parallel", "race", "while", "until", "if", "unless", "else", "break",
    "yield", "return", "use", "and", "or", "not", "xor", "true", "false", "nil",
    "sequence", "deadline", "__end", "move", "say", "wait", "$speed", "$mode", "$x",
    "{", "}", "(", ")", "|", ";", "=", "+=", "-=", "==", "!=", "<", "<=", "+", "-",
    "*", "/", "%", "^", '"', '"text"', "1", "2.5", "007", "1e3", "#", "\n", " ",
    "\r\n", "\t", "é", "e\u0301", "\u200d", "🔥",
]

sources = st.one_of(
    st.text(max_size=200),
    st.lists(st.sampled_from(SOURCE_PIECES) | st.text(max_size=3), max_size=60).map(" ".join),
    st.lists(st.sampled_from(SOURCE_PIECES), max_size=80).map("".join),
)


@given(sources)
def test_compile_returns_a_verdict_and_lists_its_errors(source):
    compiler = Compiler()
    register(compiler, [])
    with captured_stdout():
        compiled = compiler.compile(source)
    assert type(compiled) is bool
    assert compiler.has_program() is compiled
    with captured_stdout() as listing:
        compiler.print_errors()
    # A failed compilation has at least one error, a good one none.
    assert bool(listing) is not compiled
    assert listing.endswith(b"\n") or not listing
    listing.decode("utf-8")


# ---------------------------------------------------------------------------
# Any IR text


MNEMONICS = [
    "load", "store", "get", "set", "push", "pop", "dup", "add", "sub", "mul", "div",
    "mod", "exp", "neg", "abs", "and", "or", "not", "xor", "eq", "ne", "lt", "le",
    "gt", "ge", "jump", "jump_unless", "jump_if", "call", "call_parallel",
    "call_race", "yield", "return", "main:", ":", "__end:",
]
OPERANDS = [
    "0", "1", "+3", "-1", "4294967295", "4294967296", "2147483648", "-2147483649",
    '"a"', '"a b"', '""', '"', '"x', "x", "nil", "true", "false", "NaN", "inf", "-inf",
    "1e400", ".5", "12abc", "", "e\u0301",
]
ir_lines = st.builds(
    lambda op, operands: " ".join([op, *operands]),
    st.sampled_from(MNEMONICS) | st.text(max_size=6),
    st.lists(st.sampled_from(OPERANDS) | st.text(max_size=4), max_size=4),
)
ir_texts = st.one_of(
    st.text(max_size=200),
    st.lists(ir_lines, max_size=30).map("\n".join),
    st.lists(ir_lines, max_size=30).map(lambda lines: "\r\n".join(lines) + "\r\n"),
)


def line_count(text):
    return text.count("\n") + (1 if text and not text.endswith("\n") else 0)


@given(ir_texts)
def test_ir_text_gives_an_interpreter_or_names_a_line(text):
    try:
        interpreter = Interpreter(text)
    except VornError as error:
        message = str(error)
        assert message.startswith("[line ")
        line = int(message[len("[line ") : message.index("]")])
        assert 1 <= line <= line_count(text)
    else:
        assert isinstance(interpreter, Interpreter)


# ---------------------------------------------------------------------------
# Compiled programs through IR text


def trace(interpreter, limit=500):
    """What each run answered, up to the end or the first error, then `stop`."""
    answers = []
    try:
        for _ in range(limit):
            answers.append(interpreter.run())
            if not answers[-1]:
                break
    except VornError as error:
        answers.append(str(error))
    try:
        interpreter.stop()
        answers.append("stopped")
    except VornError as error:
        answers.append(str(error))
    return answers


def bounded_programs():
    """Source that always finishes: loops count up to a small bound."""
    names = st.sampled_from(["a", "b", "c"])
    numbers = st.integers(-3, 9).map(str) | st.sampled_from(["0.5", "007", "12345678901234567890"])
    strings = st.sampled_from(['"x"', '"hello world"', '""', '"é"'])
    atoms = numbers | strings | st.sampled_from(["true", "false", "nil", "$speed"])
    expressions = st.recursive(
        atoms,
        lambda inner: st.one_of(
            st.builds(lambda l, o, r: f"({l} {o} {r})", inner, st.sampled_from(
                ["+", "-", "*", "/", "%", "==", "!=", "and", "or", "xor"]), inner),
            st.builds(lambda e: f"not {e}", inner),
        ),
        max_leaves=6,
    )
    numeric = st.builds(lambda n, m: f"({n} * {m})", numbers, numbers)
    calls = st.builds(
        lambda name, args: " ".join([name, *args]) + ";",
        st.sampled_from(CALLABLES),
        st.lists(numeric | expressions, max_size=3),
    )

    def statements(depth):
        simple = st.one_of(
            calls,
            st.builds(lambda n, e: f"${n} = {e};", names, expressions),
            st.builds(lambda e: f"$mode = {e};", expressions),
            st.just("yield;"),
        )
        if depth == 0:
            return simple
        body = st.lists(statements(depth - 1), min_size=1, max_size=3).map(" ".join)
        return st.one_of(
            simple,
            st.builds(lambda c, b, e: f"if {c} {{ {b} }} else {{ {e} }}", expressions, body, body),
            st.builds(
                lambda n, bound, b: f"$i{depth} = 0; while $i{depth} < {bound} {{ {b} "
                f"$i{depth} += 1; }}",
                names, st.integers(0, 3), body,
            ),
            st.builds(lambda cs: "parallel { " + " ".join(cs) + " }", st.lists(calls, max_size=3)),
            st.builds(lambda cs: "race { " + " ".join(cs) + " }", st.lists(calls, max_size=3)),
        )

    program = st.lists(statements(2), max_size=6).map("\n".join)
    ending = st.sampled_from(["", "group __end { say 1; $mode = nil; }\n"])
    return st.builds(lambda end, body: "use $speed;\n" + end + body, ending, program)


@given(bounded_programs())
def test_compiled_programs_round_trip_through_ir_text(source):
    direct_log, text_log = [], []
    compiler = Compiler()
    register(compiler, direct_log)
    assert compiler.compile(source), source
    direct = compiler.into_interpreter()

    compiler = Compiler()
    register(compiler, [])
    assert compiler.compile(source)
    raw = compiler.into_raw()
    assert raw.endswith("\n")
    through_text = Interpreter(raw)
    register(through_text, text_log)

    # The same program, whichever way it came, does the same things.
    assert trace(direct) == trace(through_text)
    assert direct_log == text_log

    # And compiling again writes the same text.
    compiler = Compiler()
    register(compiler, [])
    assert compiler.compile(source)
    assert compiler.into_raw() == raw


# ---------------------------------------------------------------------------
# Whatever a hook hands back


class Custom:
    pass


class Floaty:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


class Indexy:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class FailingFloat:
    def __float__(self):
        raise ValueError("no float")


objects = st.one_of(
    st.none(),
    st.booleans(),
    st.integers() | st.integers(min_value=2**1000, max_value=2**1100),
    st.floats(allow_nan=True, allow_infinity=True),
    st.text(max_size=20),
    st.binary(max_size=8),
    st.complex_numbers(allow_nan=False),
    st.decimals(allow_nan=False),
    st.fractions(),
    st.lists(st.integers(), max_size=3),
    st.tuples(st.integers()),
    st.dictionaries(st.text(max_size=2), st.integers(), max_size=2),
    st.builds(Custom),
    st.builds(Floaty, st.floats()),
    st.builds(Indexy, st.integers(-(2**70), 2**70)),
    st.just(FailingFloat()),
    st.just(Callable()),
    st.just(Prop()),
    st.just(Callable),
    st.just(object),
)


def expected_value(got):
    """What a `get` returning `got` stores, or None when it must fail."""
    if type(got) is bool:
        return ("ok", got)
    kind = type(got)
    try:
        if hasattr(kind, "__float__"):
            return ("ok", kind.__float__(got))
        if hasattr(kind, "__index__"):
            return ("ok", float(kind.__index__(got)))
    except Exception:  # noqa: BLE001 - any failure of the conversion refuses the object
        return None
    if got is None:
        return ("ok", None)
    if isinstance(got, str):
        return ("ok", str(got))
    return None


class Holding(Prop):
    def __init__(self, value):
        self.value = value

    def get(self):
        return self.value

    def is_settable(self):
        return self.value


class Sink(Prop):
    def __init__(self):
        self.sets = []

    def set(self, value):
        self.sets.append(value)

    def is_settable(self):
        return True


def same(a, b):
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a):
        return math.isnan(b)
    return type(a) is type(b) and a == b


@given(objects)
def test_get_converts_or_refuses(got):
    sink = Sink()
    interpreter = Interpreter('get "p"\nset "sink"\n')
    interpreter.register_property("p", Holding(got))
    interpreter.register_property("sink", sink)
    expected = expected_value(got)
    if expected is None:
        with pytest.raises(VornError) as error:
            interpreter.run()
        assert str(error.value) == "TypeError('Only primitive types allowed')"
    else:
        assert interpreter.run() is False
        assert len(sink.sets) == 1 and same(sink.sets[0], expected[1])


def bool_failure(got):
    return f"TypeError(\"'{type(got).__name__}' object cannot be converted to 'bool'\")"


class Answers(Callable):
    def __init__(self, answer):
        self.answer = answer

    def call(self):
        return self.answer


class Returning(CallableGenerator):
    def __init__(self, result):
        self.result = result

    def generate(self, args):
        return self.result


@given(objects)
def test_call_results_finish_wait_or_fail(answer):
    interpreter = Interpreter('call "x" 0\n')
    interpreter.register_callable("x", Returning(Answers(answer)))
    if answer is None or type(answer) is bool:
        # Not finished: the task waits at the call; finished: it goes on next run.
        assert interpreter.run() is True
        assert interpreter.run() is (answer is False)
    else:
        with pytest.raises(VornError) as error:
            interpreter.run()
        assert str(error.value) == bool_failure(answer)


@given(objects)
def test_generate_results_must_be_callables(result):
    interpreter = Interpreter('call "x" 0\n')
    interpreter.register_callable("x", Returning(result))
    if isinstance(result, Callable):
        with pytest.raises(VornError) as error:
            interpreter.run()
        assert str(error.value) == "NotImplementedError(\"'call' is not implemnted\")"
    else:
        with pytest.raises(VornError) as error:
            interpreter.run()
        assert str(error.value) == f"{type(result).__name__} is not a valid Callable"


@given(objects)
def test_is_settable_results_allow_refuse_or_fail(answer):
    interpreter = Interpreter('push 1\nset "p"\n')
    interpreter.register_property("p", Holding(answer))
    if answer is True:
        with pytest.raises(VornError) as error:  # Holding keeps the default set
            interpreter.run()
        assert str(error.value) == "NotImplementedError(\"'set' is not implemnted\")"
    elif answer is False:
        with pytest.raises(VornError) as error:
            interpreter.run()
        assert str(error.value) == "[address 1] 'p' is not a settable property"
    else:
        with pytest.raises(VornError) as error:
            interpreter.run()
        assert str(error.value) == bool_failure(answer)

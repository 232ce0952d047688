"""The Compiler class: what it stores, its output on the standard output file
descriptor, and its access flag while it compiles without the lock."""

import contextlib
import io
import threading

import pytest

from helpers import Box, Recorder, VornError
from vornlangpy import Callable, CallableGenerator, Compiler, Interpreter

SEMICOLON_DUMP = 'Some(OwnedToken { ty: Semicolon, line: 1, lexeme: ";", literal: None })\n'


def no_program(call):
    with pytest.raises(VornError) as caught:
        call()
    assert caught.value.args == ("No program to convert",)


def test_a_new_compiler_has_nothing(capfd):
    compiler = Compiler()
    assert compiler.has_program() is False
    assert compiler.print_errors() is None
    assert capfd.readouterr().out == ""
    no_program(compiler.into_interpreter)
    no_program(compiler.into_raw)


def test_empty_source_compiles_to_one_jump():
    compiler = Compiler()
    assert compiler.compile("") is True
    assert compiler.into_raw() == "jump 1\n"


def test_compile_results_replace_each_other(capfd):
    compiler = Compiler()
    assert compiler.compile("$x = 1;") is True
    assert compiler.has_program() is True
    assert compiler.compile("beep; boop;") is False
    assert compiler.has_program() is False
    no_program(compiler.into_raw)
    compiler.print_errors()
    assert capfd.readouterr().out == (
        "No callable named 'beep' was registered\nNo callable named 'boop' was registered\n"
    )
    compiler.print_errors()
    assert capfd.readouterr().out.count("\n") == 2, "the errors stay stored"
    assert compiler.compile("$x = 2;") is True
    compiler.print_errors()
    assert capfd.readouterr().out == ""


def test_into_raw_consumes_the_program():
    compiler = Compiler()
    compiler.compile("$x = 1 + 2;")
    text = compiler.into_raw()
    assert text == "jump 1\npush 1\npush 2\nadd\nstore 0\n"
    assert compiler.has_program() is False
    no_program(compiler.into_raw)
    assert Interpreter(text).run() is False


def test_into_raw_keeps_the_registrations(log):
    compiler = Compiler()
    compiler.register_callable("beep", Recorder(log, "beep"))
    compiler.compile("beep;")
    compiler.into_raw()
    assert compiler.compile("beep;") is True


def test_into_interpreter_moves_registries_and_leaves_an_empty_program(log):
    compiler = Compiler()
    compiler.register_callable("beep", Recorder(log, "beep"))
    compiler.register_property("speed", Box(4))
    source = "use $speed; beep $speed;"
    assert compiler.compile(source)
    interpreter = compiler.into_interpreter()
    assert type(interpreter) is Interpreter
    assert compiler.has_program() is True
    assert compiler.into_raw() == ""

    assert interpreter.run() is True
    assert log == [("beep", "generate", (4.0,)), ("beep", "call", (4.0,))]

    assert compiler.compile(source) is False


def test_a_second_into_interpreter_gives_an_empty_interpreter(log):
    compiler = Compiler()
    compiler.register_property("p", Box(1))
    compiler.compile("")
    compiler.into_interpreter()
    second = compiler.into_interpreter()
    # Its registries are empty: the name is free again.
    second.register_property("p", Box())
    assert second.run() is False


def test_registrations_are_moved_not_shared(capfd, log):
    compiler = Compiler()
    compiler.register_callable("beep", Recorder(log, "beep"))
    compiler.compile("beep;")
    compiler.into_interpreter()
    assert compiler.compile("beep;") is False
    compiler.print_errors()
    assert capfd.readouterr().out == "No callable named 'beep' was registered\n"
    compiler.register_callable("beep", Recorder(log, "again"))
    assert compiler.compile("beep;") is True


def test_failed_conversion_leaves_the_errors(capfd):
    compiler = Compiler()
    compiler.compile("beep;")
    no_program(compiler.into_interpreter)
    compiler.print_errors()
    assert capfd.readouterr().out == "No callable named 'beep' was registered\n"


def test_duplicate_registrations_keep_the_first(log):
    compiler = Compiler()
    first = Recorder(log, "first")
    compiler.register_callable("beep", first)
    with pytest.raises(VornError) as caught:
        compiler.register_callable("beep", Recorder(log, "second"))
    assert str(caught.value) == "A callable named 'beep' is already registered"
    compiler.compile("beep;")
    assert len(first.sites) == 1
    compiler.register_property("beep", Box())
    with pytest.raises(VornError, match="^A property named 'beep' is already registered$"):
        compiler.register_property("beep", Box())


def test_registration_type_errors():
    compiler = Compiler()
    with pytest.raises(VornError, match="^Not an instance of vornlangpy.CallableGenerator$"):
        compiler.register_callable("x", Box())
    with pytest.raises(VornError, match="^Not an instance of vornlangpy.Prop$"):
        compiler.register_property("x", Recorder([], "x"))
    assert compiler.check_if_callable(CallableGenerator()) and not compiler.check_if_prop(1)


def test_property_names_are_registered_without_a_dollar():
    compiler = Compiler()
    compiler.register_property("speed", Box())
    assert compiler.compile("use $speed; $speed = 1;")
    compiler.register_property("$height", Box())
    assert not compiler.compile("use $height;")


# ---------------------------------------------------------------------------
# Output on the file descriptor


def test_parse_errors_write_their_diagnostics_while_compiling(capfd):
    compiler = Compiler()
    assert compiler.compile("$x = ;") is False
    assert capfd.readouterr().out == SEMICOLON_DUMP
    compiler.print_errors()
    assert capfd.readouterr().out == "[line 1] Expect expression\n"


def test_output_bypasses_sys_stdout(capfd):
    compiler = Compiler()
    buffer = io.StringIO()
    with contextlib.redirect_stdout(buffer):
        compiler.compile("$x = ;")
        compiler.print_errors()
    assert buffer.getvalue() == ""
    assert capfd.readouterr().out == SEMICOLON_DUMP + "[line 1] Expect expression\n"


def test_output_interleaves_with_what_the_host_prints(capfd):
    compiler = Compiler()
    print("before", flush=True)
    compiler.compile("$x = ;\n$y = 1 +;")
    print("between", flush=True)
    compiler.print_errors()
    print("after", flush=True)
    out = capfd.readouterr().out.splitlines()
    assert out[0] == "before"
    assert out[1].startswith("Some(OwnedToken { ty: Semicolon, line: 1")
    assert out[2].startswith("Some(OwnedToken { ty: Semicolon, line: 2")
    assert out[3:] == [
        "between",
        "[line 1] Expect expression",
        "[line 2] Expect expression",
        "after",
    ]


# ---------------------------------------------------------------------------
# The access flag during compile


class Hook(CallableGenerator):
    """Runs `action` from check_syntax and keeps the RuntimeError it raised."""

    def __init__(self, action):
        self.action, self.raised = action, []

    def check_syntax(self, args):
        try:
            self.action()
        except RuntimeError as error:
            self.raised.append(str(error))


@pytest.mark.parametrize(
    "action, message",
    [
        (lambda c: c.has_program(), "Already mutably borrowed"),
        (lambda c: c.print_errors(), "Already mutably borrowed"),
        (lambda c: c.compile(""), "Already borrowed"),
        (lambda c: c.register_callable("y", CallableGenerator()), "Already borrowed"),
        (lambda c: c.register_property("y", Box()), "Already borrowed"),
        (lambda c: c.into_raw(), "Already borrowed"),
        (lambda c: c.into_interpreter(), "Already borrowed"),
    ],
)
def test_hooks_cannot_reenter_their_compiler(action, message):
    compiler = Compiler()
    hook = Hook(lambda: action(compiler))
    compiler.register_callable("x", hook)
    assert compiler.compile("x;") is True
    assert hook.raised == [message]
    assert compiler.has_program()


def test_hooks_may_use_another_compiler():
    other = Compiler()
    compiler = Compiler()
    compiler.register_callable("x", Hook(lambda: other.compile("")))
    assert compiler.compile("x;")
    assert other.has_program()


def test_reentry_propagated_from_check_syntax_is_a_compile_error(capfd):
    compiler = Compiler()

    class Propagates(CallableGenerator):
        def check_syntax(self, args):
            compiler.has_program()

    compiler.register_callable("x", Propagates())
    assert compiler.compile("x;") is False
    compiler.print_errors()
    assert capfd.readouterr().out == "RuntimeError('Already mutably borrowed')\n"


def test_other_threads_run_while_compile_has_released_the_lock():
    compiler = Compiler()
    # Long enough that the probe gets to run while compilation is under way.
    source = "$x = 1;\n" + "$x = $x + 1;\n" * 100_000
    started, finished = threading.Event(), threading.Event()
    refusals = []

    def probe():
        started.set()
        while not finished.is_set():
            try:
                compiler.has_program()
            except RuntimeError as error:
                refusals.append(str(error))
                break
        while not finished.is_set():
            try:
                compiler.into_raw()
            except RuntimeError as error:
                refusals.append(str(error))
                break

    thread = threading.Thread(target=probe)
    thread.start()
    started.wait()
    try:
        assert compiler.compile(source) is True
    finally:
        finished.set()
        thread.join()
    assert refusals == ["Already mutably borrowed", "Already borrowed"]
    assert compiler.into_raw().startswith("jump 1\n")


def test_compile_from_several_threads_on_their_own_compilers(log):
    results = []

    def work(n):
        compiler = Compiler()
        recorder = Recorder(log, f"t{n}")
        compiler.register_callable("step", recorder)
        ok = compiler.compile("step 1;\n" * 2000)
        results.append((ok, len(recorder.sites)))

    threads = [threading.Thread(target=work, args=(n,)) for n in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == [(True, 2000)] * 4


class Done(Callable):
    def call(self):
        return True


class Say(CallableGenerator):
    def __init__(self, heard):
        self.heard = heard

    def generate(self, args):
        self.heard.append(tuple(args))
        return Done()

    def check_syntax(self, args):
        pass


@pytest.mark.parametrize(
    "source, group",
    [
        # The call was checked against no parameters; the new body would pop
        # one of the caller's variables.
        ("group g { } $a = 1; $b = 2; $c = 3; g; group g $x { } say $a $b $c;", "g"),
        # The new body calls the old one, which would make it call itself.
        ("group count { } group count { count; } count;", "count"),
    ],
)
def test_a_group_already_called_cannot_be_declared_again(capfd, source, group):
    compiler = Compiler()
    compiler.register_callable("say", Say([]))
    assert compiler.compile(source) is False
    capfd.readouterr()
    compiler.print_errors()
    assert capfd.readouterr().out == f"[line 0] Group '{group}' is declared again after a call of it\n"


def test_a_group_not_yet_called_may_be_declared_again():
    heard = []
    compiler = Compiler()
    compiler.register_callable("say", Say(heard))
    assert compiler.compile("group g { say 1; } group g $x { say $x; } g 2;")
    interpreter = compiler.into_interpreter()
    while interpreter.run():
        pass
    assert heard == [(2.0,)]


def test_an_end_group_with_parameters_is_refused(capfd):
    compiler = Compiler()
    assert compiler.compile("group __end $a { }") is False
    capfd.readouterr()
    compiler.print_errors()
    assert capfd.readouterr().out == "[line 0] The '__end' group cannot take parameters\n"


def test_into_raw_refuses_a_string_that_would_read_back_as_instructions():
    class Refuses(CallableGenerator):
        def check_syntax(self, args):
            raise AssertionError("launch is not allowed here")

    compiler = Compiler()
    compiler.register_callable("launch", Refuses())
    assert compiler.compile('$s = "x\\"\\ncall \\"launch\\" 0\\npush \\"y";') is False
    source = "$s = 'x\"\ncall \"launch\" 0\npush \"y';"
    assert compiler.compile(source) is True
    with pytest.raises(VornError) as caught:
        compiler.into_raw()
    assert str(caught.value) == (
        '[line 2] Cannot write "x\\"\\ncall \\"launch\\" 0\\npush \\"y" as IR text: '
        "it holds a double quote or a line feed"
    )
    # The program stays stored.
    assert compiler.has_program() is True
    assert compiler.into_interpreter().run() is False

"""Compile errors as data: each error's printed line, kind, place in the
source and the exception a hook raised; and compilers that keep quiet."""

import weakref

import pytest

from helpers import Box, Recorder
from vornlangpy import CallableGenerator, Compiler, Prop


def diagnose(source, **natives):
    compiler = Compiler()
    compiler.set_quiet(True)
    for name, native in natives.items():
        if isinstance(native, Prop):
            compiler.register_property(name, native)
        else:
            compiler.register_callable(name, native)
    assert compiler.compile(source) is False
    return compiler.diagnostics()


def place(entry):
    return entry["kind"], entry["line"], entry["column"], entry["text"]


@pytest.mark.parametrize(
    "source, expected",
    [
        # The message says line 0; the place is the variable's own, at its "$".
        ("$x = 1;\n  $y = $distnce + 1;\n", ("CompileError", 2, 8, "$distnce")),
        # Columns count code points, not bytes.
        ('$a = "üé"; $b = $nope;', ("CompileError", 1, 17, "$nope")),
        ("$x = 1;\n$y = ;\n", ("ParseError", 2, 6, ";")),
        # At the end of the input: just after the last token, with no text.
        ("$x = 1;\nbeep\n\n", ("ParseErrorAtEnd", 2, 5, "")),
        ("\n\n  beep;", ("UnknownCallable", 3, 3, "beep")),
        ('say "open\nmore', ("ParseErrorAtEnd", 1, 4, "")),
        ("group turn left $d { }\nturn right 9;", ("CallCheckError", 2, 6, "right")),
        ("group turn left $d { }\nturn left;", ("CallCheckError", 2, 1, "turn")),
        ("use $nothing;", ("UnknownProperty", 1, 5, "$nothing")),
    ],
)
def test_each_error_has_its_kind_and_place(source, expected):
    assert place(diagnose(source)[0]) == expected


def test_a_lexer_error_lies_at_its_string(capfd):
    entries = diagnose('say "open\nmore')
    assert [place(e) for e in entries] == [
        ("ParseErrorAtEnd", 1, 4, ""),
        ("LexError", 1, 5, '"open'),
    ]
    assert entries[1]["message"] == "[line 2] Unterminated string"


def test_messages_are_the_printed_lines_in_order(capfd):
    compiler = Compiler()
    compiler.register_property("speed", Box(1))
    compiler.set_quiet(True)
    assert compiler.compile("$a = $speed;\nbeep;\n$b = $c;") is False
    compiler.print_errors()
    printed = capfd.readouterr().out.splitlines()
    entries = compiler.diagnostics()
    assert [e["message"] for e in entries] == printed
    assert [place(e) for e in entries] == [
        ("UndeclaredProperty", 1, 6, "$speed"),
        ("UnknownCallable", 2, 1, "beep"),
        ("CompileError", 3, 6, "$c"),
    ]
    assert all(e["cause"] is None for e in entries)


def test_hook_exceptions_are_kept_as_causes():
    class Picky(CallableGenerator):
        def check_syntax(self, args):
            if len(args) > 1:
                raise ValueError("one argument only")

    class Moody(Prop):
        def is_settable(self):
            raise KeyError("mood")

    entries = diagnose("move 1;\nmove 1 2;\n$p = 3;", move=Picky(), p=Moody())
    assert [place(e) for e in entries] == [("HostError", 2, 1, "move"), ("HostError", 3, 1, "$p")]
    first, second = (e["cause"] for e in entries)
    assert isinstance(first, ValueError) and first.args == ("one argument only",)
    assert entries[0]["message"] == "ValueError('one argument only')"
    assert isinstance(second, KeyError)


def test_kept_causes_hold_no_frames():
    """A traceback would keep the frame that holds the compiler alive through
    the compiler's own errors, a cycle nothing collects."""

    class Outer(ValueError):
        pass

    class Chained(CallableGenerator):
        def check_syntax(self, args):
            try:
                raise KeyError("inner")
            except KeyError as inner:
                raise Outer("outer") from inner

    def compile_in_a_frame():
        compiler = Compiler()
        compiler.set_quiet(True)
        compiler.register_callable("go", Chained())
        compiler.compile("go;")
        return weakref.ref(compiler.diagnostics()[0]["cause"]), compiler.diagnostics()

    cause, entries = compile_in_a_frame()
    outer = entries[0]["cause"]
    assert outer.__traceback__ is None and outer.__cause__.__traceback__ is None
    del entries, outer
    assert cause() is None  # nothing but the compiler's errors held it


def test_diagnostics_follow_the_latest_compilation(log):
    compiler = Compiler()
    assert compiler.diagnostics() == []
    compiler.set_quiet(True)
    compiler.compile("beep;")
    assert len(compiler.diagnostics()) == 1
    compiler.register_callable("beep", Recorder(log, "beep"))
    assert compiler.compile("beep;") is True
    assert compiler.diagnostics() == []


def test_quiet_compilers_write_nothing_but_still_print_errors(capfd):
    compiler = Compiler()
    compiler.set_quiet(True)
    compiler.compile("$x = ;")
    assert capfd.readouterr().out == ""
    compiler.print_errors()
    assert capfd.readouterr().out == "[line 1] Expect expression\n"
    compiler.set_quiet(quiet=False)
    compiler.compile("$x = ;")
    assert capfd.readouterr().out.startswith("Some(OwnedToken { ty: Semicolon")
    # Quiet is the compiler's own: another one still writes.
    Compiler().compile("$x = ;")
    assert capfd.readouterr().out.startswith("Some(")


@pytest.mark.parametrize("value", [1, None, "yes"])
def test_set_quiet_takes_a_bool_only(value):
    with pytest.raises(TypeError, match="^argument 'quiet': "):
        Compiler().set_quiet(value)


def test_diagnostics_share_and_set_quiet_excludes():
    seen = {}

    class Prober(CallableGenerator):
        def check_syntax(self, args):
            for name, call in [
                ("diagnostics", compiler.diagnostics),
                ("set_quiet", lambda: compiler.set_quiet(True)),
            ]:
                try:
                    call()
                except RuntimeError as error:
                    seen[name] = str(error)

    compiler = Compiler()
    compiler.register_callable("probe", Prober())
    compiler.compile("probe;")
    assert seen == {"diagnostics": "Already mutably borrowed", "set_quiet": "Already borrowed"}
    del compiler  # the hook closes over it: a cycle the collector cannot see


def test_the_diagnostic_dump_escapes_c1_controls_like_c0(capfd):
    Compiler().compile('$x "a\u0085\u009fb\u00a0\x01";')
    assert capfd.readouterr().out == (
        'Some(OwnedToken { ty: Str, line: 1, lexeme: "\\"a\\u{85}\\u{9f}b\u00a0\\u{1}\\"", '
        'literal: Some(String("a\\u{85}\\u{9f}b\u00a0\\u{1}")) })\n'
    )

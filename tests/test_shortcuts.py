"""The engine's shortcuts for common instruction sequences change nothing a
script or a host can see: strings built by appending stay values of their
own, and what a host hands in or reads out is never changed behind its back."""

from helpers import Box, Log, Recorder, VornError
from vornlangpy import Callable, CallableGenerator, Compiler, Interpreter, Prop

import pytest


def build(source, natives=(), properties=()):
    compiler = Compiler()
    for name, generator in natives:
        compiler.register_callable(name, generator)
    for name, prop in properties:
        compiler.register_property(name, prop)
    if not compiler.compile(source):
        compiler.print_errors()
        raise AssertionError("the program did not compile")
    return compiler.into_interpreter()


def test_appending_leaves_every_copy_as_it_was():
    # `$keep` shares the bytes of `$s` when the appends start, the property
    # is handed the string halfway and the native receives it at the end.
    box = Box()
    log = Log()
    interpreter = build(
        "use $box;\n"
        "$s = 'a';\n$keep = $s;\n$i = 0;\n"
        "while $i < 3 { $s = $s + 'b'; $i += 1; }\n"
        "$box = $s;\n$mid = $s;\n"
        "$s = $s + $keep;\n$s = $s + $s;\n"
        "note $s $keep $mid;\n",
        natives=[("note", Recorder(log, "note"))],
        properties=[("box", box)],
    )
    assert interpreter.run()
    assert box.value == "abbb"
    assert log[0] == ("note", "generate", ("abbbaabbba", "a", "abbb"))


def test_appending_restarts_from_the_programs_constant():
    # The string first stored comes from a push: the program's own constant
    # must not grow with it, so every run starts again from 'x'.
    log = Log()
    interpreter = build(
        "$s = 'x';\n$s = $s + 'y';\n$s = $s + 'z';\nnote $s;\n",
        natives=[("note", Recorder(log, "note"))],
    )
    for _ in range(3):
        while interpreter.run():
            pass
    assert [entry[2] for entry in log if entry[1] == "generate"] == [("xyz",)] * 3


@pytest.mark.parametrize(
    "ir, message",
    [
        ('push 1\nload 0\npush "x"\nadd\nstore 0\n', "Right operand must be a number"),
        ('push "x"\nload 0\npush 1\nadd\nstore 0\n', "Right operand must be a string"),
        ('push nil\nload 0\npush "x"\nadd\nstore 0\n', "Operands must be a number or a string"),
        ('push "x"\nload 0\npush "y"\nsub\nstore 0\n', "Both operands must be numbers"),
        ('push "x"\nload 0\nload 4\nadd\nstore 0\n', "[address 2] Attempt to index outside of the stack"),
    ],
)
def test_appends_the_operators_refuse_fail_as_plain_instructions(ir, message):
    interpreter = Interpreter(ir)
    with pytest.raises(VornError) as raised:
        interpreter.run()
    assert str(raised.value) == message


class Source(Prop):
    def get(self):
        return 1

    def set(self, value):
        self.seen = ("class", value)

    def is_settable(self):
        return True


class Finished(Callable):
    def call(self):
        return True


class Maker(CallableGenerator):
    def generate(self, args):
        return Finished()

    def check_syntax(self, args):
        return None


def replace_on_class(owner, name, function):
    setattr(type(owner), name, function)


def replace_on_instance(owner, name, function):
    setattr(owner, name, function.__get__(owner))


@pytest.mark.parametrize("replace", [replace_on_class, replace_on_instance])
def test_hooks_replaced_after_registration_are_the_ones_called(replace):
    # Fresh classes, so that a replacement on one does not leak into another test.
    source = type("Source", (Source,), {})()
    maker = type("Maker", (Maker,), {})()
    interpreter = build(
        "use $p;\n$p = $p + 1;\nwhile true { go; $p = $p + 1; }\n",
        natives=[("go", maker)],
        properties=[("p", source)],
    )
    assert interpreter.run()
    assert source.seen == ("class", 2)

    made = []

    class Counted(Finished):
        def call(self):
            made.append("call")
            return True

    replace(source, "get", lambda self: 40)
    replace(source, "set", lambda self, value: setattr(self, "seen", ("replaced", value)))
    replace(maker, "generate", lambda self, args: Counted())
    for _ in range(2):
        assert interpreter.run()
    assert source.seen == ("replaced", 41)
    assert made == ["call", "call"]

"""Every runtime error says where: the line, group and address of the failing
instruction, the exception a hook raised as the cause; and the view of the
tasks where they stand."""

import traceback

import pytest

from helpers import Recorder, VornError
from vornlangpy import Callable, CallableGenerator, Compiler, Interpreter, Prop


def compiled(source, **natives):
    compiler = Compiler()
    for name, native in natives.items():
        if isinstance(native, Prop):
            compiler.register_property(name, native)
        else:
            compiler.register_callable(name, native)
    assert compiler.compile(source), source
    return compiler.into_interpreter()


def failure(interpreter, step="run"):
    with pytest.raises(VornError) as caught:
        getattr(interpreter, step)()
    return caught.value


def place(error):
    return error.line, error.group, error.address, getattr(error, "__notes__", [])


PATROL = """\
$speed = 2;
group patrol $n {
  $x = $n + 1;
  $y = "a" + $x;
}
patrol 3;
"""


def test_an_error_in_a_group_names_its_line_and_group():
    error = failure(compiled(PATROL))
    assert str(error) == "Right operand must be a string"
    assert error.args == ("Right operand must be a string",)
    line, group, address, notes = place(error)
    assert (line, group, notes) == (4, "patrol", ["at line 4, in group 'patrol'"])
    assert Compiler().compile(PATROL) is True
    # The address is the instruction's own in the program's IR text.
    compiler = Compiler()
    compiler.compile(PATROL)
    assert compiler.into_raw().splitlines()[address] == "add"


def test_an_error_in_top_level_code_has_no_group():
    error = failure(compiled('$a = 1;\n\n$b = -"x";\n'))
    assert place(error)[:2] == (3, None)
    assert error.__notes__ == ["at line 3"]


def test_the_note_shows_in_tracebacks():
    error = failure(compiled(PATROL))
    text = "".join(traceback.format_exception(error))
    assert text.endswith("VornError: Right operand must be a string\nat line 4, in group 'patrol'\n")


def test_a_program_read_from_ir_text_gets_the_ir_lines():
    ir = 'jump 5\nwalk:\npush 1\n\nneg\nreturn\ncall "walk" 0\npush "x"\nneg\n'
    # Line 9 holds the second neg, in the top-level code the opening jump leads to.
    assert place(failure(Interpreter(ir))) == (9, None, 7, ["at line 9"])
    # In a group's body, by its label; empty lines count.
    ir = 'jump 5\nwalk:\n\npush "x"\nneg\nreturn\ncall "walk" 0\n'
    assert place(failure(Interpreter(ir))) == (5, "walk", 3, ["at line 5, in group 'walk'"])


def test_a_failing_get_keeps_the_hooks_exception_as_cause():
    class Broken(Prop):
        def get(self):
            return 1 / 0

    error = failure(compiled("use $p;\ngroup g {\n  $x = $p + 1;\n}\ng;\n", p=Broken()))
    assert str(error) == "ZeroDivisionError('division by zero')"
    assert isinstance(error.__cause__, ZeroDivisionError)
    assert error.__suppress_context__ is True
    frames = traceback.extract_tb(error.__cause__.__traceback__)
    assert frames[-1].name == "get"
    assert place(error)[:2] == (3, "g")


def test_hook_failures_at_run_time_and_in_stop_name_the_calling_instruction():
    class Refusing(Callable):
        def call(self):
            return False

        def terminate(self):
            raise ValueError("no")

    class Generator(CallableGenerator):
        def generate(self, args):
            return Refusing()

        def check_syntax(self, args):
            pass

    interpreter = compiled("group g {\n  wait;\n}\ng;\n", wait=Generator())
    assert interpreter.run() is True
    error = failure(interpreter, "stop")
    assert str(error) == "ValueError('no')"
    assert isinstance(error.__cause__, ValueError)
    assert place(error)[:2] == (2, "g")


def test_an_invalid_callable_has_a_place_and_no_cause():
    class Five(CallableGenerator):
        def generate(self, args):
            return 5

        def check_syntax(self, args):
            pass

    error = failure(compiled("\nfive;\n", five=Five()))
    assert str(error) == "int is not a valid Callable"
    assert error.__cause__ is None
    assert place(error)[:2] == (2, None)


def test_a_native_failing_in_a_parallel_block_is_placed_at_its_call(log):
    class Failing(CallableGenerator):
        def generate(self, args):
            raise KeyError(args[0])

        def check_syntax(self, args):
            pass

    source = "group g {\n  parallel {\n    wait 1;\n    fail 2;\n  }\n}\ng;\n"
    error = failure(compiled(source, wait=Recorder(log, "wait", polls=5), fail=Failing()))
    assert str(error) == "KeyError(2.0)"
    assert place(error)[:2] == (4, "g")
    assert isinstance(error.__cause__, KeyError)


def test_an_error_in_the_end_group_is_in_that_group():
    error = failure(compiled("group __end {\n  $x = not 1 + 1;\n}\n"))
    assert place(error)[:2] == (2, "__end")


@pytest.mark.parametrize(
    "make, expected",
    [
        # Validation names the instruction; its line is known too.
        (lambda: Interpreter('push 1\n\ncall "beep" 1\n'), (3, None, 1, ["at line 3"])),
        (lambda: Interpreter('yield\nwalk:\nget "p"\n'), (3, "walk", 2, ["at line 3, in group 'walk'"])),
    ],
)
def test_validation_errors_are_placed_at_their_instruction(make, expected):
    assert place(failure(make())) == expected


def test_errors_of_no_instruction_have_no_place():
    interpreter = Interpreter("add\n")
    failure(interpreter)
    state_error = failure(interpreter, "reset")
    assert str(state_error) == "Cannot modify interpreter state while it's running"
    assert place(state_error) == (None, None, None, [])
    no_program = failure(Compiler(), "into_raw")
    assert place(no_program) == (None, None, None, [])
    with pytest.raises(VornError) as caught:
        Interpreter("pop\n\npusj 1\n")
    # The rendering already says where; the line is there as data too.
    assert place(caught.value) == (3, None, None, [])


def test_a_later_run_does_not_keep_an_earlier_place():
    interpreter = Interpreter('push "a"\nneg\n')
    assert failure(interpreter).line == 2
    interpreter.stop()
    interpreter.reset()
    interpreter.register_callable("x", Recorder([], "x"))
    with pytest.raises(VornError) as caught:
        interpreter.register_callable("x", Recorder([], "x"))
    assert place(caught.value) == (None, None, None, [])


# ---------------------------------------------------------------------------
# The task view


class Pending(Callable):
    def call(self):
        return False


class Slow(CallableGenerator):
    def generate(self, args):
        return Pending()

    def check_syntax(self, args):
        pass


TICKS = """\
group patrol {
  while true {
    yield;
  }
}
group quick {
  return;
}
parallel {
  patrol;
  move 1;
  quick;
}
"""


def test_a_parallel_block_with_a_native_in_progress():
    interpreter = compiled(TICKS, move=Slow())
    assert [t["state"] for t in interpreter.tasks()] == ["running"]
    assert interpreter.run() is True
    assert interpreter.tasks() == [
        {"group": None, "line": 9, "address": interpreter.tasks()[0]["address"],
         "state": "waiting", "call": None, "depth": 0},
        {"group": "patrol", "line": 3, "address": interpreter.tasks()[1]["address"],
         "state": "running", "call": None, "depth": 1},
        {"group": None, "line": 11, "address": interpreter.tasks()[2]["address"],
         "state": "calling", "call": "move", "depth": 1},
        {"group": "quick", "line": 7, "address": interpreter.tasks()[3]["address"],
         "state": "ended", "call": None, "depth": 1},
    ]
    # A second run discards the ended task; the others stand where they stood.
    assert interpreter.run() is True
    assert [(t["group"], t["line"], t["state"]) for t in interpreter.tasks()] == [
        (None, 9, "waiting"),
        ("patrol", 3, "running"),
        (None, 11, "calling"),
    ]


def test_task_addresses_are_instructions_of_the_program():
    compiler = Compiler()
    compiler.register_callable("move", Slow())
    compiler.compile(TICKS)
    lines = compiler.into_raw().splitlines()
    interpreter = compiled(TICKS, move=Slow())
    interpreter.run()
    standing = [lines[t["address"]] for t in interpreter.tasks()]
    assert standing[0].startswith("call_parallel")
    assert standing[1] == "yield"
    assert standing[2] == 'call "move" 1'


def test_tasks_take_shared_access():
    seen = []

    class Peeking(Callable):
        def call(self):
            try:
                interpreter.tasks()
            except RuntimeError as error:
                seen.append(str(error))
            return True

    class Generator(CallableGenerator):
        def generate(self, args):
            return Peeking()

        def check_syntax(self, args):
            pass

    interpreter = compiled("peek;\n", peek=Generator())
    interpreter.run()
    assert seen == ["Already mutably borrowed"]
    with pytest.raises(TypeError):
        interpreter.tasks(1)
    del interpreter  # the hook closes over it: a cycle the collector cannot see

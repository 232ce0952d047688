"""Whole programs from source text to ticks: what a script makes its natives
do, run after run."""

import pytest

from helpers import Box, Log, Recorder, VornError
from vornlangpy import Compiler, Interpreter

BLINK = """
group blink $n {
  $i = 0;
  while $i < $n {
    toggle;
    $i += 1;
    yield;
  }
}
blink 3;
"""

BLINK_IR = """jump 17
blink:
push 0
store 1
load 1
load 0
lt
jump_unless 8
call "toggle" 0
load 1
push 1
add
store 1
yield
jump -10
pop
return
push 3
call "blink" 1
"""

PATROL = """
use $speed;
use $battery;

group drive forward $distance {
  $speed = $distance / 2;
  move $distance;
}

group __end {
  say "parked";
}

$laps = 0;
until $laps == 2 {
  drive forward 4;
  parallel { beep 1; flash "red"; }
  race { wait 3; watch; }
  $laps += 1;
  if $battery < 50 { say "low"; } else { say "ok"; }
}
"""

NATIVES = {"move": 2, "beep": 1, "flash": 1, "wait": 3, "watch": 1, "say": 1}


def ticks(interpreter, log, limit=100):
    """The log entries of each run, until the program reports completion."""
    per_tick = []
    for _ in range(limit):
        start = len(log)
        more = interpreter.run()
        per_tick.append(log[start:])
        if not more:
            return per_tick
    raise AssertionError("the program did not finish")


def build(source, log, natives=NATIVES, properties=None):
    compiler = Compiler()
    for name, polls in natives.items():
        compiler.register_callable(name, Recorder(log, name, polls))
    for name, prop in (properties or {}).items():
        compiler.register_property(name, prop)
    if not compiler.compile(source):
        compiler.print_errors()
        raise AssertionError("the program did not compile")
    return compiler.into_interpreter()


def test_the_blink_example_compiles_to_its_ir(log):
    compiler = Compiler()
    compiler.register_callable("toggle", Recorder(log, "toggle"))
    assert compiler.compile(BLINK)
    assert compiler.into_raw() == BLINK_IR


def test_blink_toggles_every_other_tick(log):
    # A finished call lets its task go on at the next run, which then reaches
    # the loop's yield: one tick toggles, the next one yields.
    interpreter = build(BLINK, log, {"toggle": 1})
    per_tick = ticks(interpreter, log)
    assert [len([e for e in tick if e[1] == "call"]) for tick in per_tick] == [
        1, 0, 1, 0, 1, 0, 0
    ]


def test_ir_text_runs_like_the_compiled_program():
    compiled_log, read_log = Log(), Log()
    compiled = build(PATROL, compiled_log, properties={"speed": Box(), "battery": Box(80)})
    compiler = Compiler()
    for name, polls in NATIVES.items():
        compiler.register_callable(name, Recorder(Log(), name, polls))
    compiler.register_property("speed", Box())
    compiler.register_property("battery", Box(80))
    compiler.compile(PATROL)
    read = Interpreter(compiler.into_raw())
    for name, polls in NATIVES.items():
        read.register_callable(name, Recorder(read_log, name, polls))
    read.register_property("speed", Box())
    read.register_property("battery", Box(80))
    assert ticks(read, read_log) == ticks(compiled, compiled_log)


def test_patrol_tick_by_tick(log):
    speed, battery = Box(log=log), Box(80)
    interpreter = build(PATROL, log, properties={"speed": speed, "battery": battery})
    per_tick = ticks(interpreter, log)
    events = [event for tick in per_tick for event in tick]

    # Each lap: drive (speed set, move polled twice), the parallel block, the
    # race (wait loses to watch and is terminated), then the battery report.
    assert speed.sets == [2.0, 2.0]
    moves = [e for e in events if e[0] == "move"]
    assert moves == [
        ("move", "generate", (4.0,)),
        ("move", "call", (4.0,)),
        ("move", "call", (4.0,)),
    ] * 2
    assert [e for e in events if e[0] == "flash"] == [
        ("flash", "generate", ("red",)),
        ("flash", "call", ("red",)),
    ] * 2
    assert [e[1] for e in events if e[0] == "wait"] == ["generate", "call", "terminate"] * 2
    says = [e[2][0] for e in events if e[0] == "say" and e[1] == "generate"]
    assert says == ["ok", "ok", "parked"]
    # __end runs in the very run that reports completion.
    assert ("say", "generate", ("parked",)) in per_tick[-1]


def test_properties_are_read_each_time(log):
    battery = Box(80)
    interpreter = build(PATROL, log, properties={"speed": Box(), "battery": battery})
    per_tick = []
    while True:
        battery.value = 20 if len(per_tick) > 3 else 80
        more = interpreter.run()
        per_tick.append(more)
        if not more:
            break
    says = [e[2][0] for e in log if e[0] == "say" and e[1] == "generate"]
    assert says[-1] == "parked" and "low" in says


def test_stop_terminates_calls_and_runs_end(log):
    interpreter = build(PATROL, log, properties={"speed": Box(), "battery": Box(80)})
    interpreter.run()
    assert log[-1] == ("move", "call", (4.0,))
    interpreter.stop()
    assert log[-3:] == [
        ("move", "terminate", (4.0,)),
        ("say", "generate", ("parked",)),
        ("say", "call", ("parked",)),
    ]


def test_after_completion_only_end_runs_again(log):
    interpreter = build(PATROL, log, properties={"speed": Box(), "battery": Box(80)})
    ticks(interpreter, log)
    del log[:]
    assert interpreter.run() is False
    assert log == [("say", "generate", ("parked",)), ("say", "call", ("parked",))]


def test_a_program_without_end_starts_over(log):
    interpreter = build("beep 1;", log, {"beep": 1})
    assert ticks(interpreter, log) == [
        [("beep", "generate", (1.0,)), ("beep", "call", (1.0,))],
        [],
    ]
    assert interpreter.run() is True
    assert log[-1] == ("beep", "call", (1.0,))


def test_reset_starts_the_program_again(log):
    interpreter = build("beep 1; beep 2;", log, {"beep": 5})
    interpreter.run()
    interpreter.reset()
    del log[:]
    interpreter.run()
    assert log == [("beep", "generate", (1.0,)), ("beep", "call", (1.0,))]


@pytest.mark.parametrize(
    "source, message",
    [
        ('$x = "a"; $y = -$x;', "Only numbers can be negated"),
        ("$x = 1 + true;", None),
    ],
)
def test_runtime_errors_surface_as_vorn_error(source, message):
    interpreter = build(source, Log(), {})
    with pytest.raises(VornError) as caught:
        interpreter.run()
    if message is not None:
        assert str(caught.value) == message


def test_compile_errors_of_a_whole_program(capfd, log):
    compiler = Compiler()
    compiler.register_callable("move", Recorder(log, "move"))
    source = """
    group turn left $deg { move $deg; }
    turn right 90;
    turn left;
    go;
    use $speed;
    $y = $x;
    """
    assert compiler.compile(source) is False
    compiler.print_errors()
    assert capfd.readouterr().out.splitlines() == [
        "No property named 'speed' was registered",
        "Argument at position 0 should be 'left'",
        "Call to 'turn' expected 2 arguments but got 1",
        "No callable named 'go' was registered",
        "[line 0] Variable 'x' used before it was declared",
    ]

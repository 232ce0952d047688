"""The `vorn` command: check's listing and exit codes, ir's text, run's trace
with the demo host and with hosts of one's own, Ctrl-C, and progress."""

import argparse
import importlib.metadata
import io
import os
import re
import shlex
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

import vornlangpy
from vorn_tools import demo
from vorn_tools import cli
from vorn_tools.cli import main
from vorn_tools.compiling import compile_errors, list_errors
from vorn_tools.runner import Interrupt, Progress

TYPED_HOST = Path(__file__).resolve().parent / "hosts" / "typed_host.py"


@pytest.fixture
def vorn(capfd, tmp_path, monkeypatch):
    """Runs the command in-process in a scratch directory: (status, stdout, stderr)."""
    monkeypatch.chdir(tmp_path)

    def run(*argv):
        status = main(list(argv))
        out, err = capfd.readouterr()
        return status, out, err

    return run


def write(name, text):
    Path(name).write_text(text, encoding="utf-8", newline="")
    return name


def vorn_process(*argv, cwd, **options):
    return subprocess.Popen(
        [sys.executable, "-m", "vorn_tools", *argv],
        cwd=cwd,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)),
        **options,
    )


# --- check -----------------------------------------------------------------


def test_check_is_silent_and_succeeds_on_good_scripts(vorn):
    write("a.vorn", "say 1;\n")
    write("b.vorn", "use $tick;\nwait $tick ticks;\n")
    assert vorn("check", "a.vorn", "b.vorn") == (0, "", "")


def test_check_lists_each_files_errors_under_its_name(vorn):
    write("good.vorn", "say 1;\n")
    write("syntax.vorn", "$x = ;\nwhile $x { say 1 }\nsay 'open\n")
    write("names.vorn", "beep;\nwait 1 second;\nuse $speed;\n$y = $x;\n")
    status, out, err = vorn("check", "syntax.vorn", "good.vorn", "names.vorn")
    # The compiler's own diagnostic lines for syntax errors stay out of the listing.
    assert (status, err) == (1, "")
    assert out.splitlines() == [
        "syntax.vorn:1:6: [line 1] Expect expression",
        "syntax.vorn:2:18: [line 2] Expect expression",
        # The string starts on line 3; the message counts to the end of the input.
        "syntax.vorn:3:5: [line 4] Unterminated string",
        "names.vorn:3:5: No property named 'speed' was registered",
        "names.vorn:1:1: No callable named 'beep' was registered",
        "names.vorn:2:1: ValueError('wait takes one number, optionally followed by the word ticks')",
        "names.vorn:4:6: [line 0] Variable 'x' used before it was declared",
    ]


def test_a_terminal_also_sees_the_source_line_and_a_caret():
    lines = []
    source = "\n\t$a = \"\u00fc\" + $nope;\r\n"
    errors = compile_errors(vornlangpy.Compiler(), source)
    list_errors("s.vorn", source, errors, lines.append, show_source=True)
    # The column counts code points; the caret keeps the line's tab.
    assert lines == [
        "s.vorn:2:13: [line 0] Variable 'nope' used before it was declared",
        '    \t$a = "\u00fc" + $nope;',
        "    \t           ^",
    ]


def test_check_reads_standard_input(vorn, monkeypatch):
    monkeypatch.setattr(sys, "stdin", io.StringIO("say ;\nbeep;"))
    assert vorn("check", "-") == (1, "<stdin>:2:1: No callable named 'beep' was registered\n", "")


def test_check_reports_an_unreadable_file_with_status_2_and_goes_on(vorn):
    write("bad.vorn", "nope;\n")
    Path("latin1.vorn").write_bytes(b"say '\xe9';\n")
    status, out, err = vorn("check", "missing.vorn", "latin1.vorn", "bad.vorn")
    assert status == 2
    assert out == "bad.vorn:1:1: No callable named 'nope' was registered\n"
    assert err.splitlines() == [
        "vorn: cannot read missing.vorn: No such file or directory",
        "vorn: cannot read latin1.vorn: not UTF-8 text",
    ]


def test_a_comment_in_a_crlf_file_ends_at_its_line(vorn):
    write("crlf.vorn", "# greet\r\nsay 1;\r\n")
    status, out, _ = vorn("check", "crlf.vorn")
    assert (status, out) == (0, "")
    status, out, _ = vorn("run", "-q", "crlf.vorn")
    assert status == 0
    assert out.splitlines()[0] == "1"


def test_ir_refuses_a_string_the_text_form_cannot_carry(vorn):
    write("quote.vorn", "say 'a\"b';\n")
    status, out, _ = vorn("ir", "quote.vorn")
    assert status == 1
    assert out == (
        'quote.vorn: [line 2] Cannot write "a\\"b" as IR text: '
        "it holds a double quote or a line feed\n"
    )


def test_check_against_a_host_of_ones_own(vorn):
    write("buzz.vorn", "buzz loudly;\nhold 2;\nsay 1;\n")
    status, out, _ = vorn("check", "--host", str(TYPED_HOST), "buzz.vorn")
    assert (status, out) == (1, "buzz.vorn:3:1: No callable named 'say' was registered\n")
    # Hosts combine; the demo host serves only when no host is named.
    status, out, _ = vorn("check", "--host", str(TYPED_HOST), "--host", "vorn_tools.demo", "buzz.vorn")
    assert (status, out) == (0, "")


@pytest.mark.parametrize(
    "host, message",
    [
        ("no_such_module_here", "vorn: --host 'no_such_module_here': No module named 'no_such_module_here'"),
        ("vorn_tools.demo:nothing", "vorn: --host 'vorn_tools.demo:nothing': vorn_tools.demo has no function nothing"),
        ("missing/host.py", "vorn: --host 'missing/host.py': no file missing/host.py"),
        ("vorn_tools.demo:", "vorn: --host 'vorn_tools.demo:': expected module:function"),
    ],
)
def test_check_refuses_hosts_it_cannot_load(vorn, host, message):
    write("a.vorn", "say 1;\n")
    assert vorn("check", "--host", host, "a.vorn") == (2, "", message + "\n")


def test_host_registration_failures_end_with_status_2(vorn):
    write("twice.py", "from vorn_tools import demo\ndef register(target):\n    demo.register(target)\n")
    write("wrong.py", "def register(target):\n    target.register_callable('x', 5)\n")
    write("raises.py", "def setup(target):\n    raise RuntimeError('no robot attached')\n")
    write("a.vorn", "say 1;\n")
    status, _, err = vorn("check", "--host", "vorn_tools.demo", "--host", "twice.py", "a.vorn")
    assert (status, err) == (2, "vorn: --host twice.py: A callable named 'say' is already registered\n")
    status, _, err = vorn("check", "--host", "wrong.py", "a.vorn")
    assert (status, err) == (2, "vorn: --host wrong.py: Not an instance of vornlangpy.CallableGenerator\n")
    status, _, err = vorn("run", "--host", "raises.py:setup", "a.vorn")
    assert status == 2
    assert "Traceback" in err and "RuntimeError: no robot attached" in err
    assert err.endswith("vorn: --host raises.py:setup failed: RuntimeError('no robot attached')\n")


def test_hosts_are_found_by_module_name_in_the_current_directory(vorn):
    write("myhost.py", "from vorn_tools.demo import register as setup\n")
    write("a.vorn", "say 1;\n")
    assert vorn("check", "--host", "myhost:setup", "a.vorn") == (0, "", "")


# --- ir ----------------------------------------------------------------------


SCRIPT = """use $tick;
group twice $what {
  say $what;
  say $what;
}
race { wait 3; twice "hi"; }
if $tick > 2 { say "late"; }
"""


def test_ir_prints_the_compilers_text(vorn):
    write("s.vorn", SCRIPT)
    compiler = vornlangpy.Compiler()
    demo.register(compiler)
    assert compiler.compile(SCRIPT)
    assert vorn("ir", "s.vorn") == (0, compiler.into_raw(), "")


def test_ir_writes_a_file_that_runs_back(vorn):
    write("s.vorn", SCRIPT)
    assert vorn("ir", "-o", "s.vir", "s.vorn") == (0, "", "")
    status, out, _ = vorn("run", "--ir", "s.vir")
    assert status == 0 and out.endswith(": finished\n")
    assert vorn("run", "s.vorn")[1] == out


def test_ir_of_a_broken_script_lists_its_errors(vorn):
    write("bad.vorn", "say 1\n")
    assert vorn("ir", "bad.vorn") == (1, "bad.vorn:1:6: [end] Expect expression\n", "")


# --- run ---------------------------------------------------------------------


def test_run_shows_each_ticks_native_calls_and_property_writes(vorn):
    write(
        "s.vorn",
        "use $tick;\nsay 'it''s' $tick true nil 2.5;\n$lamp = -0.5;\n"
        "race { wait 2 ticks; wait 5; }\nparallel { say 1; say 2; }\n",
    )
    status, out, err = vorn("run", "s.vorn")
    assert (status, err) == (0, "")
    assert out.splitlines() == [
        'tick 1: start say "it" "s" 1 true nil 2.5',
        "it s 1 true nil 2.5",
        'tick 1: end say "it" "s" 1 true nil 2.5',
        "tick 2: $lamp = -0.5",
        "tick 2: start wait 2",
        "tick 2: start wait 5",
        "tick 3: end wait 2",
        "tick 3: terminate wait 5",
        "tick 4: start say 1",
        "1",
        "tick 4: end say 1",
        "tick 4: start say 2",
        "2",
        "tick 4: end say 2",
        "tick 5: finished",
    ]


def test_run_quietly_shows_only_the_hosts_output(vorn):
    write("s.vorn", "say 'a';\nwait 3;\nsay 'b';\n")
    assert vorn("run", "-q", "s.vorn") == (0, "a\nb\n", "")


def test_tick_limit_stops_the_script_and_runs_its_end_group(vorn):
    write("s.vorn", "group __end { say 'tidy'; wait 2; }\nwhile true { wait 10; }\n")
    status, out, _ = vorn("run", "--ticks", "3", "s.vorn")
    assert status == 0
    assert out.splitlines() == [
        "tick 1: start wait 10",
        "tick 3: tick limit reached, stopping",
        "tick 3: terminate wait 10",
        'tick 3: start say "tidy"',
        "tidy",
        'tick 3: end say "tidy"',
        "tick 3: start wait 2",
        "tick 3: end wait 2",
        "tick 3: stopped",
    ]


def test_run_with_a_host_of_ones_own(vorn):
    write("s.vorn", "use $count;\nbuzz;\n$count = $count + 2;\nrace { hold 4; hold 2; }\n")
    status, out, _ = vorn("run", "--host", str(TYPED_HOST), "s.vorn")
    assert status == 0
    assert out.splitlines() == [
        "tick 1: start buzz",
        "bzzz",
        "tick 1: end buzz",
        "tick 2: $count = 2",
        "tick 2: start hold 4",
        "tick 2: start hold 2",
        "tick 3: end hold 2",
        "tick 3: terminate hold 4",
        "timer cut short with 2 to go",
        "tick 4: finished",
    ]


@pytest.mark.parametrize(
    "script, error",
    [
        (
            "$x = 1 + 'a';",
            [
                "s.vorn:1: Right operand must be a number",
                "s.vorn: tasks at tick 1:",
                "s.vorn:1: running",
            ],
        ),
        (
            "group g {\n  say 1;\n  wait 'long';\n}\ng;",
            [
                's.vorn:3: TypeError(\'wait needs a number of ticks, not "long"\') (in group \'g\')',
                "s.vorn: tasks at tick 2:",
                "s.vorn:3: running in group 'g'",
            ],
        ),
    ],
)
def test_run_reports_runtime_errors_on_stderr(vorn, script, error):
    write("s.vorn", script)
    status, _, err = vorn("run", "s.vorn")
    assert (status, err.splitlines()) == (1, error)


def test_run_shows_where_every_task_stood_when_one_fails(vorn):
    write(
        "s.vorn",
        "group patrol {\n  while true {\n    yield;\n  }\n}\n"
        "group g {\n  $x = 1 + 'a';\n}\n"
        "parallel {\n  patrol;\n  wait 3;\n  g;\n}\n",
    )
    status, _, err = vorn("run", "s.vorn")
    assert (status, err.splitlines()) == (
        1,
        [
            "s.vorn:7: Right operand must be a number (in group 'g')",
            "s.vorn: tasks at tick 1:",
            "s.vorn:9: waiting",
            "s.vorn:3:   running in group 'patrol'",
            "s.vorn:11:   calling 'wait'",
            "s.vorn:7:   running in group 'g'",
        ],
    )


HOSTILE = """
from vornlangpy import Callable, CallableGenerator

class One(Callable):
    def call(self):
        return 1

class Gen(CallableGenerator):
    def __init__(self, result):
        self.result = result
    def check_syntax(self, args):
        pass
    def generate(self, args):
        return self.result() if callable(self.result) else self.result

def register(target):
    target.register_callable("one", Gen(One))
    target.register_callable("five", Gen(5))
"""


@pytest.mark.parametrize("call", ["one;", "five;"])
def test_tracing_leaves_a_hosts_failures_as_they_are(vorn, call):
    write("hostile.py", HOSTILE)
    write("s.vorn", call)
    namespace = {}
    exec(HOSTILE, namespace)
    compiler = vornlangpy.Compiler()
    namespace["register"](compiler)
    assert compiler.compile(call)
    with pytest.raises(Exception) as direct:
        compiler.into_interpreter().run()
    for quiet in ([], ["-q"]):
        status, _, err = vorn("run", *quiet, "--host", "hostile.py", "s.vorn")
        assert (status, err.splitlines()[0]) == (1, f"s.vorn:1: {direct.value}")


def test_run_of_bad_ir_names_the_line(vorn):
    write("p.vir", "pop\n\npusj 1\n")
    assert vorn("run", "--ir", "p.vir") == (1, "p.vir:3: [line 3] Invalid op: 'pusj'\n", "")


def test_options_are_checked(vorn):
    write("s.vorn", "say 1;")
    for option in (["--hz", "0"], ["--hz", "fast"], ["--ticks", "-1"], ["--ticks", "1.5"]):
        with pytest.raises(SystemExit) as exit:
            main(["run", *option, "s.vorn"])
        assert exit.value.code == 2


def test_a_tick_rate_spaces_the_ticks(vorn):
    write("s.vorn", "wait 5;")
    start = time.monotonic()
    status, out, _ = vorn("run", "--hz", "40", "s.vorn")
    assert status == 0 and out.endswith("tick 6: finished\n")
    # Six ticks at 40 Hz: five periods between the first and the last.
    assert time.monotonic() - start >= 5 / 40 * 0.9


@pytest.mark.skipif(sys.platform == "win32", reason="sends SIGINT")
def test_ctrl_c_stops_the_script_so_that_its_end_group_runs(tmp_path):
    (tmp_path / "s.vorn").write_text("group __end { say 'bye'; }\nwhile true { wait 1000; }\n")
    process = vorn_process("run", "--hz", "50", "s.vorn", cwd=tmp_path)
    assert process.stdout is not None
    assert process.stdout.readline() == "tick 1: start wait 1000\n"
    process.send_signal(signal.SIGINT)
    out, err = process.communicate(timeout=30)
    assert process.returncode == 130, err
    # Where the tasks stood when the run was interrupted.
    assert re.fullmatch(r"s\.vorn: tasks at tick \d+:\ns\.vorn:2: calling 'wait'\n", err), err
    lines = [re.sub(r"^tick \d+: ", "", line) for line in out.splitlines()]
    assert lines == [
        "interrupted, stopping",
        "terminate wait 1000",
        'start say "bye"',
        "bye",
        'end say "bye"',
        "stopped",
    ]


def test_the_vorn_console_script_is_installed():
    (entry,) = importlib.metadata.entry_points(group="console_scripts", name="vorn")
    assert entry.value == "vorn_tools.cli:entry"
    assert entry.load() is cli.entry


def example_commands(help_text):
    """The argument lists of the `vorn` commands in a help text's examples."""
    block = help_text.split("examples:\n", 1)[1].split("\n\n", 1)[0]
    for line in block.splitlines():
        for part in re.split(r"&&|\|", line.split("   ")[0]):
            words = shlex.split(part)
            if words[:1] == ["vorn"]:
                yield [word for word in words[1:] if not word.startswith(">")]


def test_help_shows_every_option_in_an_example_that_works(capsys):
    top = cli.parser()
    (commands,) = [action for action in top._actions if isinstance(action, argparse._SubParsersAction)]
    for command in [top, *commands.choices.values()]:
        examples = list(example_commands(command.format_help()))
        shown = {word for argv in examples for word in argv}
        options = {
            option
            for action in command._actions
            if not isinstance(action, argparse._HelpAction)
            for option in action.option_strings
        }
        assert options - shown == set(), command.prog
        for argv in examples:
            try:
                cli.parser().parse_args(argv)
            except SystemExit as exit:  # --help and --version end the parse
                assert exit.code == 0, argv
    capsys.readouterr()


# --- progress ----------------------------------------------------------------


class Clock:
    def __init__(self):
        self.now = 100.0

    def __call__(self):
        return self.now


def test_progress_appears_on_long_runs_only_and_is_cleared():
    clock, stream, rows = Clock(), io.StringIO(), [24]
    progress = Progress(stream, interactive=True, clock=clock, delay=1.0, rows=lambda: rows[0])
    clock.now += 0.5
    progress.update(1000, running=2)
    assert stream.getvalue() == ""
    clock.now += 1.5
    progress.update(4000, running=1)
    # Room below the cursor, the rows above the bottom one to scroll, the line.
    assert stream.getvalue() == (
        "\x1bD\x1bM\x1b7\x1b[1;23r\x1b8"
        "\x1b7\x1b[24;1Htick 4000, 2.0 s, 2000 ticks/s, 1 call running\x1b[K\x1b8"
    )
    progress.update(4001)  # too soon for another update
    rows[0] = 30  # the terminal grew: the region follows it
    clock.now += 0.2
    progress.update(4400)
    assert stream.getvalue().endswith(
        "\x1b7\x1b[1;29r\x1b8\x1b7\x1b[30;1Htick 4400, 2.2 s, 2000 ticks/s\x1b[K\x1b8"
    )
    progress.clear()
    assert stream.getvalue().endswith("\x1b7\x1b[30;1H\x1b[K\x1b[r\x1b8")
    progress.clear()  # nothing shown: nothing to clear
    assert stream.getvalue().count("\x1b[r") == 1


class Screen:
    """What a terminal shows for the controls that plain output and the progress
    line use, with the lines scrolled off the top kept in `history`."""

    CONTROL = re.compile(r"\x1b\[([\d;]*)([A-Za-z])|\x1b(.)|(.)", re.DOTALL)

    def __init__(self, rows, columns=80):
        self.rows, self.columns = rows, columns
        self.lines = [[" "] * columns for _ in range(rows)]
        self.history = []
        self.row = self.column = 0
        self.top, self.bottom = 0, rows - 1
        self.saved = (0, 0)

    def feed(self, text):
        for csi, final, escape, char in self.CONTROL.findall(text):
            if final:
                self._csi([int(n) for n in csi.split(";") if n], final)
            elif escape:
                self._escape(escape)
            elif char == "\r":
                self.column = 0
            elif char == "\n":
                self._down()
            elif char >= " ":
                self.lines[self.row][min(self.column, self.columns - 1)] = char
                self.column += 1

    def text(self):
        return self.history + ["".join(line).rstrip() for line in self.lines]

    def _csi(self, numbers, final):
        if final == "H":
            row, column = (numbers + [1, 1])[:2]
            self.row, self.column = min(row, self.rows) - 1, column - 1
        elif final == "K":
            self.lines[self.row][self.column :] = [" "] * (self.columns - self.column)
        elif final == "r":
            top, bottom = numbers or [1, self.rows]
            self.top, self.bottom = top - 1, bottom - 1
            self.row = self.column = 0

    def _escape(self, char):
        if char == "7":
            self.saved = (self.row, self.column)
        elif char == "8":
            self.row, self.column = self.saved
        elif char == "D":
            self._down()
        elif char == "M":
            if self.row == self.top:
                self.lines[self.top : self.bottom + 1] = [[" "] * self.columns] + self.lines[
                    self.top : self.bottom
                ]
            else:
                self.row -= 1

    def _down(self):
        if self.row != self.bottom:
            self.row = min(self.row + 1, self.rows - 1)
            return
        if self.top == 0:
            self.history.append("".join(self.lines[0]).rstrip())
        del self.lines[self.top]
        self.lines.insert(self.bottom, [" "] * self.columns)


PRINTING_HOST = """
import os
from vornlangpy import Callable, CallableGenerator

class Write(CallableGenerator):
    def __init__(self, how):
        self.how = how

    def check_syntax(self, args):
        pass

    def generate(self, args):
        how = self.how

        class Once(Callable):
            def call(self):
                line = f"{how} {args[0]:g}"
                if how == "print":
                    print(line, flush=True)
                else:
                    os.write(1 if how == "fd1" else 2, (line + "\\n").encode())

        return Once()

def register(target):
    for how in ("print", "fd1", "fd2"):
        target.register_callable(how, Write(how))
"""


@pytest.mark.skipif(sys.platform == "win32", reason="needs a pseudo-terminal")
def test_on_a_terminal_the_progress_line_keeps_off_the_hosts_lines(tmp_path):
    import fcntl
    import pty
    import struct
    import termios

    (tmp_path / "printing.py").write_text(PRINTING_HOST)
    # The host writes through print, to its standard output's file descriptor
    # and to standard error, while the progress line is up (after a second).
    (tmp_path / "s.vorn").write_text(
        "$n = 0;\nwhile $n < 40 { $n += 1; print $n; fd1 $n; fd2 $n; }\n"
    )
    rows = 6
    leader, follower = pty.openpty()
    fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", rows, 80, 0, 0))
    process = subprocess.Popen(
        [sys.executable, "-m", "vorn_tools", "run", "-q", "--hz", "80", "--host", "printing.py", "s.vorn"],
        cwd=tmp_path,
        stdin=follower,
        stdout=follower,
        stderr=follower,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), TERM="xterm"),
    )
    os.close(follower)
    written = b""
    while True:
        try:
            chunk = os.read(leader, 65536)
        except OSError:  # the terminal's other end closed
            break
        if not chunk:
            break
        written += chunk
    os.close(leader)
    assert process.wait(timeout=30) == 0
    output = written.decode()
    assert "ticks/s" in output  # the line was shown
    screen = Screen(rows)
    screen.feed(output)
    # Every row holds one line of the host's, whole, and none the progress.
    lines = [line for line in screen.text() if line]
    assert [line for line in lines if not re.fullmatch(r"(print|fd1|fd2) \d+", line)] == []
    assert lines == [f"{how} {n}" for n in range(1, 41) for how in ("print", "fd1", "fd2")]


def test_progress_writes_whole_lines_when_not_on_a_terminal():
    clock, stream = Clock(), io.StringIO()
    progress = Progress(stream, interactive=False, clock=clock, delay=0.0)
    clock.now += 2
    progress.update(10)
    clock.now += 1
    progress.update(20)  # within the interval
    clock.now += 5
    progress.update(90)
    progress.clear()
    assert stream.getvalue() == "tick 10, 2.0 s, 5 ticks/s\ntick 90, 8.0 s, 11 ticks/s\n"


def test_forced_progress_of_a_long_run_goes_to_stderr(tmp_path):
    (tmp_path / "s.vorn").write_text("while true { yield; }\n")
    process = vorn_process("run", "-q", "--progress", "--ticks", "100000000", "s.vorn", cwd=tmp_path)
    assert process.stderr is not None
    line = process.stderr.readline()
    process.send_signal(signal.SIGINT)
    process.communicate(timeout=30)
    assert line.startswith("tick ") and " ticks/s" in line


@pytest.mark.skipif(sys.platform == "win32", reason="sends SIGINT")
def test_one_ctrl_c_stops_a_runaway_tick_and_a_second_one_its_end_group(tmp_path):
    (tmp_path / "s.vorn").write_text(
        "group __end { say 'ending'; $i = 0; while true { $i += 1; } }\n"
        "$i = 0; while true { $i += 1; }\n"
    )
    process = vorn_process("run", "-q", "s.vorn", cwd=tmp_path)
    time.sleep(1.0)  # well into the runaway tick
    process.send_signal(signal.SIGINT)
    time.sleep(1.0)  # well into the runaway end group
    process.send_signal(signal.SIGINT)
    out, err = process.communicate(timeout=30)
    assert process.returncode == 130, err
    assert out == "ending\n"
    lines = err.splitlines()
    assert lines[0] == "s.vorn: tasks at tick 1:"
    assert lines[-1] == "s.vorn: tick 1: interrupted again, __end did not finish"


def test_max_steps_fails_a_runaway_tick(vorn):
    write("s.vorn", "say 1; $i = 0; while true { $i += 1; }")
    status, out, err = vorn("run", "-q", "--max-steps", "1000", "s.vorn")
    assert (status, out) == (1, "1\n")
    assert err.splitlines()[0] == "s.vorn:1: Step limit of 1000 instructions reached"


SLEEPY_HOST = """
import time
import vornlangpy

class Nap(vornlangpy.Callable):
    def call(self):
        time.sleep(5)

class NapGenerator(vornlangpy.CallableGenerator):
    def generate(self, args):
        return Nap()
    def check_syntax(self, args):
        pass

def register(target):
    target.register_callable("nap", NapGenerator())
"""


@pytest.mark.skipif(sys.platform == "win32", reason="sends SIGINT")
def test_ctrl_c_inside_a_slow_hook_stops_the_script_too(tmp_path):
    (tmp_path / "sleepy.py").write_text(SLEEPY_HOST)
    (tmp_path / "s.vorn").write_text("group __end { } nap;\n")
    process = vorn_process("run", "-q", "--host", "sleepy.py", "s.vorn", cwd=tmp_path)
    time.sleep(1.0)  # inside the hook's sleep
    process.send_signal(signal.SIGINT)
    out, err = process.communicate(timeout=30)
    assert process.returncode == 130, err
    assert err.splitlines() == ["s.vorn: tasks at tick 1:", "s.vorn:1: calling 'nap'"]



def test_ctrl_c_early_in_a_tick_cuts_it_short_once_it_has_run_a_while():
    with Interrupt() as interrupt:
        interrupt.tick_started = time.monotonic()
        interrupt._handle(signal.SIGINT, None)  # just begun: no exception yet
        assert interrupt.requested
        with pytest.raises(KeyboardInterrupt):
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:  # the tick runs on
                time.sleep(0.01)
        # Had the tick ended meanwhile, the loop would have stopped it as usual.
        interrupt.tick_started = None
        interrupt._cut_short = True
        interrupt._handle(signal.SIGINT, None)

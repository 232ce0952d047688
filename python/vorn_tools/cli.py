"""The `vorn` command: check scripts, print their IR, run them tick by tick.

Exit status: 0 when all went well, 1 when a script has errors (or failed while
running), 2 for a usage problem (a bad option, an unreadable file, a host that
cannot be loaded), 130 when a run was interrupted with Ctrl-C.
"""

import argparse
import importlib.metadata
import signal
import sys
import traceback
from collections.abc import Sequence

from vornlangpy import Compiler, Interpreter

from vorn_tools.compiling import CompileError, compile_errors, list_errors
from vorn_tools.errors import VornError
from vorn_tools.hosts import DEMO, HostError, load_host
from vorn_tools.runner import (
    Reporter,
    RunOptions,
    at_line,
    current_tick,
    emit,
    placed,
    run_ticks,
)
from vorn_tools.tracing import Trace, TracingTarget

USAGE_ERROR = 2


class UsageError(Exception):
    """Ends the command with status 2 and the message."""


def _say_error(text: str) -> None:
    sys.stdout.flush()
    print(text, file=sys.stderr, flush=True)


def _read(path: str) -> tuple[str, str]:
    """The display name and text of a script; "-" reads standard input."""
    if path == "-":
        return "<stdin>", sys.stdin.read()
    try:
        with open(path, encoding="utf-8", newline="") as file:
            return path, file.read()
    except (OSError, UnicodeDecodeError) as error:
        reason = error.strerror if isinstance(error, OSError) else "not UTF-8 text"
        raise UsageError(f"vorn: cannot read {path}: {reason}") from error


def _register(target: object, hosts: Sequence[str] | None) -> None:
    for host in hosts or [DEMO]:
        try:
            register = load_host(host)
        except HostError as error:
            raise UsageError(f"vorn: {error}") from error
        try:
            register(target)
        except VornError as error:
            raise UsageError(f"vorn: --host {host}: {error}") from error
        except Exception as error:
            traceback.print_exc()
            raise UsageError(f"vorn: --host {host} failed: {error!r}") from error


def _print_lines(name: str, lines: list[str]) -> None:
    for line in lines:
        print(f"{name}: {line}")


def _print_errors(name: str, source: str, errors: list[CompileError]) -> None:
    list_errors(name, source, errors, print, show_source=sys.stdout.isatty())


def check(args: argparse.Namespace) -> int:
    compiler = Compiler()
    _register(compiler, args.host)
    status = 0
    for path in args.files:
        try:
            name, source = _read(path)
        except UsageError as error:
            _say_error(str(error))
            status = USAGE_ERROR
            continue
        errors = compile_errors(compiler, source)
        _print_errors(name, source, errors)
        if errors:
            status = max(status, 1)
    return status


def ir(args: argparse.Namespace) -> int:
    name, source = _read(args.file)
    compiler = Compiler()
    _register(compiler, args.host)
    errors = compile_errors(compiler, source)
    if errors:
        _print_errors(name, source, errors)
        return 1
    try:
        text = compiler.into_raw()
    except VornError as error:  # a string the text form cannot carry
        _print_lines(name, [str(error)])
        return 1
    if args.output in (None, "-"):
        sys.stdout.write(text)
    else:
        try:
            with open(args.output, "w", encoding="utf-8", newline="") as file:
                file.write(text)
        except OSError as error:
            raise UsageError(f"vorn: cannot write {args.output}: {error.strerror}") from error
    return 0


def _stamped(text: str) -> None:
    emit(f"tick {current_tick()}: {text}")


def run(args: argparse.Namespace) -> int:
    name, text = _read(args.file)
    trace = None if args.quiet else Trace(_stamped)
    interpreter: Interpreter
    if args.ir:
        try:
            interpreter = Interpreter(text)
        except VornError as error:
            print(placed(name, error))
            return 1
        _register(interpreter if trace is None else TracingTarget(interpreter, trace), args.host)
    else:
        compiler = Compiler()
        _register(compiler if trace is None else TracingTarget(compiler, trace), args.host)
        errors = compile_errors(compiler, text)
        if errors:
            _print_errors(name, text, errors)
            return 1
        interpreter = compiler.into_interpreter()
    reconfigure = getattr(sys.stdout, "reconfigure", None)
    if args.hz and reconfigure is not None:
        reconfigure(line_buffering=True)  # each tick's lines as they happen
    report = Reporter(
        event=(lambda _: None) if args.quiet else _stamped,
        error=lambda message, line=None: _say_error(at_line(name, line, message)),
        running=None if trace is None else (lambda: trace.running),
    )
    options = RunOptions(
        hz=args.hz, max_ticks=args.ticks, progress=args.progress, max_steps=args.max_steps
    )
    return run_ticks(interpreter, options, report)


def lsp(args: argparse.Namespace) -> int:
    try:
        from vorn_tools import lsp as server
    except ImportError as error:
        if (error.name or "").partition(".")[0] not in ("pygls", "lsprotocol"):
            raise
        raise UsageError(
            "vorn: the language server needs pygls: pip install 'vornlangpy[lsp]'"
        ) from error
    output = server.protocol_stream()
    natives = server.HostNatives()
    if args.host:
        _register(server.Recorder(natives), args.host)
    return server.serve(natives, output)


def _positive(kind: type[int] | type[float]) -> "argparse._ActionType":
    def parse(text: str) -> int | float:
        try:
            value = kind(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"not a number: {text}") from None
        if not value > 0 or value == float("inf"):
            raise argparse.ArgumentTypeError(f"must be above 0: {text}")
        return value

    return parse


def _version() -> str:
    try:
        return importlib.metadata.version("vornlangpy")
    except importlib.metadata.PackageNotFoundError:
        return "(not installed)"


SCRIPT_HELP = 'a script ("-" for stdin), e.g. patrol.vorn'


def _examples(*lines: str) -> str:
    return "examples:\n" + "\n".join(f"  {line}" for line in lines)


def parser() -> argparse.ArgumentParser:
    hosts = argparse.ArgumentParser(add_help=False)
    hosts.add_argument(
        "--host",
        action="append",
        metavar="MODULE[:FUNCTION]",
        help="a function that registers natives on the Compiler or Interpreter it is "
        "given (module or path/to/file.py; the function defaults to register); "
        "repeat to combine hosts, e.g. --host greenhouse --host tools/lamps.py:setup. "
        "Without it the demo host serves: say, wait, $tick, $lamp",
    )
    text = argparse.RawDescriptionHelpFormatter
    main = argparse.ArgumentParser(
        prog="vorn",
        description="Check, translate and run Vorn scripts.",
        formatter_class=text,
        epilog=_examples(
            "vorn check patrol.vorn             list the script's compile errors",
            "vorn ir patrol.vorn -o patrol.ir   write its IR text",
            "vorn run --hz 10 patrol.vorn       run it, ten ticks a second",
            "vorn lsp --host greenhouse         serve an editor the host's natives",
            "vorn run --help                    the options of one command",
            "vorn --version",
        )
        + "\n\nExit status: 0 success, 1 script errors, 2 usage errors, 130 interrupted.",
    )
    main.add_argument("--version", action="version", version=f"vorn {_version()}")
    commands = main.add_subparsers(dest="command", required=True, metavar="COMMAND")

    check_command = commands.add_parser(
        "check",
        parents=[hosts],
        help="compile scripts and list their errors",
        description="Compile scripts and list their errors, each under its file's name.",
        formatter_class=text,
        epilog=_examples(
            "vorn check a.vorn b.vorn",
            "cat a.vorn | vorn check -",
            "vorn check --host greenhouse robot.vorn",
        ),
    )
    check_command.add_argument("files", nargs="+", metavar="FILE", help=SCRIPT_HELP)
    check_command.set_defaults(handler=check)

    ir_command = commands.add_parser(
        "ir",
        parents=[hosts],
        help="print a script's IR text",
        description="Compile a script and print its IR text, which vorn run --ir runs.",
        formatter_class=text,
        epilog=_examples(
            "vorn ir patrol.vorn",
            "vorn ir patrol.vorn --output patrol.ir",
            "vorn ir --host greenhouse robot.vorn -o robot.ir",
        ),
    )
    ir_command.add_argument("file", metavar="FILE", help=SCRIPT_HELP)
    ir_command.add_argument(
        "-o",
        "--output",
        metavar="OUT",
        help='write the IR to OUT ("-": standard output), e.g. -o patrol.ir',
    )
    ir_command.set_defaults(handler=ir)

    run_command = commands.add_parser(
        "run",
        parents=[hosts],
        help="run a script tick by tick, showing its native calls",
        description="Run a script tick by tick, showing each native call as it starts and\n"
        "ends. Ctrl-C stops the script after the current tick (at once if the tick has run\n"
        "away) and runs its __end group; a second Ctrl-C interrupts __end too.",
        formatter_class=text,
        epilog=_examples(
            "vorn run patrol.vorn",
            "vorn run --hz 10 --ticks 50 patrol.vorn",
            "vorn run -q --host greenhouse robot.vorn",
            "vorn run --quiet --progress robot.vorn >robot.log",
            "vorn run --no-progress patrol.vorn",
            "vorn run --max-steps 100000 robot.vorn",
            "vorn ir patrol.vorn -o patrol.ir && vorn run --ir patrol.ir",
        ),
    )
    run_command.add_argument("file", metavar="FILE", help=SCRIPT_HELP)
    run_command.add_argument("--ir", action="store_true", help="FILE is IR text, not source")
    run_command.add_argument(
        "--hz",
        type=_positive(float),
        help="ticks per second (default: as fast as possible), e.g. --hz 10 or --hz 0.5",
    )
    run_command.add_argument(
        "--ticks",
        type=_positive(int),
        metavar="N",
        help="stop after N ticks (runs __end), e.g. --ticks 100",
    )
    run_command.add_argument(
        "--max-steps",
        type=_positive(int),
        metavar="N",
        help="fail a tick (or the stop) that would execute more than N instructions",
    )
    run_command.add_argument(
        "-q", "--quiet", action="store_true", help="show only the host's output, no tick lines"
    )
    run_command.add_argument(
        "--progress",
        action=argparse.BooleanOptionalAction,
        help="a status line on long runs (default: when standard error is a terminal); "
        "on a terminal it keeps the bottom row to itself",
    )
    run_command.set_defaults(handler=run)

    lsp_command = commands.add_parser(
        "lsp",
        help="serve the language server protocol on standard input and output",
        description="Serve the language server protocol on standard input and output, for an\n"
        "editor to start (pip install vornlangpy[lsp]).",
        formatter_class=text,
        epilog=_examples("vorn lsp", "vorn lsp --host greenhouse --host tools/lamps.py:setup"),
    )
    lsp_command.add_argument(
        "--host",
        action="append",
        metavar="MODULE[:FUNCTION]",
        help="check calls against the natives this function registers (as for run); "
        "repeat to combine hosts. Without it any native called and any property "
        "named in use is accepted",
    )
    lsp_command.set_defaults(handler=lsp)
    return main


def main(argv: Sequence[str] | None = None) -> int:
    args = parser().parse_args(argv)
    try:
        status: int = args.handler(args)
    except UsageError as error:
        _say_error(str(error))
        return USAGE_ERROR
    sys.stdout.flush()
    return status


def entry() -> int:
    """The console script: like other command-line tools, end quietly when the
    reader of the output goes away (`vorn run script.vorn | head`)."""
    if hasattr(signal, "SIGPIPE"):
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    return main()

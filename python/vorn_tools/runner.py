"""The tick loop of `vorn run`: one `run()` per tick, at a rate or flat out,
with Ctrl-C turned into `stop()` so that the script's `__end` group runs."""

import _thread
import os
import signal
import sys
import threading
import time
from collections.abc import Callable as Function
from dataclasses import dataclass
from types import FrameType
from typing import TextIO

from vornlangpy import Interpreter

from vorn_tools.errors import VornError

_tick = 0
_progress: "Progress | None" = None


def current_tick() -> int:
    """The number of the tick `vorn run` is running, from 1; 0 before the first."""
    return _tick


def emit(text: str) -> None:
    """Prints one line of output; the progress line keeps a row of its own."""
    print(text)


def at_line(name: str, line: int | None, text: str) -> str:
    """NAME:LINE: text, or NAME: text when the line is not known."""
    return f"{name}:{line}: {text}" if line is not None else f"{name}: {text}"


def describe(error: Exception) -> str:
    """An error's message, and the group it happened in when it did."""
    group = getattr(error, "group", None)
    return f"{error} (in group '{group}')" if group is not None else str(error)


def placed(name: str, error: Exception) -> str:
    """NAME:LINE: message (in group 'g'), as far as the error knows its place."""
    return at_line(name, getattr(error, "line", None), describe(error))


class Progress:
    """A status line once a run has gone on for a while: the tick, the time
    taken and the rate. On a terminal it takes the bottom row for itself and
    the rows above scroll without it, so that nothing the host writes, whether
    through Python or straight to its file descriptors, shares its line.
    Elsewhere it is a whole line now and then."""

    def __init__(
        self,
        stream: TextIO,
        interactive: bool,
        clock: Function[[], float] = time.monotonic,
        delay: float = 1.0,
        rows: Function[[], int] = lambda: 24,
    ) -> None:
        self.stream, self.interactive, self.clock, self.rows = stream, interactive, clock, rows
        self.interval = 0.2 if interactive else 5.0
        self.start = clock()
        self.due = self.start + delay
        self.reserved = 0  # the terminal height the bottom row was taken for

    def update(self, tick: int, running: int | None = None) -> None:
        now = self.clock()
        if now < self.due:
            return
        self.due = now + self.interval
        elapsed = now - self.start
        text = f"tick {tick}, {elapsed:.1f} s, {tick / elapsed:.0f} ticks/s"
        if running is not None:
            text += f", {running} call{'' if running == 1 else 's'} running"
        if self.interactive:
            self._draw(text)
        else:
            self.stream.write(text + "\n")
        self.stream.flush()

    def _draw(self, text: str) -> None:
        rows = self.rows()
        if rows < 2:
            return
        if rows != self.reserved:
            if not self.reserved:
                # Down and up again: the screen scrolls if the cursor was on
                # the bottom row, and the cursor keeps its column.
                self.stream.write("\x1bD\x1bM")
            # The scrolling region ends above the bottom row; setting it moves
            # the cursor, so it is saved and restored around.
            self.stream.write(f"\x1b7\x1b[1;{rows - 1}r\x1b8")
            self.reserved = rows
        self.stream.write(f"\x1b7\x1b[{rows};1H{text}\x1b[K\x1b8")

    def clear(self) -> None:
        """Gives the bottom row back to the terminal, blank."""
        if self.reserved:
            self.stream.write(f"\x1b7\x1b[{self.reserved};1H\x1b[K\x1b[r\x1b8")
            self.stream.flush()
            self.reserved = 0


def _terminal_rows(stream: TextIO) -> int:
    try:
        return os.get_terminal_size(stream.fileno()).lines
    except (OSError, ValueError):
        return 0


class Interrupt:
    """Ctrl-C asks for a stop at the end of the tick instead of raising inside a
    host's hook. A tick that has run for a while (a runaway script) is cut short
    with KeyboardInterrupt: at once when it has run that long already, else once
    it has. A second Ctrl-C raises at once, which interrupts the `__end` group
    that the stop runs."""

    runaway_after = 0.25  # seconds a tick may run before Ctrl-C cuts it short

    def __init__(self) -> None:
        self.requested = False
        self.previous: object = None
        self.installed = False
        self.tick_started: float | None = None
        self._cut_short = False  # set by the timer that comes back for a runaway tick

    def __enter__(self) -> "Interrupt":
        if threading.current_thread() is threading.main_thread():
            self.previous = signal.signal(signal.SIGINT, self._handle)
            self.installed = True
        return self

    def __exit__(self, *exc: object) -> None:
        if self.installed:
            signal.signal(signal.SIGINT, self.previous)  # type: ignore[arg-type]

    def _handle(self, signum: int, frame: FrameType | None) -> None:
        started = self.tick_started
        if self._cut_short:
            self._cut_short = False
            if started is not None:
                raise KeyboardInterrupt
            return  # the tick ended by itself meanwhile
        again, self.requested = self.requested, True
        if again or (started is not None and time.monotonic() - started > self.runaway_after):
            raise KeyboardInterrupt
        if started is not None:
            self._come_back(started)

    def _come_back(self, started: float) -> None:
        def check() -> None:
            if self.tick_started == started:
                self._cut_short = True
                _thread.interrupt_main()

        timer = threading.Timer(self.runaway_after, check)
        timer.daemon = True
        timer.start()


def _interrupted(error: BaseException) -> bool:
    # Raised inside a host's hook, Ctrl-C reaches the loop as the cause of the
    # run's error.
    return isinstance(error, KeyboardInterrupt) or isinstance(error.__cause__, KeyboardInterrupt)


@dataclass
class RunOptions:
    hz: float | None = None
    max_ticks: int | None = None
    progress: bool | None = None
    max_steps: int | None = None


@dataclass
class Reporter:
    """Where the loop says what happened: `event` for the tick-stamped lines,
    `error` for failures and where the tasks stood, each with the line it
    concerns when there is one."""

    event: Function[[str], None]
    error: Function[..., None]
    running: Function[[], int] | None = None


def _fail(report: Reporter, error: Exception) -> None:
    report.error(describe(error), getattr(error, "line", None))


def _show_tasks(interpreter: Interpreter, report: Reporter) -> None:
    """One line per task, indented by its depth in the tree: what it is doing,
    at which line, in which group."""
    tasks = interpreter.tasks()
    if not tasks:
        return
    report.error(f"tasks at tick {_tick}:")
    for task in tasks:
        doing: str = task["state"]
        if task["call"] is not None:
            doing += f" '{task['call']}'"
        if task["group"] is not None:
            doing += f" in group '{task['group']}'"
        report.error("  " * task["depth"] + doing, task["line"])


def _sleep_until(deadline: float, interrupt: Interrupt) -> None:
    # Short naps, so that Ctrl-C is answered quickly at slow tick rates.
    while not interrupt.requested:
        left = deadline - time.monotonic()
        if left <= 0:
            return
        time.sleep(min(left, 0.05))


def _stop(interpreter: Interpreter, report: Reporter, why: str, status: int) -> int:
    """Stops the script, running its `__end` group; gives `status` when that
    went well, 130 when a further Ctrl-C cut it short, 1 when it failed."""
    report.event(f"{why}, stopping")
    try:
        interpreter.stop()
    except KeyboardInterrupt:
        report.error(f"tick {_tick}: interrupted again, __end did not finish")
        return 130
    except VornError as error:
        if _interrupted(error):
            report.error(f"tick {_tick}: interrupted again, __end did not finish")
            return 130
        _fail(report, error)
        return 1
    report.event("stopped")
    return status


def run_ticks(interpreter: Interpreter, options: RunOptions, report: Reporter) -> int:
    """Runs until the program finishes, fails, reaches the tick limit or is
    interrupted; gives the exit status (0, 1, or 130 after Ctrl-C)."""
    global _tick, _progress
    _tick = 0
    interactive = sys.stderr.isatty()
    if options.progress or (options.progress is None and interactive):
        # A terminal too small or too plain for a row of its own gets lines.
        rows = _terminal_rows(sys.stderr)
        on_its_row = interactive and rows > 2 and os.environ.get("TERM") != "dumb"
        _progress = Progress(
            sys.stderr, on_its_row, rows=lambda: _terminal_rows(sys.stderr) or rows
        )
    period = 1.0 / options.hz if options.hz else None
    if options.max_steps is not None:
        interpreter.set_step_limit(options.max_steps)
    try:
        with Interrupt() as interrupt:
            deadline = time.monotonic()
            while True:
                if period is not None:
                    _sleep_until(deadline, interrupt)
                    deadline = max(deadline + period, time.monotonic() - period)
                if interrupt.requested:
                    _show_tasks(interpreter, report)
                    return _stop(interpreter, report, "interrupted", 130)
                if options.max_ticks is not None and _tick >= options.max_ticks:
                    return _stop(interpreter, report, "tick limit reached", 0)
                _tick += 1
                interrupt.tick_started = time.monotonic()
                try:
                    more = interpreter.run()
                except KeyboardInterrupt:
                    interrupt.tick_started = None
                    _show_tasks(interpreter, report)
                    return _stop(interpreter, report, "interrupted", 130)
                except VornError as error:
                    interrupt.tick_started = None
                    if _interrupted(error):
                        _show_tasks(interpreter, report)
                        return _stop(interpreter, report, "interrupted", 130)
                    _fail(report, error)
                    _show_tasks(interpreter, report)
                    return 1
                interrupt.tick_started = None
                if not more:
                    report.event("finished")
                    return 0
                if _progress is not None:
                    _progress.update(_tick, report.running() if report.running else None)
    except KeyboardInterrupt:  # a second Ctrl-C between the ticks
        return 130
    finally:
        if _progress is not None:
            _progress.clear()
        _progress = None

"""Leak hunt over the pytest suite: every test runs a few warm-up rounds,
then several tracked ones; a test whose allocated blocks or open file
descriptors grow in every tracked round leaks.

    python soak/refleak.py [--warmups N] [--rounds N] [PYTEST ARGS...]

Defaults: 3 warm-up rounds, 5 tracked rounds, the whole `tests` directory.
Each round is the test's full setup, call and teardown; the figures are
taken after collecting garbage and clearing the interpreter's caches, as
CPython's own refleak hunt does. The test's last round is the one pytest
reports. Exits 1 when any test leaks.
"""

import argparse
import array
import gc
import os
import pathlib
import sys
import tempfile

import pytest
from _pytest.runner import runtestprotocol


# Tests that keep memory on purpose, by node id prefix, with the reason.
KNOWN = {
    "tests/test_interpreter.py::test_methods_refuse_reentry_from_a_hook":
        "its hook closes over the interpreter: a cycle through the library, "
        "which the cycle collector cannot see",
    "tests/test_interpreter.py::test_static_checks_work_inside_a_hook":
        "a cycle through the library, as above",
    "tests/test_interpreter.py::test_reentry_propagated_from_a_hook_fails_the_outer_run":
        "a cycle through the library, as above",
    "tests/test_compiler.py::test_hooks_cannot_reenter_their_compiler":
        "its hook closes over the compiler: a cycle through the library",
    "tests/test_compiler.py::test_reentry_propagated_from_check_syntax_is_a_compile_error":
        "a cycle through the library, as above",
    "tests/test_cli.py::":
        "the command's main() puts each new working directory on sys.path, and "
        "argparse keeps a block or two for every parser built",
    "tests/test_lifetimes.py::test_cycles_through_the_library_are_not_collected":
        "makes such a cycle on purpose",
    "tests/test_natives.py::test_hook_exceptions_become_their_repr":
        "raises the same exception instance every round, and each raise "
        "lengthens its traceback",
    "tests/test_natives.py::test_check_syntax_failures_become_compile_errors":
        "the same exception instance every round, as above",
    "tests/test_module.py::test_subinterpreters_are_refused":
        "creating and destroying subinterpreters keeps memory inside CPython",
}


def known_reason(nodeid):
    for prefix, reason in KNOWN.items():
        if nodeid.startswith(prefix):
            return reason
    return None


@pytest.fixture
def tmp_path():
    """Stands in for pytest's own, whose bookkeeping grows with every use."""
    with tempfile.TemporaryDirectory(prefix="refleak-") as path:
        yield pathlib.Path(path)


def settle():
    for _ in range(3):
        gc.collect()
    clear = getattr(sys, "_clear_internal_caches", None) or getattr(sys, "_clear_type_cache")
    clear()


def open_fds():
    return len(os.listdir("/proc/self/fd"))


class RefleakHunt:
    def __init__(self, warmups, rounds):
        self.warmups, self.rounds = warmups, rounds
        self.leaks = []
        self.expected = []
        self.unjudged = []
        self.tests = 0

    @pytest.hookimpl(tryfirst=True)
    def pytest_runtest_protocol(self, item, nextitem):
        self.tests += 1
        item.ihook.pytest_runtest_logstart(nodeid=item.nodeid, location=item.location)
        total = self.warmups + self.rounds
        # Figures kept in arrays: a list would hold a new int object per round.
        blocks, fds = array.array("q", [0] * total), array.array("q", [0] * total)
        for round_ in range(total):
            if round_:
                item._initrequest()  # a fresh request: the last one was torn down
            # Captured output piles up on the item from round to round.
            item._report_sections.clear()
            last = round_ == total - 1
            reports = runtestprotocol(item, nextitem=nextitem, log=False)
            if last:
                for report in reports:
                    item.ihook.pytest_runtest_logreport(report=report)
            settle()
            blocks[round_] = sys.getallocatedblocks()
            fds[round_] = open_fds()
        self.judge(item, blocks, fds)
        item.ihook.pytest_runtest_logfinish(nodeid=item.nodeid, location=item.location)
        return True

    def judge(self, item, blocks, fds):
        nodeid = item.nodeid
        if hasattr(getattr(item, "obj", None), "hypothesis"):
            # Hypothesis grows its own caches on every run, even of a test
            # that does nothing; the code these tests reach is hunted
            # through the other tests.
            self.unjudged.append(nodeid)
            return
        tracked = self.warmups - 1
        block_deltas = [b - a for a, b in zip(blocks[tracked:], blocks[tracked + 1:])]
        fd_deltas = [b - a for a, b in zip(fds[tracked:], fds[tracked + 1:])]
        found = []
        if block_deltas and all(d > 0 for d in block_deltas):
            found.append(f"{nodeid}: allocated blocks grew by {block_deltas}")
        if fd_deltas and all(d > 0 for d in fd_deltas):
            found.append(f"{nodeid}: open file descriptors grew by {fd_deltas}")
        reason = known_reason(nodeid)
        if reason:
            self.expected.extend(f"{line} (expected: {reason})" for line in found)
        else:
            self.leaks.extend(found)

    def pytest_terminal_summary(self, terminalreporter):
        terminalreporter.section("refleak hunt")
        terminalreporter.write_line(
            f"{self.tests} tests, {self.warmups} warm-up and {self.rounds} tracked rounds each"
        )
        for line in self.expected:
            terminalreporter.write_line(f"kept {line}")
        if self.unjudged:
            terminalreporter.write_line(
                f"{len(self.unjudged)} property tests not judged (hypothesis keeps growing its caches)"
            )
        for leak in self.leaks:
            terminalreporter.write_line(f"LEAK {leak}")
        if not self.leaks:
            terminalreporter.write_line("no test grew in every tracked round")


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--warmups", type=int, default=3)
    parser.add_argument("--rounds", type=int, default=5)
    options, pytest_args = parser.parse_known_args()
    if options.warmups < 1 or options.rounds < 1:
        parser.error("at least one warm-up and one tracked round")
    # Property tests replay the same examples every round.
    os.environ.setdefault("VORN_HYPOTHESIS_PROFILE", "repeatable")
    hunt = RefleakHunt(options.warmups, options.rounds)
    status = pytest.main(["-q", "-p", "no:cacheprovider", *(pytest_args or ["tests"])],
                         plugins=[hunt, sys.modules[__name__]])
    if hunt.leaks:
        sys.exit(1)
    sys.exit(status)


if __name__ == "__main__":
    main()

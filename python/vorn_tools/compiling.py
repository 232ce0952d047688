"""Compiling with the errors as text.

The compiler prints its error listing, and a diagnostic line for every syntax
error, straight to the process's standard output descriptor. To put a file name
in front of each error, both are caught in a temporary file while the compiler
writes them.
"""

import os
import re
import sys
import tempfile
from collections.abc import Iterator
from contextlib import contextmanager

from vornlangpy import Compiler

# The diagnostic line of a syntax error at a token; the lexeme is kept escaped.
_AT_TOKEN = re.compile(r'^Some\(OwnedToken \{ ty: \w+, line: \d+, lexeme: ("(?:[^"\\]|\\.)*"), ')


class Captured:
    """What was written to the standard output descriptor inside `captured`."""

    def __init__(self) -> None:
        self.text = ""

    def lines(self) -> list[str]:
        return self.text.splitlines()


@contextmanager
def captured() -> Iterator[Captured]:
    """Catches what is written to file descriptor 1, Python's own output included."""
    result = Captured()
    sys.stdout.flush()
    saved = os.dup(1)
    with tempfile.TemporaryFile() as sink:
        os.dup2(sink.fileno(), 1)
        try:
            yield result
        finally:
            sys.stdout.flush()
            os.dup2(saved, 1)
            os.close(saved)
        sink.seek(0)
        result.text = sink.read().decode("utf-8", "replace")


def compile_errors(compiler: Compiler, source: str) -> list[str]:
    """Compiles `source`, keeping the program in `compiler`; gives the rendered
    errors, empty when it compiled. A syntax error at a token is followed by the
    token's text, which the rendering alone does not show."""
    with captured() as diagnostics:
        compiled = compiler.compile(source)
    if compiled:
        return []
    with captured() as listing:
        compiler.print_errors()
    errors = listing.lines()
    # Syntax errors come first in the listing, one diagnostic line each, in order.
    for index, diagnostic in enumerate(diagnostics.lines()[: len(errors)]):
        token = _AT_TOKEN.match(diagnostic)
        if token:
            errors[index] += f" (at {token.group(1)})"
    return errors

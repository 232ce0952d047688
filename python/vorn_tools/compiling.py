"""Compiling with the errors as data, and their listing in the compiler
convention: FILE:LINE:COLUMN: message, as editors' problem matchers read it.

The compiler is told to keep quiet, so that nothing reaches the standard
output descriptor while it compiles; each error's place and printed text come
from `Compiler.diagnostics()`.
"""

from collections.abc import Callable as Function
from dataclasses import dataclass

from vornlangpy import Compiler


@dataclass(frozen=True)
class CompileError:
    """One error of a compilation: its printed text and where it lies."""

    message: str
    line: int
    column: int


def compile_errors(compiler: Compiler, source: str) -> list[CompileError]:
    """Compiles `source`, keeping the program in `compiler`; gives the errors,
    empty when it compiled."""
    compiler.set_quiet(True)
    if compiler.compile(source):
        return []
    return [CompileError(d["message"], d["line"], d["column"]) for d in compiler.diagnostics()]


def _caret(source_line: str, column: int) -> str:
    # Tabs stay tabs, so that the caret lines up under them as the terminal
    # shows them.
    lead = "".join(c if c == "\t" else " " for c in source_line[: column - 1])
    return lead + "^"


def list_errors(
    name: str,
    source: str,
    errors: list[CompileError],
    write: Function[[str], None],
    show_source: bool,
) -> None:
    """Writes each error as NAME:LINE:COLUMN: message; with `show_source`, the
    source line and a caret under the column follow."""
    lines = source.split("\n")
    for error in errors:
        write(f"{name}:{error.line}:{error.column}: {error.message}")
        if show_source and 0 < error.line <= len(lines):
            text = lines[error.line - 1].rstrip("\r")
            write(f"    {text}")
            write(f"    {_caret(text, error.column)}")

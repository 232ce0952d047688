"""Tools around the Vorn language: the `vorn` command, its demo host, the
Pygments lexer and the language server (`vorn lsp`).

The language itself lives in the extension module `vornlangpy`; nothing here
changes it. A host module written for `vorn --host` may read the tick being run
with `current_tick`.
"""

from vorn_tools.runner import current_tick

__all__ = ["current_tick"]

"""Tools around the Vorn language: the `vorn` command, its demo host, the
Pygments lexer and the language server (`vorn lsp`).

The language itself lives in the extension module `vornlangpy`; nothing here
changes it. A host module written for `vorn --host` may read the tick being run
with `current_tick`; `VornError` is the type of the errors the module raises,
which the module itself does not export.
"""

from vorn_tools.errors import VornError
from vorn_tools.runner import current_tick

__all__ = ["VornError", "current_tick"]

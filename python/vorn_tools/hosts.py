"""Host modules for `--host`: `module:function` or `path/to/file.py:function`,
the function defaulting to `register`. The function is given a `Compiler` or an
`Interpreter` (or, while `vorn run` shows the calls, a stand-in forwarding to
one) and registers its natives on it."""

import importlib
import importlib.util
import os
import sys
from collections.abc import Callable as Function
from pathlib import Path
from types import ModuleType
from typing import Any

DEMO = "vorn_tools.demo:register"

type HostFunction = Function[[Any], object]


class HostError(Exception):
    """A host that cannot be loaded, with a message for the user."""


def _module_from_file(path: Path) -> ModuleType:
    name = "vorn_host_" + path.stem.replace("-", "_")
    found = importlib.util.spec_from_file_location(name, path)
    if found is None or found.loader is None:
        raise HostError(f"{path} is not a Python module")
    module = importlib.util.module_from_spec(found)
    sys.modules[name] = module
    found.loader.exec_module(module)
    return module


def load_host(host: str) -> HostFunction:
    """The registration function a `--host` value names."""
    where, function = host.rsplit(":", 1) if ":" in host else (host, "register")
    if function and not function.isidentifier():
        where, function = host, "register"  # the colon of a drive letter
    if not where or not function:
        raise HostError(f"--host {host!r}: expected module:function")
    try:
        if where.endswith(".py") or os.sep in where or "/" in where:
            path = Path(where)
            if not path.is_file():
                raise HostError(f"--host {host!r}: no file {where}")
            module = _module_from_file(path)
        else:
            # Like `python -m`, look in the current directory first.
            if "" not in sys.path and os.getcwd() not in sys.path:
                sys.path.insert(0, os.getcwd())
            module = importlib.import_module(where)
    except ImportError as error:
        raise HostError(f"--host {host!r}: {error}") from error
    found: object = getattr(module, function, None)
    if not callable(found):
        raise HostError(f"--host {host!r}: {where} has no function {function}")
    return found

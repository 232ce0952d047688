"""The type stubs of the module: installed where type checkers look, in step
with the module itself, and strict enough to catch a host's mistakes."""

import ast
import inspect
import subprocess
import sys
from pathlib import Path

import pytest

import vornlangpy

ROOT = Path(__file__).resolve().parent.parent
STUB = ROOT / "python" / "vornlangpy.pyi"
TYPED_HOST = ROOT / "tests" / "hosts" / "typed_host.py"


def mypy(*args, cwd=ROOT):
    pytest.importorskip("mypy")
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--no-incremental", *args],
        cwd=cwd,
        capture_output=True,
        text=True,
    )


def test_the_stub_is_installed_beside_the_module_and_as_a_stub_package():
    installed = Path(vornlangpy.__file__).parent
    source = STUB.read_text(encoding="utf-8")
    assert (installed / "vornlangpy.pyi").read_text(encoding="utf-8") == source
    assert (installed / "vornlangpy-stubs" / "__init__.pyi").read_text(encoding="utf-8") == source


def stub_docstrings():
    tree = ast.parse(STUB.read_text(encoding="utf-8"))
    yield "vornlangpy", ast.get_docstring(tree), vornlangpy.__doc__
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            runtime = getattr(vornlangpy, node.name)
            yield node.name, ast.get_docstring(node), runtime.__doc__
            for member in node.body:
                if isinstance(member, ast.FunctionDef) and not member.name.startswith("__"):
                    doc = getattr(runtime, member.name).__doc__
                    yield f"{node.name}.{member.name}", ast.get_docstring(member), doc


def test_the_stubs_docstrings_are_the_modules():
    seen = []
    for name, in_stub, at_runtime in stub_docstrings():
        expected = inspect.cleandoc(at_runtime) if at_runtime else None
        assert in_stub == expected, name
        seen.append(name)
    classes = [name for name in seen if "." not in name][1:]
    assert classes == vornlangpy.__all__


def test_the_stubs_agree_with_the_module_at_run_time():
    pytest.importorskip("mypy")
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "vornlangpy"], capture_output=True, text=True
    )
    assert result.returncode == 0, result.stdout + result.stderr


def test_a_typed_host_and_the_tools_pass_strict_checking():
    result = mypy("--strict", str(TYPED_HOST), "python/vorn_tools")
    assert result.returncode == 0, result.stdout + result.stderr


MISTAKES = """
from vornlangpy import Callable, CallableGenerator, Compiler, Interpreter, Prop

compiler = Compiler()
compiler.compile(5)                                    # source must be a str
Interpreter(ir=b"push 1")                              # so must the IR text
compiler.register_callable("move", Prop())             # a Prop is no generator
name: str = compiler.into_interpreter().run()          # run gives a bool


class Count(Callable):
    def call(self) -> int:                             # None or a bool, nothing else
        return 1


class Move(CallableGenerator):
    def generate(self, args: list[int]) -> Callable:   # values are float, str, bool or None
        return Count()


class Level(Prop):
    def get(self) -> list[int]:                        # no lists in a script
        return []
"""


def test_strict_checking_catches_a_hosts_mistakes(tmp_path):
    sample = tmp_path / "mistakes.py"
    sample.write_text(MISTAKES, encoding="utf-8")
    result = mypy("--strict", str(sample), cwd=tmp_path)
    lines = {}
    for line in result.stdout.splitlines():
        if ": error: " in line:
            number = int(line.split(":")[1])
            lines.setdefault(MISTAKES.split("\n")[number - 1].split("#")[0].strip(), line)
    assert set(lines) == {
        "compiler.compile(5)",
        'Interpreter(ir=b"push 1")',
        'compiler.register_callable("move", Prop())',
        "name: str = compiler.into_interpreter().run()",
        "def call(self) -> int:",
        "def generate(self, args: list[int]) -> Callable:",
        "def get(self) -> list[int]:",
    }, result.stdout


def test_the_examples_pass_strict_checking():
    examples = sorted(str(path) for path in (ROOT / "examples").glob("*.py"))
    result = mypy("--strict", *examples)
    assert result.returncode == 0, result.stdout

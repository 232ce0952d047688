"""The guides' examples do what the guides say: every ```vorn block checks and
runs with the demo host, every console session prints what is shown, and the
Python of the embedding guide runs and type-checks."""

import os
import shlex
import subprocess
import sys
from pathlib import Path

import pytest

from guide_blocks import DOCS, Block, commands, guide_blocks
from vorn_tools.cli import main

SCRIPTS = guide_blocks("vorn") + guide_blocks("vorn-ir")
CONSOLES = guide_blocks("console")


def vorn(capfd: pytest.CaptureFixture[str], *argv: str) -> tuple[int, str]:
    status = main(list(argv))
    out, err = capfd.readouterr()
    return status, out + err


@pytest.mark.parametrize("block", SCRIPTS, ids=lambda block: block.where)
def test_script_blocks_check_and_run(block: Block, tmp_path: Path, capfd: pytest.CaptureFixture[str]) -> None:
    ir = block.language == "vorn-ir"
    path = tmp_path / ("example.vir" if ir else "example.vorn")
    path.write_text(block.text, encoding="utf-8")
    if not ir:
        status, out = vorn(capfd, "check", str(path))
        if "fails" in block.flags:
            assert status == 1 and out, f"{block.where} compiled:\n{block.text}"
            return
        assert (status, out) == (0, ""), f"{block.where}:\n{out}"
    if "no-run" in block.flags:
        return
    status, out = vorn(capfd, "run", *(["--ir"] if ir else []), "--ticks", "10000", str(path))
    if "fails-run" in block.flags or (ir and "fails" in block.flags):
        assert status == 1, f"{block.where} ran:\n{out}"
        return
    assert status == 0 and out.splitlines()[-1].endswith(": finished"), f"{block.where}:\n{out}"


@pytest.mark.parametrize("block", CONSOLES, ids=lambda block: block.where)
def test_console_sessions_print_what_is_shown(block: Block, tmp_path: Path) -> None:
    for command, expected in commands(block):
        argv = shlex.split(command)
        assert argv[0] == "vorn", f"{block.where}: not a vorn command: {command}"
        for arg in argv[1:]:
            if arg.endswith((".vorn", ".vir")):
                assert block.previous is not None
                (tmp_path / arg).write_text(block.previous.text, encoding="utf-8")
        result = subprocess.run(
            [sys.executable, "-m", "vorn_tools", *argv[1:]],
            cwd=tmp_path,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
            env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)),
        )
        assert result.stdout == expected, f"{block.where}: $ {command}"


def embedding_program() -> tuple[str, list[Block]]:
    """The embedding guide's Python blocks as one program, and the output blocks
    that follow them."""
    python = guide_blocks("python", "embedding.md")
    shown = [block for block in guide_blocks("text", "embedding.md")]
    return "".join(block.text + "\n" for block in python), shown


def test_embedding_guide_program_prints_what_is_shown(tmp_path: Path) -> None:
    program, shown = embedding_program()
    path = tmp_path / "warehouse.py"
    path.write_text(program, encoding="utf-8")
    result = subprocess.run(
        [sys.executable, str(path)],
        cwd=tmp_path,
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert result.returncode == 0, result.stderr
    output = result.stdout
    for block in shown:
        found = output.find(block.text)
        assert found >= 0, f"{block.where} not in the output:\n{block.text}\n--- output:\n{result.stdout}"
        output = output[found + len(block.text) :]


def test_embedding_guide_program_type_checks(tmp_path: Path) -> None:
    pytest.importorskip("mypy")
    program, _ = embedding_program()
    path = tmp_path / "warehouse.py"
    path.write_text(program, encoding="utf-8")
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", str(path)],
        cwd=tmp_path,
        capture_output=True,
        text=True,
    )
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.mark.parametrize("script", sorted((DOCS / "examples").glob("*.vorn")), ids=lambda path: path.name)
def test_example_scripts_run_to_their_end(script: Path, capfd: pytest.CaptureFixture[str]) -> None:
    status, out = vorn(capfd, "run", "--ticks", "10000", str(script))
    assert status == 0 and out.splitlines()[-1].endswith(": finished"), out

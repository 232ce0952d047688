"""The committed Unicode tables are exactly what the generator makes from the installed UCD."""

import pathlib
import re
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
UCD = pathlib.Path("/usr/share/unicode")


@pytest.mark.skipif(not (UCD / "UnicodeData.txt").exists(), reason="unicode-data is not installed")
def test_generated_tables_match_the_committed_file(tmp_path):
    committed = ROOT / "core" / "src" / "text" / "unicode_tables.cpp"
    version = re.search(r"version (\d+\.\d+\.\d+)", committed.read_text()).group(0)
    out = tmp_path / "unicode_tables.cpp"
    subprocess.run(
        [sys.executable, str(ROOT / "tools" / "gen_unicode_tables.py"), str(UCD), "-o", str(out)],
        check=True,
    )
    generated = out.read_text()
    if version not in generated:
        pytest.skip("the installed UCD is another version than the committed tables")
    assert generated == committed.read_text()

"""The committed Unicode tables are exactly what the generator makes from the committed UCD files."""

import pathlib
import shutil
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
GENERATOR = ROOT / "tools" / "gen_unicode_tables.py"
UCD = ROOT / "tools" / "ucd"


def generate(out, *extra):
    return subprocess.run(
        [sys.executable, str(GENERATOR), "-o", str(out), *extra],
        capture_output=True,
        text=True,
    )


def test_generated_tables_match_the_committed_file(tmp_path):
    out = tmp_path / "unicode_tables.cpp"
    result = generate(out)
    assert result.returncode == 0, result.stderr
    committed = ROOT / "core" / "src" / "text" / "unicode_tables.cpp"
    assert out.read_text() == committed.read_text()


def test_data_other_than_the_pinned_files_is_refused(tmp_path):
    ucd = tmp_path / "ucd"
    shutil.copytree(UCD, ucd)
    with open(ucd / "PropList.txt", "a", encoding="utf-8") as f:
        f.write("3400..4DBF    ; White_Space # not in the published file\n")
    out = tmp_path / "unicode_tables.cpp"
    result = generate(out, "--ucd", str(ucd))
    assert result.returncode != 0
    assert "PropList.txt is not the published PropList.txt of Unicode 15.0.0" in result.stderr
    assert not out.exists()

"""The lists that the tools restate (keywords, IR mnemonics) agree with the
core's own lists, read from its headers."""

import json
import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
HEADERS = ROOT / "core" / "include" / "vorn"


def core_keywords():
    text = (HEADERS / "token.hpp").read_text()
    return set(re.findall(r'^ *KEYWORD\(\w+, "(\w+)"\)', text, re.M))


def core_mnemonics():
    text = (HEADERS / "ir.hpp").read_text()
    found = re.findall(r'X\(\w+, "(\w*)", \w+, \w+\)', text)
    assert len(found) > 30, "the instruction list was not found"
    return {m for m in found if m}  # the label has no mnemonic


def fuzz_dictionary():
    entries = set()
    for line in (ROOT / "fuzz" / "vorn.dict").read_text().splitlines():
        if line.startswith('"'):
            entries.add(json.loads(line.replace("\\x", "\\u00")).strip())
    return entries


def test_core_lists_are_found():
    assert {"group", "parallel", "use", "xor"} <= core_keywords()
    assert {"load", "call_race", "jump_unless"} <= core_mnemonics()


def test_the_tools_keywords_are_the_cores():
    from vorn_tools.syntax import KEYWORDS

    assert KEYWORDS == core_keywords()


def test_pygments_lexers_know_every_keyword_and_mnemonic():
    pytest.importorskip("pygments")
    from vorn_tools import lexer

    assert set(lexer.KEYWORDS) == core_keywords()
    assert set(lexer._MNEMONICS) == core_mnemonics()


def test_fuzz_dictionary_holds_every_keyword_and_mnemonic():
    entries = fuzz_dictionary()
    assert core_keywords() - entries == set()
    assert core_mnemonics() - entries == set()

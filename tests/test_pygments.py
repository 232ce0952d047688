"""The Pygments lexers: every kind of token of a script, the IR text, and how
Pygments finds them."""

import subprocess
import sys

import pytest

pygments = pytest.importorskip("pygments")

import vornlangpy  # noqa: E402
from pygments.lexers import find_lexer_class_for_filename, get_lexer_by_name  # noqa: E402
from vorn_tools import demo  # noqa: E402
from vorn_tools.lexer import VornIrLexer, VornLexer  # noqa: E402

# Each line of a sample and its tokens, whitespace left out.
SAMPLE = [
    ("# every kind of token", "Comment.Single # every kind of token"),
    ("use $lamp;", "Keyword use | Name.Variable $lamp | Punctuation ;"),
    (
        "group __end { $lamp = false; }",
        "Keyword.Declaration group | Name.Function.Magic __end | Punctuation { | Name.Variable $lamp"
        " | Operator = | Keyword.Constant false | Punctuation ; | Punctuation }",
    ),
    (
        "group walk to $place {",
        "Keyword.Declaration group | Name.Function walk | Name.Constant to | Name.Variable $place"
        " | Punctuation {",
    ),
    (
        "  say \"walking\" 'to' $place;",
        "Name.Function say | String.Double \"walking\" | String.Single 'to' | Name.Variable $place"
        " | Punctuation ;",
    ),
    ("  return;", "Keyword return | Punctuation ;"),
    ("}", "Punctuation }"),
    (
        "while not $lamp and true xor nil { break; }",
        "Keyword while | Operator.Word not | Name.Variable $lamp | Operator.Word and"
        " | Keyword.Constant true | Operator.Word xor | Keyword.Constant nil | Punctuation {"
        " | Keyword break | Punctuation ; | Punctuation }",
    ),
    (
        "until $x >= 1 or $y <= 2 { yield; }",
        "Keyword until | Name.Variable $x | Operator >= | Number 1 | Operator.Word or"
        " | Name.Variable $y | Operator <= | Number 2 | Punctuation { | Keyword yield | Punctuation ;"
        " | Punctuation }",
    ),
    (
        'if |$a - 3| != 2 { walk to "door"; } else unless $b == 1 { say 1.5 -2 (3 * 4 / 5 % 6 ^ 7) > 0 < 1; }',
        "Keyword if | Operator | | Name.Variable $a | Operator - | Number 3 | Operator |"
        " | Operator != | Number 2 | Punctuation { | Name.Function walk | Name.Constant to"
        ' | String.Double "door" | Punctuation ; | Punctuation } | Keyword else | Keyword unless'
        " | Name.Variable $b | Operator == | Number 1 | Punctuation { | Name.Function say"
        " | Number 1.5 | Number -2 | Punctuation ( | Number 3 | Operator * | Number 4 | Operator /"
        " | Number 5 | Operator % | Number 6 | Operator ^ | Number 7 | Punctuation ) | Operator >"
        " | Number 0 | Operator < | Number 1 | Punctuation ; | Punctuation }",
    ),
    (
        "$x += 1; $x -= 1; $x *= 2; $x /= 2; $x %= 2; $x ^= 2; $x = -$x;",
        "Name.Variable $x | Operator += | Number 1 | Punctuation ; | Name.Variable $x | Operator -="
        " | Number 1 | Punctuation ; | Name.Variable $x | Operator *= | Number 2 | Punctuation ;"
        " | Name.Variable $x | Operator /= | Number 2 | Punctuation ; | Name.Variable $x"
        " | Operator %= | Number 2 | Punctuation ; | Name.Variable $x | Operator ^= | Number 2"
        " | Punctuation ; | Name.Variable $x | Operator = | Operator - | Name.Variable $x"
        " | Punctuation ;",
    ),
    (
        "parallel { walk to 1; wait 2 ticks; }",
        "Keyword parallel | Punctuation { | Name.Function walk | Name.Constant to | Number 1"
        " | Punctuation ; | Name.Function wait | Number 2 | Name.Constant ticks | Punctuation ;"
        " | Punctuation }",
    ),
    (
        "race { wait 1; }",
        "Keyword race | Punctuation { | Name.Function wait | Number 1 | Punctuation ; | Punctuation }",
    ),
    (
        "say a.b,c !ok x-1 If 1.x \u00e9;",
        "Name.Function say | Name.Constant a.b,c | Name.Constant !ok | Name.Constant x | Number -1"
        " | Name.Constant If | Number 1. | Name.Constant x | Name.Constant \u00e9 | Punctuation ;",
    ),
    (
        "sequence; deadline;",
        "Keyword.Reserved sequence | Punctuation ; | Keyword.Reserved deadline | Punctuation ;",
    ),
]


def tokens(lexer, text):
    found = list(lexer.get_tokens(text))
    assert "".join(value for _, value in found) == text
    return [(str(kind).removeprefix("Token.").removeprefix("Literal."), value) for kind, value in found]


def shown(lexer, text):
    return " | ".join(f"{kind} {value}" for kind, value in tokens(lexer, text) if kind != "Text.Whitespace")


@pytest.mark.parametrize("line, expected", SAMPLE, ids=[line for line, _ in SAMPLE])
def test_every_kind_of_token(line, expected):
    assert shown(VornLexer(stripnl=False, ensurenl=False), line + "\n") == expected


def test_the_whole_sample_in_one_piece_lexes_the_same():
    text = "".join(line + "\n" for line, _ in SAMPLE)
    assert shown(VornLexer(stripnl=False, ensurenl=False), text) == " | ".join(expected for _, expected in SAMPLE)


@pytest.mark.parametrize(
    "text, expected",
    [
        ("say 1; # done\nsay 2;", "Name.Function say | Number 1 | Punctuation ; | Comment.Single # done"
         " | Name.Function say | Number 2 | Punctuation ;"),
        ("say 'open\n", "Name.Function say | Error 'open\n"),
        ("x-1 x - 1 3-5 --5", "Name.Function x | Number -1 | Name.Constant x | Operator -"
         " | Number 1 | Number 3 | Number -5 | Operator - | Number -5"),
        ("$a.b $ $_1", "Name.Variable $a | Name.Function .b | Name.Variable $ | Name.Variable $_1"),
        ("! != !x", "Name.Function ! | Operator != | Name.Constant !x"),
        ("group g 5 {", "Keyword.Declaration group | Name.Function g | Error 5 | Punctuation {"),
        ("say 1 }", "Name.Function say | Number 1 | Punctuation }"),
    ],
)
def test_edge_cases_follow_the_language(text, expected):
    assert shown(VornLexer(stripnl=False, ensurenl=False), text) == expected


def test_ir_lexer_on_compiled_programs():
    compiler = vornlangpy.Compiler()
    demo.register(compiler)
    assert compiler.compile(
        "use $lamp;\ngroup g $n { $lamp = not $lamp; wait $n; }\n"
        "race { wait 2; g 1; }\nsay 'x' -1.5 true nil;\n"
    )
    found = tokens(VornIrLexer(stripnl=False, ensurenl=False), compiler.into_raw())
    assert not [token for token in found if token[0] == "Error"]
    kinds = {kind for kind, _ in found}
    assert {"Keyword", "Name.Label", "String.Double", "Number", "Keyword.Constant"} <= kinds
    assert ("Name.Label", "#wait:") in found and ("Keyword", "call_race") in found


def test_ir_lexer_marks_what_the_reader_refuses():
    found = tokens(VornIrLexer(stripnl=False, ensurenl=False), 'pusj 1\npush True\npush "a b"\n')
    assert found[0] == ("Error", "pusj 1")
    assert ("Error", "True") in found and ("String.Double", '"a b"') in found


def test_pygments_finds_the_lexers_through_the_entry_points():
    assert type(get_lexer_by_name("vorn")) is VornLexer
    assert type(get_lexer_by_name("vorn-ir")) is VornIrLexer
    assert find_lexer_class_for_filename("robot.vorn") is VornLexer
    assert find_lexer_class_for_filename("robot.vir") is VornIrLexer
    result = subprocess.run(
        [sys.executable, "-m", "pygments", "-l", "vorn", "-f", "raw"],
        input="use $x;\n",
        capture_output=True,
        text=True,
        check=True,
    )
    assert "Token.Keyword\t'use'" in result.stdout


def test_the_tools_do_not_need_pygments():
    blocked = "import sys; sys.modules['pygments'] = None\n"
    script = blocked + "import vorn_tools, vorn_tools.cli, vorn_tools.demo\nprint('fine')"
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert result.stdout == "fine\n", result.stderr

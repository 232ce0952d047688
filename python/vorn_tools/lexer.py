"""Pygments lexers for Vorn source and its IR text.

Pygments finds them through the `pygments.lexers` entry points of this
distribution (`pygmentize -l vorn`, ```vorn blocks in documentation tools).
This module imports pygments, which is an optional dependency: nothing else in
`vorn_tools` imports it.
"""

import re

from pygments.lexer import RegexLexer, default, include, words
from pygments.token import (
    Comment,
    Error,
    Keyword,
    Name,
    Number,
    Operator,
    Punctuation,
    String,
    Whitespace,
)

from vorn_tools.syntax import (
    CONSTANTS,
    DECLARATION,
    KEYWORDS,
    OPERATOR_WORDS,
    RESERVED,
    STATEMENT_KEYWORDS,
    WHITE_SPACE,
    WORD_ENDERS,
)

# KEYWORDS (from vorn_tools.syntax) is every reserved word of the language.
__all__ = ["KEYWORDS", "VornLexer", "VornIrLexer"]

# The characters that end a word: the White_Space characters and twenty others.
_SPACE = re.escape(WHITE_SPACE)
_TERMINATORS = _SPACE + re.escape(WORD_ENDERS)
_END = rf"(?=[{_TERMINATORS}]|\Z)"
# A word runs up to the next terminator; "!" not followed by "=" begins one.
_WORD = rf"(?:[^{_TERMINATORS}]+|!(?!=)[^{_TERMINATORS}]*)"


class VornLexer(RegexLexer):
    """Vorn scripts: statements, calls with words and values, groups, blocks."""

    name = "Vorn"
    aliases = ["vorn"]
    filenames = ["*.vorn"]
    mimetypes = ["text/x-vorn"]

    tokens = {
        "space": [
            (rf"[{_SPACE}]+", Whitespace),
            # Pygments turns CR LF into LF before lexing; a comment ends at either.
            (r"#[^\n]*", Comment.Single),
        ],
        "expression": [
            include("space"),
            (r'"[^"]*"', String.Double),
            (r"'[^']*'", String.Single),
            (r"[\"'][\s\S]*", Error),  # unterminated: the rest of the text
            (r"-?[0-9]+(?:\.[0-9]*)?", Number),
            (r"\$\w*", Name.Variable),
            (words(OPERATOR_WORDS, suffix=_END), Operator.Word),
            (words(CONSTANTS, suffix=_END), Keyword.Constant),
            (words(RESERVED, suffix=_END), Keyword.Reserved),
            (r"[-+*/%^]=?|==|!=|<=|>=|[<>=|]", Operator),
            (r"[()]", Punctuation),
        ],
        "root": [
            include("space"),
            (rf"({DECLARATION})" + _END, Keyword.Declaration, "group-name"),
            (words(STATEMENT_KEYWORDS, suffix=_END), Keyword),
            (r"[{};]", Punctuation),
            include("expression"),
            (_WORD, Name.Function, "call"),
        ],
        "call": [
            (r";", Punctuation, "#pop"),
            (r"[{}]", Punctuation, "#pop"),  # a call that lacks its semicolon
            include("expression"),
            (words((*STATEMENT_KEYWORDS, DECLARATION), suffix=_END), Keyword),
            (_WORD, Name.Constant),
        ],
        "group-name": [
            include("space"),
            (r"__end" + _END, Name.Function.Magic, ("#pop", "group-params")),
            (_WORD, Name.Function, ("#pop", "group-params")),
            default("#pop"),
        ],
        "group-params": [
            include("space"),
            (r"\{", Punctuation, "#pop"),
            (r"\$\w*", Name.Variable),
            (r"-?[0-9]", Error, "#pop"),  # parameters are $names and words only
            (_WORD, Name.Constant),
            default("#pop"),
        ],
    }


_MNEMONICS = (
    "load", "store", "get", "set", "push", "pop", "dup", "add", "sub", "mul", "div",
    "mod", "exp", "neg", "abs", "and", "or", "not", "xor", "eq", "ne", "lt", "le",
    "gt", "ge", "jump", "jump_unless", "jump_if", "call", "call_parallel",
    "call_race", "yield", "return",
)  # fmt: skip


class VornIrLexer(RegexLexer):
    """The IR text: one instruction per line, labels ending in a colon."""

    name = "Vorn IR"
    aliases = ["vorn-ir"]
    filenames = ["*.vir"]
    mimetypes = ["text/x-vorn-ir"]

    tokens = {
        "root": [
            (r"\n", Whitespace),
            (r"^[^ \n]*:(?=$)", Name.Label),
            (words(_MNEMONICS, prefix=r"^", suffix=r"(?= |$)"), Keyword, "operands"),
            (r"[^\n]+", Error),
        ],
        "operands": [
            (r"\n", Whitespace, "#pop"),
            (r" +", Whitespace),
            (r'"[^"\n]*"', String.Double),
            (r"(?:true|false|nil)(?= |$)", Keyword.Constant),
            (r"[-+]?(?:[0-9]+(?:\.[0-9]*)?(?:[eE][-+]?[0-9]+)?|inf|NaN)(?= |$)", Number),
            (r"[^ \n]+", Error),
        ],
    }


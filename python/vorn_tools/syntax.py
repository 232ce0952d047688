"""The words and characters of Vorn source, and a scanner of its tokens.

The keyword lists and character classes here are the ones the Pygments lexer
and the language server share. The scanner gives each token with its place as
offsets into the text (code points), which is what an editor needs; the
compiler's own lexer stays the authority on what a script means.
"""

import unicodedata
from collections.abc import Callable as Function
from collections.abc import Iterator
from dataclasses import dataclass

# Keywords, by the part they play.
OPERATOR_WORDS = ("and", "or", "not", "xor")
CONSTANTS = ("true", "false", "nil")
RESERVED = ("sequence", "deadline")  # reserved for the future: never valid in a script
DECLARATION = "group"
STATEMENT_KEYWORDS = (
    "parallel", "race", "while", "until", "if", "else", "unless", "break", "yield", "return", "use",
)  # fmt: skip
# Every reserved word of the language (the tests hold it to the core's list).
KEYWORDS = frozenset((DECLARATION, *STATEMENT_KEYWORDS, *OPERATOR_WORDS, *CONSTANTS, *RESERVED))

# The White_Space characters, and the characters besides them that end a word.
WHITE_SPACE = (
    "\t\n\x0b\x0c\r \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008"
    "\u2009\u200a\u2028\u2029\u202f\u205f\u3000"
)
WORD_ENDERS = "!\"#$%'()*+-/;<=>^{|}"

_OPERATORS = ("==", "!=", "<=", ">=", "+=", "-=", "*=", "/=", "%=", "^=")


@dataclass(frozen=True)
class Token:
    """`kind` is "word", "name" (a `$` name), "number", "string" or
    "punctuation"; `start` and `end` are offsets into the source."""

    kind: str
    text: str
    start: int
    end: int


def _joins(previous: str, char: str) -> bool:
    """Whether `char` continues the grapheme cluster that `previous` ends: near
    enough to the full rules for finding tokens in an editor."""
    if previous == "\r":
        return char == "\n"
    if unicodedata.category(previous) in ("Cc", "Zl", "Zp") or char in "\r\n":
        return False
    code = ord(char)
    return (
        previous == "\u200d"
        or unicodedata.category(char) in ("Mn", "Mc", "Me")
        or char == "\u200d"
        or 0xFE00 <= code <= 0xFE0F
        or 0x1F3FB <= code <= 0x1F3FF
        or 0xE0020 <= code <= 0xE007F
    )


def clusters(source: str) -> Iterator[tuple[int, str]]:
    """The text's grapheme clusters, each with its offset."""
    start = 0
    for index in range(1, len(source) + 1):
        if index == len(source) or not _joins(source[index - 1], source[index]):
            yield start, source[start:index]
            start = index


def _is_name(cluster: str) -> bool:
    return all(c == "_" or c.isalpha() or unicodedata.category(c)[0] == "N" for c in cluster)


def _ends_word(cluster: str) -> bool:
    if len(cluster) == 1:
        return cluster in WHITE_SPACE or cluster in WORD_ENDERS
    return all(c in WHITE_SPACE for c in cluster)


class _Cursor:
    def __init__(self, source: str) -> None:
        self.source = source
        self.units = list(clusters(source))
        self.index = 0

    def peek(self) -> str:
        return self.units[self.index][1] if self.index < len(self.units) else ""

    def offset(self) -> int:
        return self.units[self.index][0] if self.index < len(self.units) else len(self.source)

    def take_while(self, keep: Function[[str], bool]) -> None:
        while self.index < len(self.units) and keep(self.peek()):
            self.index += 1


def _is_digit(cluster: str) -> bool:
    return "0" <= cluster[0] <= "9"


def tokens(source: str) -> Iterator[Token]:
    """The tokens of `source`, comments and spaces left out. An unterminated
    string runs to the end of the text."""
    cursor = _Cursor(source)
    while cursor.index < len(cursor.units):
        cursor.take_while(lambda c: all(x in WHITE_SPACE for x in c))
        start = cursor.offset()
        first = cursor.peek()
        if not first:
            return
        cursor.index += 1
        kind = _scan(cursor, first)
        if kind:
            yield Token(kind, source[start : cursor.offset()], start, cursor.offset())


def _scan(cursor: _Cursor, first: str) -> str | None:
    """Moves past the rest of the token that begins with cluster `first`."""
    if len(first) > 1:
        return _number(cursor) if _is_digit(first) else _word(cursor)
    if first == "#":
        cursor.take_while(lambda c: c != "\n")
        return None
    if first in "\"'":
        cursor.take_while(lambda c: c != first)
        cursor.index += cursor.index < len(cursor.units)
        return "string"
    if first == "$":
        cursor.take_while(_is_name)
        return "name"
    if first == "-" and cursor.peek() and _is_digit(cursor.peek()):
        cursor.index += 1
        return _number(cursor)
    if "0" <= first <= "9":
        return _number(cursor)
    if first + cursor.peek() in _OPERATORS:
        cursor.index += 1
        return "punctuation"
    if first in WORD_ENDERS and first != "!":
        return "punctuation"
    return _word(cursor)


def _word(cursor: _Cursor) -> str:
    cursor.take_while(lambda c: not _ends_word(c))
    return "word"


def _number(cursor: _Cursor) -> str:
    cursor.take_while(_is_digit)
    if cursor.peek() == ".":
        cursor.index += 1
        cursor.take_while(_is_digit)
    return "number"

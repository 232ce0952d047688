"""The outline of a script: its groups with their parameters, its calls and
its `use` declarations, each with its place in the text.

Made from the tokens alone, so that it is there for a script that does not
compile (an editor shows it while the script is being typed). A statement
begins at the start of the text and after `;`, `{` or `}`; one that begins
with a word other than a keyword is a call, and that word is its name.
"""

from collections.abc import Iterator
from dataclasses import dataclass, field

from vorn_tools.syntax import DECLARATION, KEYWORDS, Token, tokens


@dataclass(frozen=True)
class Group:
    """A group declaration: `name` at `name_token`, its `params` as written
    (`$names` and words); it spans from `start` (the keyword) to `end` (past
    its closing brace, or the end of the text when that is missing)."""

    name_token: Token
    params: tuple[str, ...]
    start: int
    end: int

    @property
    def name(self) -> str:
        return self.name_token.text

    @property
    def signature(self) -> str:
        return " ".join((DECLARATION, self.name, *self.params))


@dataclass(frozen=True)
class Use:
    """A `use` of a property: `name` without its `$`, the `$name` token, and
    the statement from `use` to its semicolon."""

    token: Token
    start: int
    end: int

    @property
    def name(self) -> str:
        return self.token.text[1:]


@dataclass
class Outline:
    tokens: list[Token]
    groups: list[Group] = field(default_factory=list)
    calls: list[Token] = field(default_factory=list)
    uses: list[Use] = field(default_factory=list)

    def token_at(self, offset: int) -> Token | None:
        """The token under `offset`, or the one that ends there."""
        for token in self.tokens:
            if token.start <= offset <= token.end:
                return token
            if token.start > offset:
                break
        return None

    def groups_named(self, name: str) -> list[Group]:
        return [group for group in self.groups if group.name == name]

    def declared_before(self, offset: int) -> list[Group]:
        """The groups a call at `offset` may name: those whose declaration is
        complete before it (a group cannot call itself)."""
        return [group for group in self.groups if group.end <= offset]


def _statement_starts(found: list[Token]) -> Iterator[int]:
    """Indices of the tokens that begin statements."""
    at_start = True
    for index, token in enumerate(found):
        if token.kind == "punctuation" and token.text in ";{}":
            at_start = True
            continue
        if at_start:
            yield index
        at_start = False


def outline(source: str) -> Outline:
    found = list(tokens(source))
    result = Outline(found)
    depths = _depths(found)
    for index in _statement_starts(found):
        token = found[index]
        if token.kind != "word":
            continue
        if token.text == DECLARATION and depths[index] == 0:
            group = _group(found, index, len(source), depths)
            if group:
                result.groups.append(group)
        elif token.text == "use":
            use = _use(found, index)
            if use:
                result.uses.append(use)
        elif token.text not in KEYWORDS:
            result.calls.append(token)
    return result


def _depths(found: list[Token]) -> list[int]:
    """The brace depth at each token (a closing brace counts as outside)."""
    depth, depths = 0, []
    for token in found:
        if token.kind == "punctuation" and token.text == "}":
            depth = max(depth - 1, 0)
        depths.append(depth)
        if token.kind == "punctuation" and token.text == "{":
            depth += 1
    return depths


def _group(found: list[Token], index: int, length: int, depths: list[int]) -> Group | None:
    after = found[index + 1 : index + 2]
    if not after or after[0].kind != "word" or after[0].text in KEYWORDS:
        return None
    params: list[str] = []
    position = index + 2
    while position < len(found) and found[position].kind in ("word", "name"):
        params.append(found[position].text)
        position += 1
    end = length
    if position < len(found) and found[position].text == "{":
        for closing in range(position + 1, len(found)):
            if found[closing].text == "}" and depths[closing] == 0:
                end = found[closing].end
                break
    elif position < len(found):
        end = found[position].start  # no body: the declaration ends where it stops
    return Group(after[0], tuple(params), found[index].start, end)


def _use(found: list[Token], index: int) -> Use | None:
    after = found[index + 1 : index + 3]
    if not after or after[0].kind != "name" or len(after[0].text) < 2:
        return None
    end = after[1].end if len(after) > 1 and after[1].text == ";" else after[0].end
    return Use(after[0], found[index].start, end)

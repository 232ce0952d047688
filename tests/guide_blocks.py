"""The fenced code blocks of the guides in docs/, and what each promises.

A ```vorn block must pass `vorn check` with the demo host and run to its end;
```vorn fails must be refused by `vorn check`, ```vorn fails-run must pass the
check and then fail while running; ```vorn no-run is only checked (it runs
forever). ```vorn-ir blocks
are the same for IR text, run with `vorn run --ir` (```vorn-ir fails must fail
to read). A ```console block holds
`$ vorn ...` commands, each followed by its exact output (standard output and
standard error together); a file named in a command is the block before it.
"""

import dataclasses
import re
from pathlib import Path

DOCS = Path(__file__).resolve().parent.parent / "docs"
_FENCE = re.compile(r"^```(.*)$")


@dataclasses.dataclass
class Block:
    path: Path
    line: int
    language: str
    flags: tuple[str, ...]
    text: str
    previous: "Block | None" = None

    @property
    def where(self) -> str:
        return f"{self.path.name}:{self.line}"


def blocks(path: Path) -> list[Block]:
    found: list[Block] = []
    lines = path.read_text(encoding="utf-8").split("\n")
    index = 0
    while index < len(lines):
        opening = _FENCE.match(lines[index])
        if not opening or not opening.group(1):
            index += 1
            continue
        language, *flags = opening.group(1).split()
        end = index + 1
        while end < len(lines) and lines[end] != "```":
            end += 1
        text = "".join(line + "\n" for line in lines[index + 1 : end])
        block = Block(path, index + 1, language, tuple(flags), text, found[-1] if found else None)
        found.append(block)
        index = end + 1
    return found


def guide_blocks(language: str, *names: str) -> list[Block]:
    paths = [DOCS / name for name in names] if names else sorted(DOCS.glob("*.md"))
    return [block for path in paths for block in blocks(path) if block.language == language]


def commands(block: Block) -> list[tuple[str, str]]:
    """The `$ ` commands of a console block, each with the output that follows it."""
    result: list[tuple[str, list[str]]] = []
    for line in block.text.splitlines():
        if line.startswith("$ "):
            result.append((line[2:], []))
        elif result:
            result[-1][1].append(line)
        else:
            raise AssertionError(f"{block.where}: output before any command")
    return [(command, "".join(out + "\n" for out in output)) for command, output in result]

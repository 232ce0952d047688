"""`vorn lsp`: a language server for Vorn scripts over standard input and output.

Every open script is compiled on each change, and its compile errors become the
editor's diagnostics. With `--host` the host's own natives check the calls, as
they will when the script runs; without one, stand-ins accept any native the
script calls and any property it names in `use`, so that scripts written for
any host can be edited. Definitions, symbols, completion and hover come from
the script's outline (`vorn_tools.outline`) and from the host's natives.

Positions go out in the encoding negotiated with the client (UTF-16 unless it
offers UTF-8 or UTF-32), counted on the protocol's lines, which end at a line
feed, a carriage return or both; the compiler counts lines by line feeds and
columns in code points, and `Document` translates between the two.

This module needs pygls (`pip install vornlangpy[lsp]`); nothing else in
`vorn_tools` imports it.
"""

import bisect
import importlib.metadata
import inspect
import os
import sys
from collections.abc import Mapping
from typing import Any, BinaryIO

from lsprotocol import types
from pygls.lsp.server import LanguageServer
from vornlangpy import Arg, Callable, CallableGenerator, Compiler, Prop

from vorn_tools.outline import Outline, outline
from vorn_tools.syntax import KEYWORDS, RESERVED, Token

SOURCE = "vorn"

# The code units of each position encoding: the codec that makes them, and their size.
_CODECS = {"utf-8": ("utf-8", 1), "utf-16": ("utf-16-le", 2), "utf-32": ("utf-32-le", 4)}


def _units(text: str, encoding: str) -> int:
    codec, width = _CODECS.get(encoding, _CODECS["utf-16"])
    return len(text.encode(codec, "surrogatepass")) // width


def _protocol_line_starts(text: str) -> list[int]:
    starts = [0]
    index = 0
    while index < len(text):
        char = text[index]
        if char == "\r" and text[index + 1 : index + 2] == "\n":
            index += 1
        if char in "\r\n":
            starts.append(index + 1)
        index += 1
    return starts


class Document:
    """An open script: its text, outline, and the translation between offsets
    (code points), the compiler's places and the protocol's positions."""

    def __init__(self, text: str) -> None:
        self.text = text
        self.outline: Outline = outline(text)
        self._lines = _protocol_line_starts(text)
        self._feeds = [0] + [index + 1 for index, char in enumerate(text) if char == "\n"]

    def offset_of_place(self, line: int, column: int) -> int:
        """The offset of the compiler's 1-based line and column."""
        if line < 1:
            return 0
        start = self._feeds[min(line, len(self._feeds)) - 1]
        return min(start + max(column, 1) - 1, len(self.text))

    def position(self, offset: int, encoding: str) -> types.Position:
        line = bisect.bisect_right(self._lines, offset) - 1
        start = self._lines[line]
        return types.Position(line, _units(self.text[start:offset], encoding))

    def range(self, start: int, end: int, encoding: str) -> types.Range:
        return types.Range(self.position(start, encoding), self.position(end, encoding))

    def offset(self, position: types.Position, encoding: str) -> int:
        """The offset of a protocol position; past the end of its line means the
        end of the line, and inside a character means its start."""
        if position.line >= len(self._lines):
            return len(self.text)
        start = self._lines[position.line]
        end = (
            self._lines[position.line + 1]
            if position.line + 1 < len(self._lines)
            else len(self.text)
        )
        line = self.text[start:end].rstrip("\r\n")
        counted = 0
        for index, char in enumerate(line):
            counted += _units(char, encoding)
            if counted > position.character:
                return start + index
        return start + len(line)


# --- the host's natives ------------------------------------------------------


class HostNatives:
    """What the `--host` functions registered, to be registered again on the
    compiler of each compilation (the host functions themselves run once)."""

    def __init__(self) -> None:
        self.callables: dict[str, CallableGenerator] = {}
        self.properties: dict[str, Prop] = {}
        self.hosted = False

    def register_on(self, compiler: Compiler) -> None:
        for name, generator in self.callables.items():
            compiler.register_callable(name, generator)
        for name, prop in self.properties.items():
            compiler.register_property(name, prop)


class Recorder:
    """Stands in for a `Compiler` while a host registers: each registration is
    checked by a real compiler and kept."""

    def __init__(self, natives: HostNatives) -> None:
        self._natives = natives
        self._compiler = Compiler()
        natives.hosted = True

    def register_callable(self, name: str, value: CallableGenerator) -> None:
        self._compiler.register_callable(name, value)
        self._natives.callables[name] = value

    def register_property(self, name: str, value: Prop) -> None:
        self._compiler.register_property(name, value)
        self._natives.properties[name] = value

    def __getattr__(self, name: str) -> object:
        return getattr(self._compiler, name)


class AnyArguments(CallableGenerator):
    """A native of an unknown host: accepts any arguments."""

    def check_syntax(self, args: list[Arg]) -> None:
        pass

    def generate(self, args: list[Any]) -> Callable:
        return Done()


class Done(Callable):
    def call(self) -> bool:
        return True


class AnyValue(Prop):
    """A property of an unknown host: readable and settable."""

    def get(self) -> None:
        return None

    def set(self, value: object) -> None:
        pass

    def is_settable(self) -> bool:
        return True


def _stand_ins(compiler: Compiler, found: Outline) -> None:
    groups = {group.name for group in found.groups}
    for name in {call.text for call in found.calls} - groups:
        _quietly(compiler.register_callable, name, AnyArguments())
    for name in {use.name for use in found.uses}:
        _quietly(compiler.register_property, name, AnyValue())


def _quietly(register: Any, name: str, value: object) -> None:
    try:
        register(name, value)
    except Exception:
        pass  # a name the compiler refuses is reported by the compile itself


def compile_diagnostics(document: Document, natives: HostNatives) -> list[Mapping[str, Any]]:
    """The compile errors of a script, as the compiler describes them."""
    compiler = Compiler()
    compiler.set_quiet(True)
    if natives.hosted:
        natives.register_on(compiler)
    else:
        _stand_ins(compiler, document.outline)
    if compiler.compile(document.text):
        return []
    return list(compiler.diagnostics())


def _diagnostic(document: Document, error: Mapping[str, Any], encoding: str) -> types.Diagnostic:
    start = document.offset_of_place(error["line"], error["column"])
    end = min(start + len(error["text"]), len(document.text))
    return types.Diagnostic(
        range=document.range(start, end, encoding),
        message=error["message"],
        severity=types.DiagnosticSeverity.Error,
        source=SOURCE,
        code=error["kind"],
    )


# --- the server --------------------------------------------------------------


def _doc(value: object) -> str:
    """The docstring of a native's own class (not one it inherits)."""
    if value is None:
        return ""
    text = type(value).__dict__.get("__doc__")
    return inspect.cleandoc(text) if isinstance(text, str) else ""


class VornServer(LanguageServer):
    def __init__(self, natives: HostNatives) -> None:
        try:
            version = importlib.metadata.version("vornlangpy")
        except importlib.metadata.PackageNotFoundError:
            version = "0"
        super().__init__("vorn", version, text_document_sync_kind=types.TextDocumentSyncKind.Full)
        self.natives = natives
        self.documents: dict[str, Document] = {}

    @property
    def encoding(self) -> str:
        kind = self.workspace.position_encoding or types.PositionEncodingKind.Utf16
        return str(getattr(kind, "value", kind))

    def update(self, uri: str, text: str, version: int | None) -> None:
        document = Document(text)
        self.documents[uri] = document
        errors = compile_diagnostics(document, self.natives)
        diagnostics = [_diagnostic(document, error, self.encoding) for error in errors]
        self.text_document_publish_diagnostics(
            types.PublishDiagnosticsParams(uri=uri, version=version, diagnostics=diagnostics)
        )

    def document(self, uri: str) -> Document | None:
        return self.documents.get(uri)

    def markup(self, code: list[str], doc: str) -> types.MarkupContent:
        """Hover text: `code` as Vorn source, then `doc`, in the richest form the
        client reads."""
        formats = None
        document = self.client_capabilities.text_document
        if document is not None and document.hover is not None:
            formats = document.hover.content_format
        if formats and types.MarkupKind.Markdown not in formats:
            text = "\n\n".join([*code, doc] if doc else code)
            return types.MarkupContent(kind=types.MarkupKind.PlainText, value=text)
        blocks = [f"```vorn\n{line}\n```" for line in code]
        text = "\n\n".join([*blocks, doc] if doc else blocks)
        return types.MarkupContent(kind=types.MarkupKind.Markdown, value=text)


def create_server(natives: HostNatives) -> VornServer:
    server = VornServer(natives)

    @server.feature(types.TEXT_DOCUMENT_DID_OPEN)
    def did_open(ls: VornServer, params: types.DidOpenTextDocumentParams) -> None:
        item = params.text_document
        ls.update(item.uri, item.text, item.version)

    @server.feature(types.TEXT_DOCUMENT_DID_CHANGE)
    def did_change(ls: VornServer, params: types.DidChangeTextDocumentParams) -> None:
        # The server asks for whole documents; the last one is the text now.
        texts = [
            change.text
            for change in params.content_changes
            if isinstance(change, types.TextDocumentContentChangeWholeDocument)
        ]
        if texts:
            ls.update(params.text_document.uri, texts[-1], params.text_document.version)

    @server.feature(types.TEXT_DOCUMENT_DID_CLOSE)
    def did_close(ls: VornServer, params: types.DidCloseTextDocumentParams) -> None:
        ls.documents.pop(params.text_document.uri, None)
        ls.text_document_publish_diagnostics(
            types.PublishDiagnosticsParams(uri=params.text_document.uri, diagnostics=[])
        )

    @server.feature(types.TEXT_DOCUMENT_DEFINITION)
    def definition(ls: VornServer, params: types.DefinitionParams) -> list[types.Location]:
        document = ls.document(params.text_document.uri)
        if document is None:
            return []
        token = document.outline.token_at(document.offset(params.position, ls.encoding))
        if token is None or token not in document.outline.calls:
            return []
        return [
            types.Location(
                params.text_document.uri,
                document.range(group.name_token.start, group.name_token.end, ls.encoding),
            )
            for group in document.outline.groups_named(token.text)
        ]

    @server.feature(types.TEXT_DOCUMENT_DOCUMENT_SYMBOL)
    def symbols(ls: VornServer, params: types.DocumentSymbolParams) -> list[types.DocumentSymbol]:
        document = ls.document(params.text_document.uri)
        if document is None:
            return []
        found = document.outline
        result = [
            types.DocumentSymbol(
                name=group.name,
                detail=group.signature,
                kind=types.SymbolKind.Function,
                range=document.range(group.start, group.end, ls.encoding),
                selection_range=document.range(
                    group.name_token.start, group.name_token.end, ls.encoding
                ),
            )
            for group in found.groups
        ]
        result += [
            types.DocumentSymbol(
                name=use.token.text,
                detail="use",
                kind=types.SymbolKind.Property,
                range=document.range(use.start, use.end, ls.encoding),
                selection_range=document.range(use.token.start, use.token.end, ls.encoding),
            )
            for use in found.uses
        ]
        return sorted(
            result, key=lambda symbol: (symbol.range.start.line, symbol.range.start.character)
        )

    @server.feature(
        types.TEXT_DOCUMENT_COMPLETION, types.CompletionOptions(trigger_characters=["$"])
    )
    def completion(ls: VornServer, params: types.CompletionParams) -> types.CompletionList:
        document = ls.document(params.text_document.uri)
        if document is None:
            return types.CompletionList(is_incomplete=False, items=[])
        offset = document.offset(params.position, ls.encoding)
        token = document.outline.token_at(offset)
        start = offset
        if token is not None and token.start < offset:
            if token.kind == "string" and offset < token.end:
                return types.CompletionList(is_incomplete=False, items=[])
            if token.kind in ("word", "name"):
                start = token.start
        typed = document.text[start:offset]
        replace = document.range(start, offset, ls.encoding)
        items = (
            _properties(document, ls.natives)
            if typed.startswith("$")
            else _calls(document, ls.natives, offset)
        )
        for item in items:
            item.text_edit = types.TextEdit(range=replace, new_text=item.label)
        return types.CompletionList(is_incomplete=False, items=items)

    @server.feature(types.TEXT_DOCUMENT_HOVER)
    def hover(ls: VornServer, params: types.HoverParams) -> types.Hover | None:
        document = ls.document(params.text_document.uri)
        if document is None:
            return None
        token = document.outline.token_at(document.offset(params.position, ls.encoding))
        if token is None:
            return None
        found = _hover(document.outline, ls.natives, token)
        if found is None:
            return None
        return types.Hover(
            contents=ls.markup(*found), range=document.range(token.start, token.end, ls.encoding)
        )

    return server


def _item(
    label: str, kind: types.CompletionItemKind, detail: str, doc: str = ""
) -> types.CompletionItem:
    return types.CompletionItem(label=label, kind=kind, detail=detail, documentation=doc or None)


def _calls(document: Document, natives: HostNatives, offset: int) -> list[types.CompletionItem]:
    keywords = sorted(KEYWORDS - set(RESERVED))
    items = [_item(word, types.CompletionItemKind.Keyword, "keyword") for word in keywords]
    seen: set[str] = set()
    for group in reversed(document.outline.declared_before(offset)):
        if group.name not in seen:
            seen.add(group.name)
            items.append(_item(group.name, types.CompletionItemKind.Function, group.signature))
    items += [
        _item(name, types.CompletionItemKind.Function, "native", _doc(generator))
        for name, generator in natives.callables.items()
    ]
    return items


def _properties(document: Document, natives: HostNatives) -> list[types.CompletionItem]:
    names = dict.fromkeys([*(use.name for use in document.outline.uses), *natives.properties])
    return [
        _item(
            "$" + name,
            types.CompletionItemKind.Property,
            "property",
            _doc(natives.properties.get(name)),
        )
        for name in names
    ]


def _hover(found: Outline, natives: HostNatives, token: Token) -> tuple[list[str], str] | None:
    """What a hover on `token` shows: declarations as source, and a docstring."""
    if token.kind == "name" and token.text[1:] in natives.properties:
        return [f"use {token.text};"], _doc(natives.properties[token.text[1:]])
    named = token in found.calls or any(group.name_token == token for group in found.groups)
    if not named:
        return None
    groups = found.groups_named(token.text)
    if groups:
        return [group.signature for group in groups], ""
    if token.text in natives.callables:
        return [token.text], _doc(natives.callables[token.text])
    return None


# --- standard output ---------------------------------------------------------


def protocol_stream() -> BinaryIO:
    """Takes standard output for the protocol alone: the stream returned writes
    to the process's original standard output, while descriptor 1 and
    `sys.stdout` are pointed at standard error, so that whatever a host or the
    compiler prints cannot corrupt the protocol."""
    sys.stdout.flush()
    stream = os.fdopen(os.dup(1), "wb")
    os.dup2(2, 1)
    sys.stdout = sys.stderr
    return stream


def serve(natives: HostNatives, output: BinaryIO) -> int:
    """Serves on standard input and `output` until the client ends the session."""
    create_server(natives).start_io(sys.stdin.buffer, output)
    return 0

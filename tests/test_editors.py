"""The TextMate grammar in editors/: well formed, wired into the editor
extension, and scoping a script's tokens as intended. A small reader of the
grammar's rules (match, begin/end, include, captures) stands in for an editor;
the grammar keeps to regular expressions that Python reads the same way.
The extension's manifest, and the server command its script starts under Node
with stand-ins for the editor's modules."""

import json
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

EDITORS = Path(__file__).resolve().parent.parent / "editors" / "vscode"
GRAMMAR = json.loads((EDITORS / "syntaxes" / "vorn.tmLanguage.json").read_text(encoding="utf-8"))


def rules_of(patterns):
    for rule in patterns:
        if "include" in rule:
            rule = GRAMMAR["repository"][rule["include"].removeprefix("#")]
        if "match" in rule or "begin" in rule:
            yield rule
        else:
            yield from rules_of(rule.get("patterns", []))


def emit(out, match, rule, key):
    if rule.get("name") and match.group(0) and key != "endCaptures":
        out.append((match.group(0), rule["name"]))
    for group, capture in sorted(rule.get(key, {}).items(), key=lambda item: int(item[0])):
        if match.group(int(group)):
            out.append((match.group(int(group)), capture["name"]))


def scopes(text):
    """(token text, scope name) for every scoped piece of text."""
    out, frames = [], [(None, GRAMMAR)]
    for line in text.split("\n"):
        position = 0
        for _ in range(1000):
            end, frame = frames[-1]
            candidates = []
            if end is not None:
                found = re.compile(end).search(line, position)
                if found:
                    candidates.append((found.start(), 0, found, None))
            for order, rule in enumerate(rules_of(frame.get("patterns", [])), 1):
                found = re.compile(rule.get("match", rule.get("begin", "$^"))).search(line, position)
                if found and (found.end() > found.start() or "begin" in rule):
                    candidates.append((found.start(), order, found, rule))
            if not candidates:
                break
            _, _, found, rule = min(candidates, key=lambda candidate: candidate[:2])
            if rule is None:
                emit(out, found, frame, "endCaptures")
                frames.pop()
            elif "match" in rule:
                emit(out, found, rule, "captures")
            else:
                emit(out, found, rule, "beginCaptures")
                frames.append((rule["end"], rule))
            if found.end() == position and rule is not None and "begin" not in rule:
                break
            position = found.end()
    return out


def every_regex(node):
    if isinstance(node, dict):
        for key, value in node.items():
            if key in ("match", "begin", "end"):
                yield value
            else:
                yield from every_regex(value)
    elif isinstance(node, list):
        for item in node:
            yield from every_regex(item)


def test_the_extension_names_the_grammar():
    package = json.loads((EDITORS / "package.json").read_text(encoding="utf-8"))
    (language,) = package["contributes"]["languages"]
    (grammar,) = package["contributes"]["grammars"]
    assert language["extensions"] == [".vorn"]
    assert (EDITORS / language["configuration"]).is_file()
    assert json.loads((EDITORS / language["configuration"]).read_text())["comments"] == {"lineComment": "#"}
    assert grammar["scopeName"] == GRAMMAR["scopeName"] == "source.vorn"
    assert (EDITORS / grammar["path"]).resolve() == (EDITORS / "syntaxes" / "vorn.tmLanguage.json").resolve()


def test_every_pattern_is_a_valid_expression():
    found = list(every_regex(GRAMMAR))
    assert len(found) > 20
    for pattern in found:
        re.compile(pattern)


SCRIPT = """# patrol the hall
use $tick;
group walk to $place {
  say "walking to" $place 'now';
  return;
}
group __end { $lamp = false; }
while not $done and true xor nil { break; }
if |$a - 3| >= 2 { walk to "door"; } else unless $b == 1 { say 1.5 -2; }
$x += 1; $x = $x * 2 ^ 3;
race { wait 2 ticks; walk to
  "the hall"; }
sequence;
"""


@pytest.mark.parametrize(
    "text, scope",
    [
        ("# patrol the hall", "comment.line.number-sign.vorn"),
        ("use", "keyword.other.use.vorn"),
        ("$", "punctuation.definition.variable.vorn"),
        ("$tick", "variable.other.vorn"),
        ("group", "storage.type.group.vorn"),
        ("walk", "entity.name.function.vorn"),
        ("to", "constant.other.word.parameter.vorn"),
        ("$place", "variable.parameter.vorn"),
        ("say", "entity.name.function.call.vorn"),
        ("__end", "entity.name.function.end.vorn support.function.vorn"),
        ("while", "keyword.control.vorn"),
        ("not", "keyword.operator.logical.vorn"),
        ("xor", "keyword.operator.logical.vorn"),
        ("true", "constant.language.boolean.vorn"),
        ("nil", "constant.language.null.vorn"),
        ("break", "keyword.control.vorn"),
        ("|", "keyword.operator.absolute.vorn"),
        (">=", "keyword.operator.comparison.vorn"),
        ("-2", "constant.numeric.vorn"),
        ("1.5", "constant.numeric.vorn"),
        ("+=", "keyword.operator.assignment.compound.vorn"),
        ("^", "keyword.operator.arithmetic.vorn"),
        ("race", "keyword.control.vorn"),
        ("ticks", "constant.other.word.vorn"),
        ("sequence", "invalid.illegal.reserved.vorn"),
        ('"', "punctuation.definition.string.begin.vorn"),
    ],
)
def test_tokens_get_their_scopes(text, scope):
    assert (text, scope) in scopes(SCRIPT)


def test_calls_take_their_words_and_may_span_lines():
    found = scopes(SCRIPT)
    calls = [text for text, scope in found if scope == "entity.name.function.call.vorn"]
    assert calls == ["say", "walk", "say", "wait", "walk"]
    words = [text for text, scope in found if scope == "constant.other.word.vorn"]
    assert words == ["to", "ticks", "to"]
    # Keywords and variables never pass for calls or words.
    assert not [text for text, scope in found if text in ("if", "else", "unless", "$x") and "function" in (scope or "")]


# --- the extension's manifest and the start of the language server -----------

PACKAGE = json.loads((EDITORS / "package.json").read_text(encoding="utf-8"))
EXTENSION = EDITORS / "extension.js"


def test_the_manifest_starts_the_extension_for_vorn_files():
    assert (EDITORS / PACKAGE["main"]).resolve() == EXTENSION
    (language,) = PACKAGE["contributes"]["languages"]
    assert f"onLanguage:{language['id']}" in PACKAGE["activationEvents"]
    # The client library it requires, at a version whose editor range the manifest keeps.
    assert "vscode-languageclient/node" in EXTENSION.read_text(encoding="utf-8")
    assert PACKAGE["dependencies"]["vscode-languageclient"].startswith("^9.")
    assert tuple(map(int, PACKAGE["engines"]["vscode"].lstrip("^").split("."))) >= (1, 82, 0)


def test_the_settings_declared_are_the_settings_read():
    declared = PACKAGE["contributes"]["configuration"]["properties"]
    source = EXTENSION.read_text(encoding="utf-8")
    calls = re.findall(r'settings\.get\("([^"]+)", ([^)]*)\)', source)
    read = {f"vorn.{key}": json.loads(default) for key, default in calls}
    assert {name: setting["default"] for name, setting in declared.items()} == read
    assert 'affectsConfiguration("vorn.server")' in source


# The extension run by Node with stand-ins for the editor and the client library:
# prints the arguments each LanguageClient was made with.
HARNESS = """
const Module = require("module");
const settings = JSON.parse(process.env.SETTINGS);
const made = [];
const fakes = {
  vscode: {
    workspace: {
      getConfiguration: () => ({
        get: (key, fallback) => (key in settings ? settings[key] : fallback),
      }),
      workspaceFolders: [{ uri: { fsPath: "/scripts" } }],
      onDidChangeConfiguration: () => ({ dispose() {} }),
    },
  },
  "vscode-languageclient/node": {
    LanguageClient: class {
      constructor(...args) { made.push(args); }
      start() { return Promise.resolve(); }
      stop() { return Promise.resolve(); }
    },
  },
};
const load = Module._load;
Module._load = function (request, ...rest) {
  return request in fakes ? fakes[request] : load.call(this, request, ...rest);
};
require(process.env.EXTENSION)
  .activate({ subscriptions: [] })
  .then(() => console.log(JSON.stringify(made)));
"""


@pytest.mark.parametrize(
    "settings, command",
    [
        ({}, ["vorn", "lsp"]),
        (
            {"server.command": ["py", "-m", "vorn_tools", "lsp"], "server.hosts": ["a:f", "b.py"]},
            ["py", "-m", "vorn_tools", "lsp", "--host", "a:f", "--host", "b.py"],
        ),
        ({"server.command": []}, None),
    ],
)
def test_the_extension_starts_the_server_its_settings_name(settings, command):
    node = shutil.which("node")
    if node is None:
        pytest.skip("Node.js is not installed")
    result = subprocess.run(
        [node, "-e", HARNESS],
        env=dict(os.environ, SETTINGS=json.dumps(settings), EXTENSION=str(EXTENSION)),
        capture_output=True,
        text=True,
        check=True,
        timeout=60,
    )
    made = json.loads(result.stdout)
    if command is None:
        assert made == []
        return
    [(identifier, name, server, client)] = made
    assert [server["command"], *server["args"]] == command
    assert server["options"]["cwd"] == "/scripts"
    assert client["documentSelector"] == [{"language": "vorn"}]

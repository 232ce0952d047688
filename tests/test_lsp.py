"""`vorn lsp` spoken to as an editor does: a client of the protocol's own
framing over the server's standard input and output, in a child process.

Diagnostics on open and change with their ranges, the host's natives against
permissive stand-ins, definitions, symbols, completion and hover, positions in
each encoding on lines with non-ASCII text, and a protocol stream that nothing
else writes to."""

import json
import os
import queue
import re
import subprocess
import sys
import threading
from pathlib import Path

import pytest

HOSTS = Path(__file__).resolve().parent / "hosts"
TYPED_HOST = str(HOSTS / "typed_host.py")
NOISY_HOST = str(HOSTS / "noisy_host.py")
URI = "file:///scratch/script.vorn"
TIMEOUT = 20


class Client:
    """A language client over a child's pipes. Every byte the server writes must
    belong to a well-formed message; anything else is kept in `stray`."""

    def __init__(self, *args, encodings=None, hover=("markdown", "plaintext")):
        self.process = subprocess.Popen(
            [sys.executable, "-m", "vorn_tools", "lsp", *args],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)),
        )
        self.incoming = queue.Queue()
        self.notifications = []
        self.stray = b""
        self.stderr = b""
        self.ids = 0
        threading.Thread(target=self._read, daemon=True).start()
        self.stderr_reader = threading.Thread(target=self._read_stderr, daemon=True)
        self.stderr_reader.start()
        general = {} if encodings is None else {"positionEncodings": encodings}
        capabilities = {
            "general": general,
            "textDocument": {"hover": {"contentFormat": list(hover)}},
        }
        self.initialized = self.request(
            "initialize", {"processId": os.getpid(), "rootUri": None, "capabilities": capabilities}
        )
        self.notify("initialized", {})

    @property
    def encoding(self):
        return self.initialized["capabilities"].get("positionEncoding", "utf-16")

    def _read(self):
        out = self.process.stdout
        while True:
            headers = {}
            while True:
                line = out.readline()
                if not line:
                    self.incoming.put(None)
                    return
                if line == b"\r\n":
                    break
                match = re.fullmatch(rb"(Content-Length|Content-Type): ([^\r\n]+)\r\n", line)
                if not match:
                    self.stray += line
                    continue
                headers[match.group(1)] = match.group(2)
            body = out.read(int(headers[b"Content-Length"]))
            self.incoming.put(json.loads(body))

    def _read_stderr(self):
        for line in self.process.stderr:
            self.stderr += line

    def send(self, message):
        body = json.dumps({"jsonrpc": "2.0", **message}).encode("utf-8")
        self.process.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.process.stdin.flush()

    def notify(self, method, params):
        self.send({"method": method, "params": params})

    def _next(self):
        message = self.incoming.get(timeout=TIMEOUT)
        assert message is not None, f"the server closed its output: {self.stderr.decode()}"
        if "method" in message and "id" in message:
            self.send({"id": message["id"], "result": None})  # a request of the server's
        elif "method" in message:
            self.notifications.append(message)
        return message

    def request(self, method, params):
        self.ids += 1
        self.send({"id": self.ids, "method": method, "params": params})
        while True:
            message = self._next()
            if message.get("id") == self.ids and "method" not in message:
                assert "error" not in message, message["error"]
                return message["result"]

    def diagnostics(self, uri=URI):
        """The next diagnostics published for `uri`."""
        while True:
            for index, note in enumerate(self.notifications):
                if (
                    note["method"] == "textDocument/publishDiagnostics"
                    and note["params"]["uri"] == uri
                ):
                    del self.notifications[index]
                    return note["params"]["diagnostics"]
            self._next()

    def open(self, text, uri=URI):
        self.notify(
            "textDocument/didOpen",
            {"textDocument": {"uri": uri, "languageId": "vorn", "version": 1, "text": text}},
        )
        return self.diagnostics(uri)

    def change(self, text, version, uri=URI):
        self.notify(
            "textDocument/didChange",
            {"textDocument": {"uri": uri, "version": version}, "contentChanges": [{"text": text}]},
        )
        return self.diagnostics(uri)

    def at(self, method, text, target, nth=0, shift=0, uri=URI, **extra):
        """Sends `method` at the start of the `nth` occurrence of `target` in
        `text` (moved by `shift` code points), in the negotiated encoding."""
        offset = [m.start() for m in re.finditer(re.escape(target), text)][nth] + shift
        params = {"textDocument": {"uri": uri}, "position": position(text, offset, self.encoding)}
        return self.request(method, {**params, **extra})

    def close(self):
        """Shuts the server down; gives its exit status once its output is read."""
        if self.process.poll() is None:
            self.request("shutdown", None)
            self.notify("exit", None)
            self.process.stdin.close()
        status = self.process.wait(timeout=TIMEOUT)
        self.stderr_reader.join(timeout=TIMEOUT)
        return status


def position(text, offset, encoding="utf-16"):
    """The protocol's position of a code-point offset: lines end at CR LF, CR or
    LF, and characters are counted in the encoding's code units."""
    lines = re.split(r"\r\n|\r|\n", text[:offset])
    codec, width = {"utf-8": ("utf-8", 1), "utf-16": ("utf-16-le", 2), "utf-32": ("utf-32-le", 4)}[
        encoding
    ]
    return {"line": len(lines) - 1, "character": len(lines[-1].encode(codec)) // width}


def span(text, target, encoding="utf-16", nth=0):
    offset = [m.start() for m in re.finditer(re.escape(target), text)][nth]
    return {
        "start": position(text, offset, encoding),
        "end": position(text, offset + len(target), encoding),
    }


@pytest.fixture
def lsp():
    """Starts servers; each is shut down at the end, and none may have written
    anything but messages to its standard output."""
    clients = []

    def start(*args, **options):
        clients.append(Client(*args, **options))
        return clients[-1]

    yield start
    for client in clients:
        assert client.close() == 0
        assert client.stray == b""


# --- diagnostics -------------------------------------------------------------


def test_diagnostics_on_open_and_on_every_change(lsp):
    client = lsp()
    text = "$x = ;\nwhile $x { say 1 }\n"
    found = client.open(text)
    assert found == [
        {
            "range": span(text, ";"),
            "message": "[line 1] Expect expression",
            "severity": 1,
            "source": "vorn",
            "code": "ParseError",
        },
        {
            "range": span(text, "}"),
            "message": "[line 2] Expect expression",
            "severity": 1,
            "source": "vorn",
            "code": "ParseError",
        },
    ]
    assert client.change("$x = 1;\nsay $x;\n", 2) == []
    text = "$x = 1;\n$y = $z;\n"
    [error] = client.change(text, 3)
    assert error["message"] == "[line 0] Variable 'z' used before it was declared"
    assert error["range"] == span(text, "$z")


def test_without_a_host_any_native_and_used_property_is_accepted(lsp):
    client = lsp()
    assert client.open("use $speed;\nbeep 1 loudly;\nmove to $speed;\n$speed = 3;\n") == []
    # The script's own mistakes are still reported.
    text = "group walk to $place {\n  say $place;\n}\nwalk into 'the door';\nsay $nowhere;\n"
    found = client.change(text, 2)
    assert [(d["message"], d["range"]) for d in found] == [
        ("Argument at position 0 should be 'to'", span(text, "into")),
        ("[line 0] Variable 'nowhere' used before it was declared", span(text, "$nowhere")),
    ]


def test_with_a_host_calls_are_checked_as_the_host_checks_them(lsp):
    client = lsp("--host", TYPED_HOST, "--host", "vorn_tools.demo")
    text = "buzz softly;\nbeep;\nuse $speed;\nwait 2 ticks;\n"
    found = client.open(text)
    assert [(d["message"], d["range"]) for d in found] == [
        ("No property named 'speed' was registered", span(text, "$speed")),
        ("ValueError('buzz takes no values; it may be buzz loudly;')", span(text, "buzz")),
        ("No callable named 'beep' was registered", span(text, "beep")),
    ]
    text = "use $count;\nbuzz loudly;\nhold $count;\nsay $tick;\n"
    [error] = client.change(text, 2)
    assert error["message"] == "The 'tick' property was not declared with a 'use' statement"
    assert error["range"] == span(text, "$tick")
    assert client.change("use $count;\nuse $tick;\nbuzz loudly;\nhold $count;\n", 3) == []


def test_an_error_at_the_end_of_the_text_has_an_empty_range(lsp):
    client = lsp()
    text = "say 'a';\nsay\n"
    [error] = client.open(text)
    assert error["message"] == "[end] Expect expression"
    assert error["range"]["start"] == error["range"]["end"]


def test_nothing_but_messages_reach_standard_output(lsp):
    client = lsp("--host", NOISY_HOST)
    [error] = client.open("shout 1 2;\n")
    assert error["message"] == "ValueError('shout takes one value')"
    assert client.close() == 0  # the fixture checks that the stream held messages only
    shown = client.stderr.decode()
    for line in ("noisy: imported", "noisy: registering", "noisy: checking shout"):
        assert line in shown


def test_a_host_that_cannot_be_loaded_ends_the_server_with_status_2(tmp_path):
    result = subprocess.run(
        [sys.executable, "-m", "vorn_tools", "lsp", "--host", "no_such_host_module"],
        capture_output=True,
        text=True,
        stdin=subprocess.DEVNULL,
        cwd=tmp_path,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)),
        timeout=TIMEOUT,
    )
    assert (result.returncode, result.stdout) == (2, "")
    assert "no_such_host_module" in result.stderr


def test_without_pygls_the_command_says_what_to_install():
    code = (
        "import sys; sys.modules['pygls'] = None; from vorn_tools.cli import main; "
        "sys.exit(main(['lsp']))"
    )
    result = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, stdin=subprocess.DEVNULL,
        timeout=TIMEOUT,
    )  # fmt: skip
    assert result.returncode == 2
    assert "pip install 'vornlangpy[lsp]'" in result.stderr


# --- positions ---------------------------------------------------------------

# Lines with text of several widths before the offending token: two-unit and
# four-byte code points, clusters of several code points, a carriage return that
# the protocol counts as a line end and the compiler does not, and a line
# separator that neither counts.
LINES = [
    "say 'ünïcödé'; $y = $x;",
    "say '👍🏽 and 🇳🇴'; $y = $x;",
    "say 'e\u0301 and \u1100\u1161\u11a8'; $y = $x;",
    "say 'a\rb' \u2028 'x'; $y = $x;",
    "say 1;\r\n say '€𝄞'; $y = $x;",
]


@pytest.mark.parametrize("encodings", [None, ["utf-8"], ["utf-32", "utf-16"], ["utf-7", "utf-16"]])
def test_positions_in_the_negotiated_encoding(lsp, encodings):
    client = lsp(encodings=encodings)
    expected = {None: "utf-16", "utf-7": "utf-16"}.get(
        (encodings or [None])[0], (encodings or [None])[0]
    )
    assert client.encoding == expected
    for version, line in enumerate(LINES):
        text = "group tap {\n  yield;\n}\n" + line + " tap;\n"
        found = client.change(text, version) if version else client.open(text)
        assert [d["range"] for d in found] == [span(text, "$x", expected)], repr(line)
        # Requests are read in the same units: the definition of the call after it.
        [location] = client.at("textDocument/definition", text, "tap;", shift=1)
        assert location["range"] == span(text, "tap", expected)


# --- navigation --------------------------------------------------------------

SCRIPT = """\
use $tick;
group blink $times {
  $i = 0;
  while $i < $times { say 'on'; wait 1; $i += 1; }
}
group walk to $place {
  blink 1;
  say 'on my way to' $place;
}
use $lamp;
walk to 'the door';
if $tick > 3 {
  blink 2;
}
"""


def test_definition_of_a_group_from_its_calls(lsp):
    client = lsp()
    client.open(SCRIPT)
    blink = {"uri": URI, "range": span(SCRIPT, "blink")}
    assert client.at("textDocument/definition", SCRIPT, "blink", nth=1) == [blink]
    assert client.at("textDocument/definition", SCRIPT, "blink", nth=2, shift=5) == [blink]
    walk = [{"uri": URI, "range": span(SCRIPT, "walk")}]
    assert client.at("textDocument/definition", SCRIPT, "walk to 'the", shift=2) == walk
    # Natives, keywords and the words among arguments have no definition here.
    for target in ("say 'on my", "while", "to 'the door"):
        assert client.at("textDocument/definition", SCRIPT, target) == []


def test_document_symbols_are_the_groups_and_the_used_properties(lsp):
    client = lsp()
    client.open(SCRIPT)
    found = client.request("textDocument/documentSymbol", {"textDocument": {"uri": URI}})
    assert [(s["name"], s["kind"], s["detail"]) for s in found] == [
        ("$tick", 7, "use"),
        ("blink", 12, "group blink $times"),
        ("walk", 12, "group walk to $place"),
        ("$lamp", 7, "use"),
    ]
    walk = found[2]
    assert walk["selectionRange"] == span(SCRIPT, "walk")
    start = SCRIPT.index("group walk")
    end = SCRIPT.index("}\nuse $lamp") + 1
    assert walk["range"] == {"start": position(SCRIPT, start), "end": position(SCRIPT, end)}
    assert found[3]["range"] == span(SCRIPT, "use $lamp;")


def completions(client, text, target, nth=0, shift=0):
    result = client.at("textDocument/completion", text, target, nth=nth, shift=shift)
    return {item["label"]: item for item in result["items"]}


def test_completion_of_keywords_earlier_groups_properties_and_natives(lsp):
    client = lsp("--host", TYPED_HOST)
    text = SCRIPT.replace("  blink 1;", "  bl;") + "$ti"
    client.open(text)
    inside_walk = completions(client, text, "bl;", shift=2)
    assert {"while", "group", "use", "true", "not", "blink", "buzz", "hold"} <= set(inside_walk)
    assert {"walk", "sequence", "deadline", "$tick"}.isdisjoint(inside_walk)
    assert inside_walk["blink"]["detail"] == "group blink $times"
    assert "`buzz;` or `buzz loudly;`" in inside_walk["buzz"]["documentation"]
    # The typed prefix is replaced, whatever the editor takes for a word.
    assert inside_walk["blink"]["textEdit"]["range"] == span(text, "bl", nth=1)
    after_walk = completions(client, text, "if $tick")
    assert {"walk", "blink"} <= set(after_walk)
    properties = completions(client, text, "$ti", nth=-1, shift=3)
    assert set(properties) == {"$tick", "$lamp", "$count"}
    assert properties["$tick"]["textEdit"] == {
        "range": span(text, "$ti", nth=-1),
        "newText": "$tick",
    }


def test_hover_on_a_group_shows_its_parameters_and_on_a_native_its_docstring(lsp):
    client = lsp("--host", TYPED_HOST)
    text = SCRIPT + "hold 2;\nbuzz;\nsay blink;\n"
    client.open(text)
    hover = client.at("textDocument/hover", text, "walk to 'the", shift=1)
    assert hover["contents"] == {"kind": "markdown", "value": "```vorn\ngroup walk to $place\n```"}
    assert hover["range"] == span(text, "walk", nth=1)
    hover = client.at("textDocument/hover", text, "hold 2")
    assert hover["contents"]["value"] == "```vorn\nhold\n```\n\n`hold N;`: busy for N ticks."
    # Natives the host lacks, and words that only look like a group's name, show nothing.
    for target in ("say 'on'", "blink;", "to $place"):
        assert client.at("textDocument/hover", text, target, shift=1) is None, target
    plain = lsp("--host", TYPED_HOST, hover=["plaintext"])
    plain.open(text)
    hover = plain.at("textDocument/hover", text, "buzz;")
    assert hover["contents"] == {
        "kind": "plaintext",
        "value": "buzz\n\n`buzz;` or `buzz loudly;`: done at once.",
    }

#!/usr/bin/env python3
"""Generates core/src/text/unicode_tables.cpp from the Unicode Character Database.

Usage: python3 tools/gen_unicode_tables.py [-o output] [--ucd directory]

The data is the committed copy in tools/ucd/ (the files below, as published
with Unicode 15.0.0, with the Unicode licence beside them); each file's
SHA-256 is checked before anything is read, so the tables cannot silently
follow other data. To move to another version, replace the files, update
UCD_VERSION and UCD_FILES, and regenerate. Every code point's properties
(grapheme cluster break, Indic conjunct break, Extended_Pictographic,
White_Space, Alphabetic, Numeric) are folded into a small set of property
classes, and a three-stage table maps code points to classes. The split of the
code point bits between the stages is chosen to make the tables smallest.
The output depends only on the data, so re-running it reproduces the file.
"""

import argparse
import hashlib
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
UCD_DIRECTORY = os.path.join(HERE, "ucd")

UCD_VERSION = "15.0.0"

# The files read: path inside the UCD, and SHA-256 of the published file.
UCD_FILES = {
    "grapheme": (
        "auxiliary/GraphemeBreakProperty.txt",
        "5a0f8748575432f8ff95e1dd5bfaa27bda1a844809e17d6939ee912bba6568a1",
    ),
    "emoji": (
        "emoji/emoji-data.txt",
        "29071dba22c72c27783a73016afb8ffaeb025866740791f9c2d0b55cc45a3470",
    ),
    "derived": (
        "DerivedCoreProperties.txt",
        "d367290bc0867e6b484c68370530bdd1a08b6b32404601b8c7accaf83e05628d",
    ),
    "proplist": (
        "PropList.txt",
        "e05c0a2811d113dae4abd832884199a3ea8d187ee1b872d8240a788a96540bfd",
    ),
    "unicodedata": (
        "UnicodeData.txt",
        "806e9aed65037197f1ec85e12be6e8cd870fc5608b4de0fffd990f689f376a73",
    ),
}

# The files whose first line names their version (emoji-data.txt and
# UnicodeData.txt carry none; their digests pin them).
VERSIONED_FILES = ("grapheme", "derived", "proplist")

MAX_CODE_POINT = 0x10FFFF
CODE_POINTS = MAX_CODE_POINT + 1

GRAPHEME_VALUES = {
    "Other": "Other",
    "CR": "CR",
    "LF": "LF",
    "Control": "Control",
    "Extend": "Extend",
    "ZWJ": "ZWJ",
    "Regional_Indicator": "RegionalIndicator",
    "Prepend": "Prepend",
    "SpacingMark": "SpacingMark",
    "L": "L",
    "V": "V",
    "T": "T",
    "LV": "LV",
    "LVT": "LVT",
}

CONJUNCT_VALUES = {
    "None": "None",
    "Consonant": "Consonant",
    "Extend": "Extend",
    "Linker": "Linker",
}

NUMERIC_CATEGORIES = {"Nd", "Nl", "No"}

# A class is (grapheme, conjunct, pictographic, white_space, alphabetic, numeric).
DEFAULT_CLASS = ("Other", "None", False, False, False, False)


def fail(message):
    sys.exit(f"gen_unicode_tables: {message}")


def data_lines(path):
    """Yields the fields of each data line, comments and blank lines dropped."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def code_point_range(text):
    first, _, last = text.partition("..")
    return int(first, 16), int(last or first, 16)


def file_version(path):
    """The version in a data file's first line, e.g. '# PropList-15.0.0.txt'."""
    with open(path, encoding="utf-8") as f:
        first = f.readline()
    match = re.match(r"#\s*\S+-(\d+\.\d+\.\d+)\.txt", first)
    if not match:
        fail(f"no version in the header of {path}")
    return match.group(1)


def assign(values, fields, value, path):
    low, high = code_point_range(fields[0])
    for c in range(low, high + 1):
        if values[c] is not None and values[c] != value:
            fail(f"{path}: U+{c:04X} is both {values[c]} and {value}")
        values[c] = value


def read_grapheme_break(path):
    values = [None] * CODE_POINTS
    for fields in data_lines(path):
        if fields[1] not in GRAPHEME_VALUES:
            fail(f"{path}: unknown Grapheme_Cluster_Break value {fields[1]}")
        assign(values, fields, fields[1], path)
    return [v or "Other" for v in values]


def read_binary(path, name):
    flags = [False] * CODE_POINTS
    for fields in data_lines(path):
        if fields[1] == name:
            low, high = code_point_range(fields[0])
            for c in range(low, high + 1):
                flags[c] = True
    return flags


def read_conjunct_break(path):
    """Indic_Conjunct_Break values, or None when the data has no such property."""
    values = [None] * CODE_POINTS
    found = False
    for fields in data_lines(path):
        if fields[1] != "InCB":
            continue
        if len(fields) < 3 or fields[2] not in CONJUNCT_VALUES:
            fail(f"{path}: malformed Indic_Conjunct_Break line {fields}")
        found = True
        assign(values, fields, fields[2], path)
    if not found:
        return None
    return [v or "None" for v in values]


def read_numeric(path):
    """Code points of general category Nd, Nl or No, minding First/Last ranges."""
    flags = [False] * CODE_POINTS
    range_start = None
    for fields in data_lines(path):
        c = int(fields[0], 16)
        name, category = fields[1], fields[2]
        numeric = category in NUMERIC_CATEGORIES
        if name.endswith(", First>"):
            range_start = c
            continue
        low = c
        if name.endswith(", Last>"):
            if range_start is None:
                fail(f"{path}: range end U+{c:04X} without a start")
            low, range_start = range_start, None
        for code in range(low, c + 1):
            flags[code] = numeric
    return flags


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def verified_paths(ucd):
    """The path of each data file, once its digest and version are the pinned ones."""
    paths = {}
    for key, (name, digest) in UCD_FILES.items():
        path = os.path.join(ucd, *name.split("/"))
        if not os.path.isfile(path):
            fail(f"missing {path}")
        if sha256(path) != digest:
            fail(f"{path} is not the published {name} of Unicode {UCD_VERSION} (SHA-256 differs)")
        paths[key] = path
    for key in VERSIONED_FILES:
        if file_version(paths[key]) != UCD_VERSION:
            fail(f"{paths[key]} is not of Unicode {UCD_VERSION}")
    return paths


def load(ucd):
    paths = verified_paths(ucd)
    grapheme = read_grapheme_break(paths["grapheme"])
    conjunct = read_conjunct_break(paths["derived"])
    pictographic = read_binary(paths["emoji"], "Extended_Pictographic")
    white_space = read_binary(paths["proplist"], "White_Space")
    alphabetic = read_binary(paths["derived"], "Alphabetic")
    numeric = read_numeric(paths["unicodedata"])
    classes = [
        (
            grapheme[c],
            conjunct[c] if conjunct else "None",
            pictographic[c],
            white_space[c],
            alphabetic[c],
            numeric[c],
        )
        for c in range(CODE_POINTS)
    ]
    return classes


def number_classes(classes):
    """Class ids in order of first appearance, the default class first."""
    ids = {DEFAULT_CLASS: 0}
    for cls in classes:
        ids.setdefault(cls, len(ids))
    if len(ids) > 256:
        fail(f"{len(ids)} property classes do not fit a byte")
    return ids, [ids[cls] for cls in classes]


def blocks(values, size):
    """Splits values into blocks of `size`, deduplicated: (unique blocks, index per block)."""
    unique = {}
    index = []
    for start in range(0, len(values), size):
        block = tuple(values[start : start + size])
        index.append(unique.setdefault(block, len(unique)))
    return list(unique), index


def element_type(largest):
    for bits, name in ((8, "std::uint8_t"), (16, "std::uint16_t"), (32, "std::uint32_t")):
        if largest < (1 << bits):
            return name, bits // 8
    fail("table index too large")


def build_trie(class_ids, low_bits, middle_bits):
    low_blocks, low_index = blocks(class_ids, 1 << low_bits)
    middle_blocks, middle_index = blocks(low_index, 1 << middle_bits)
    stage3 = [v for block in low_blocks for v in block]
    stage2 = [v for block in middle_blocks for v in block]
    stage1 = middle_index
    size = (
        len(stage3)
        + len(stage2) * element_type(len(low_blocks) - 1)[1]
        + len(stage1) * element_type(len(middle_blocks) - 1)[1]
    )
    return size, stage1, stage2, stage3


def smallest_trie(class_ids):
    best = None
    for low_bits in range(3, 9):
        for middle_bits in range(2, 9):
            trie = build_trie(class_ids, low_bits, middle_bits)
            if best is None or trie[0] < best[0][0]:
                best = (trie, low_bits, middle_bits)
    return best


def cpp_array(name, type_name, values, per_line=16):
    lines = [f"const {type_name} {name}[{len(values)}] = {{"]
    for start in range(0, len(values), per_line):
        chunk = values[start : start + per_line]
        lines.append("    " + ", ".join(str(v) for v in chunk) + ",")
    lines.append("};")
    return "\n".join(lines)


def cpp_class(cls):
    grapheme, conjunct, pictographic, white_space, alphabetic, numeric = cls
    flags = ", ".join("true" if f else "false" for f in (pictographic, white_space, alphabetic, numeric))
    return (
        f"    {{Grapheme::{GRAPHEME_VALUES[grapheme]}, Conjunct::{CONJUNCT_VALUES[conjunct]}, "
        f"{flags}}},"
    )


def render(version, classes):
    ids, class_ids = number_classes(classes)
    (size, stage1, stage2, stage3), low_bits, middle_bits = smallest_trie(class_ids)
    stage1_type = element_type(max(stage1))[0]
    stage2_type = element_type(max(stage2))[0]
    class_list = "\n".join(cpp_class(cls) for cls in ids)
    return f"""\
// Generated by tools/gen_unicode_tables.py from the Unicode Character Database,
// version {version}, as committed in tools/ucd/. Do not edit; regenerate with
//   python3 tools/gen_unicode_tables.py
//
// {len(ids)} property classes; a code point's class is found through three
// stages indexed by its bits {low_bits + middle_bits}-20, {low_bits}-{low_bits + middle_bits - 1} and 0-{low_bits - 1} ({size} bytes of tables).

#include <cstdint>

#include "vorn/unicode.hpp"
#include "unicode_tables.hpp"

namespace vorn::unicode {{

const char* const version = "{version}";

}}  // namespace vorn::unicode

namespace vorn::unicode::tables {{

namespace {{

constexpr unsigned low_bits = {low_bits};
constexpr unsigned middle_bits = {middle_bits};
constexpr std::uint32_t low_mask = (1u << low_bits) - 1;
constexpr std::uint32_t middle_mask = (1u << middle_bits) - 1;

const Properties classes[{len(ids)}] = {{
{class_list}
}};

// clang-format off
{cpp_array("stage1", stage1_type, stage1)}

{cpp_array("stage2", stage2_type, stage2)}

{cpp_array("stage3", "std::uint8_t", stage3)}
// clang-format on

}}  // namespace

Properties properties(char32_t c) {{
  if (c > 0x{MAX_CODE_POINT:X}) return {{}};
  std::uint32_t middle = stage1[c >> (low_bits + middle_bits)];
  std::uint32_t low = stage2[(middle << middle_bits) | ((c >> low_bits) & middle_mask)];
  return classes[stage3[(low << low_bits) | (c & low_mask)]];
}}

}}  // namespace vorn::unicode::tables
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument(
        "-o",
        "--output",
        default=os.path.join(HERE, "..", "core", "src", "text", "unicode_tables.cpp"),
        help="file to write",
    )
    parser.add_argument(
        "--ucd",
        default=UCD_DIRECTORY,
        help="directory holding the pinned files (default: the committed tools/ucd)",
    )
    args = parser.parse_args()
    classes = load(args.ucd)
    text = render(UCD_VERSION, classes)
    with open(args.output, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


if __name__ == "__main__":
    main()

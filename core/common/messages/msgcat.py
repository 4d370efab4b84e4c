#!/usr/bin/env python3
"""Builds message catalogue images from a message table.

A catalogue image (the built-in English one and every language's
tbsetup_AgentVarro.msg) is, little-endian:

    u32 total size in bytes (equals the file length)
    u32 check word of the message set (4476)
    i32 x 4473 entry words: distance from the word's own position to the text
    NUL-terminated texts: UTF-16LE for "W" entries, 8-bit for "A" entries

Commands:
    msgcat.py msg --table messages.tsv [--overlay lang.tsv] --output file.msg
        writes a catalogue file; rows of the overlay replace the texts of the
        table (same numbers, same kinds), for a language's own texts.
    msgcat.py cpp --table messages.tsv --output builtin_catalog.cpp
        writes the built-in image as C++ data for the core library.

Files are written through a temporary file in the target directory and
renamed into place, so a failed run leaves no half-written output.
"""

import argparse
import os
import struct
import sys
import tempfile

MESSAGE_COUNT = 4473
CHECK_WORD = 4476
TABLE_END = 8 + 4 * MESSAGE_COUNT


class TableError(Exception):
    pass


def unescape(text, where):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        if i + 1 >= len(text):
            raise TableError(f"{where}: lone backslash at the end of the text")
        e = text[i + 1]
        if e == "n":
            out.append("\n")
            i += 2
        elif e == "t":
            out.append("\t")
            i += 2
        elif e == "\\":
            out.append("\\")
            i += 2
        elif e == '"':
            out.append('"')
            i += 2
        elif e == "u":
            digits = text[i + 2:i + 6]
            if len(digits) != 4 or any(d not in "0123456789abcdefABCDEF" for d in digits):
                raise TableError(f"{where}: \\u needs four hexadecimal digits")
            out.append(chr(int(digits, 16)))
            i += 6
        else:
            raise TableError(f"{where}: unknown escape \\{e}")
    return "".join(out)


def load_table(path):
    """Returns {number: (kind, text)}."""
    rows = {}
    with open(path, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            line = line.rstrip("\n").rstrip("\r")
            if not line or line.startswith("#"):
                continue
            where = f"{path}:{lineno}"
            parts = line.split("\t", 2)
            if len(parts) != 3:
                raise TableError(f"{where}: expected number, kind and text separated by tabs")
            number, kind, text = parts
            if not number.isdigit() or int(number) >= MESSAGE_COUNT:
                raise TableError(f"{where}: message number {number!r} is not in 0..{MESSAGE_COUNT - 1}")
            if kind not in ("W", "A"):
                raise TableError(f"{where}: kind must be W or A, not {kind!r}")
            n = int(number)
            if n in rows:
                raise TableError(f"{where}: message {n} is listed twice")
            value = unescape(text, where)
            if "\0" in value:
                raise TableError(f"{where}: a text cannot hold a NUL character")
            rows[n] = (kind, value)
    return rows


def apply_overlay(base, overlay, path):
    merged = dict(base)
    for n, (kind, text) in overlay.items():
        base_kind = base.get(n, ("W", ""))[0]
        if kind != base_kind:
            raise TableError(f"{path}: message {n} is {base_kind} in the message set, not {kind}")
        merged[n] = (kind, text)
    return merged


def encode(kind, text):
    if kind == "W":
        return text.encode("utf-16-le") + b"\0\0"
    return text.encode("utf-8") + b"\0"


def build_image(rows):
    # UTF-16 texts first: the entry table ends on an even offset and every
    # UTF-16 text has an even length, so each of them starts 2-aligned.
    entries = [rows.get(n, ("W", "")) for n in range(MESSAGE_COUNT)]
    blobs = {}
    area = bytearray()
    for wanted in ("W", "A"):
        for kind, text in entries:
            if kind == wanted and (kind, text) not in blobs:
                blobs[(kind, text)] = TABLE_END + len(area)
                area += encode(kind, text)
    total = TABLE_END + len(area)
    image = bytearray(struct.pack("<II", total, CHECK_WORD))
    for n, key in enumerate(entries):
        word_at = 8 + 4 * n
        image += struct.pack("<i", blobs[key] - word_at)
    image += area
    assert len(image) == total
    return bytes(image)


def write_atomically(path, data):
    directory = os.path.dirname(os.path.abspath(path))
    fd, temp = tempfile.mkstemp(prefix=".msgcat.", dir=directory)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(temp, 0o644)
        os.replace(temp, path)
    except BaseException:
        try:
            os.unlink(temp)
        except FileNotFoundError:
            pass
        raise


def render_cpp(image, rows):
    ansi = sorted(n for n, (kind, _) in rows.items() if kind == "A")
    lines = [
        "// Generated by core/common/messages/msgcat.py from the message table.",
        "// Do not edit: change messages.tsv instead.",
        '#include "core/common/messages/builtin_catalog.h"',
        "",
        "namespace Common::BuiltInCatalog {",
        "",
        f"alignas(8) const unsigned char kImage[{len(image)}] = {{",
    ]
    for i in range(0, len(image), 16):
        lines.append("  " + ", ".join(f"0x{b:02x}" for b in image[i:i + 16]) + ",")
    lines.append("};")
    lines.append(f"const size_t kImageSize = {len(image)};")
    lines.append("")
    lines.append(f"const uint16_t kAnsiMessages[{max(len(ansi), 1)}] = {{")
    for i in range(0, len(ansi), 12):
        lines.append("  " + ", ".join(str(n) for n in ansi[i:i + 12]) + ",")
    lines.append("};")
    lines.append(f"const size_t kAnsiMessageCount = {len(ansi)};")
    lines.append("")
    lines.append("}  // namespace Common::BuiltInCatalog")
    return ("\n".join(lines) + "\n").encode("ascii")


def main(argv):
    parser = argparse.ArgumentParser(description="Build message catalogue images.")
    sub = parser.add_subparsers(dest="command", required=True)
    msg = sub.add_parser("msg", help="write a catalogue file (.msg)")
    msg.add_argument("--table", required=True, help="the message set's table (messages.tsv)")
    msg.add_argument("--overlay", help="a language's table of its own texts")
    msg.add_argument("--output", required=True)
    cpp = sub.add_parser("cpp", help="write the built-in image as C++ data")
    cpp.add_argument("--table", required=True)
    cpp.add_argument("--output", required=True)
    args = parser.parse_args(argv)
    try:
        rows = load_table(args.table)
        if args.command == "msg" and args.overlay:
            rows = apply_overlay(rows, load_table(args.overlay), args.overlay)
        image = build_image(rows)
        if args.command == "msg":
            write_atomically(args.output, image)
        else:
            write_atomically(args.output, render_cpp(image, rows))
    except (TableError, OSError) as e:
        print(f"msgcat: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

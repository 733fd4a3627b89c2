#!/usr/bin/env python3
"""Turns the readable message texts and dialog templates into the compressed
streams the program carries.

    gen_resources.py --out FILE.cpp --header FILE.h --version VERSION DIR

DIR holds messages.txt, main_dialog.txt and password_dialog.txt.  The output
defines kMessageStream / kMessageStreamSize / kMessageOffsets (the texts and
the main dialog template, raw DEFLATE) and kPasswordStream /
kPasswordStreamSize (the password dialog template, raw DEFLATE).  The header
gives the program the sizes this script lays the table out by, so that they
are written down once, here, and the product's version (kProductVersion),
which also replaces @VERSION@ in the texts: the About box and `ondrix-sfx
--version` show the one number the build is given (the project's version).
"""
import argparse
import ctypes
import ctypes.util
import os
import re
import struct
import sys
import zlib

MESSAGE_COUNT = 55          # 0..53 texts, 54 the main dialog template
TABLE_BLOCK = 5619          # the block the table is inflated into
SENTINEL_ROOM = 2           # its last two bytes are load-time sentinels
DIALOG_COPY = 1024          # bytes copied from the template entry before the dialog opens
PASSWORD_BLOCK = 600        # the block the password template is inflated into

CLASS_ATOMS = {"button": 0x80, "edit": 0x81, "static": 0x82}
DS_SETFONT = 0x40


def fail(message):
    sys.exit("gen_resources.py: " + message)


def unescape(text, where):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\":
            if i + 1 >= len(text):
                fail(f"{where}: lone backslash")
            n = text[i + 1]
            if n == "n":
                out.append("\n")
            elif n in "\\\"":
                out.append(n)
            else:
                fail(f"{where}: unknown escape \\{n}")
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def read_messages(path, version):
    texts = []
    pattern = re.compile(r'^(\d+)\s+"(.*)"\s*$')
    with open(path, encoding="ascii") as f:
        for lineno, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            m = pattern.match(line)
            if not m:
                fail(f"{path}:{lineno}: expected NUMBER \"TEXT\"")
            number = int(m.group(1))
            if number != len(texts):
                fail(f"{path}:{lineno}: message {number} out of order (expected {len(texts)})")
            text = unescape(m.group(2), f"{path}:{lineno}").replace("@VERSION@", version)
            if "\0" in text:
                fail(f"{path}:{lineno}: NUL inside a message")
            texts.append(text.encode("ascii"))
    if len(texts) != MESSAGE_COUNT - 1:
        fail(f"{path}: {len(texts)} messages, expected {MESSAGE_COUNT - 1}")
    return texts


FIELD = re.compile(r'\s+(\w+)=("(?:[^"\\]|\\.)*"|[^\s"]+)')


def parse_fields(line, where):
    kind, _, rest = line.partition(" ")
    rest = " " + rest
    fields = {}
    pos = 0
    while rest[pos:].strip():
        m = FIELD.match(rest, pos)
        if not m:
            fail(f"{where}: cannot read {rest[pos:].strip()!r}")
        key, value = m.group(1), m.group(2)
        if value.startswith('"'):
            value = ("text", unescape(value[1:-1], where))
        fields[key] = value
        pos = m.end()
    return kind, fields


def number(fields, key, where):
    if key not in fields:
        fail(f"{where}: missing {key}")
    value = fields[key]
    if isinstance(value, tuple):
        fail(f"{where}: {key} must be a number")
    return int(value, 0)


def text(fields, key, where):
    value = fields.get(key)
    if not isinstance(value, tuple):
        fail(f"{where}: {key} must be quoted text")
    return value[1]


def wide(s):
    return s.encode("utf-16-le") + b"\0\0"


def align4(data):
    return data + b"\0" * (-len(data) % 4)


def build_template(path):
    """Classic in-memory dialog template (fixed header, 16-bit strings)."""
    header = None
    controls = []
    with open(path, encoding="ascii") as f:
        for lineno, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            where = f"{path}:{lineno}"
            kind, fields = parse_fields(line, where)
            if kind == "dialog":
                header = (fields, where)
            elif kind == "control":
                controls.append((fields, where))
            else:
                fail(f"{where}: unknown line kind {kind}")
    if header is None:
        fail(f"{path}: no dialog line")
    fields, where = header
    style = number(fields, "style", where)
    out = struct.pack("<IIHhhhh", style, number(fields, "exstyle", where), len(controls),
                      number(fields, "x", where), number(fields, "y", where),
                      number(fields, "cx", where), number(fields, "cy", where))
    out += b"\0\0"                      # no menu
    out += b"\0\0"                      # the standard dialog class
    out += wide(text(fields, "title", where))
    if style & DS_SETFONT:
        out += struct.pack("<H", number(fields, "font", where)) + wide(text(fields, "face", where))
    for fields, where in controls:
        out = align4(out)
        out += struct.pack("<IIhhhhH", number(fields, "style", where), 0,
                           number(fields, "x", where), number(fields, "y", where),
                           number(fields, "cx", where), number(fields, "cy", where),
                           number(fields, "id", where))
        cls = fields.get("class")
        if isinstance(cls, tuple):
            out += wide(cls[1])
        elif cls in CLASS_ATOMS:
            out += struct.pack("<HH", 0xFFFF, CLASS_ATOMS[cls])
        else:
            fail(f"{where}: unknown class {cls}")
        out += wide(text(fields, "text", where))
        out += b"\0\0"                  # no creation data
    return out


def libdeflate_streams(data):
    """The streams of libdeflate's levels 1 to 12, through the library the
    builder compresses with (Debian: libdeflate-dev)."""
    name = ctypes.util.find_library("deflate")
    if not name:
        fail("libdeflate not found (Debian: libdeflate-dev)")
    lib = ctypes.CDLL(name)
    lib.libdeflate_alloc_compressor.restype = ctypes.c_void_p
    lib.libdeflate_alloc_compressor.argtypes = [ctypes.c_int]
    lib.libdeflate_deflate_compress.restype = ctypes.c_size_t
    lib.libdeflate_deflate_compress.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                                ctypes.c_void_p, ctypes.c_size_t]
    lib.libdeflate_free_compressor.argtypes = [ctypes.c_void_p]
    out = ctypes.create_string_buffer(len(data) + 1024)
    for level in range(1, 13):
        compressor = lib.libdeflate_alloc_compressor(level)
        if not compressor:
            fail(f"libdeflate has no level {level}")
        size = lib.libdeflate_deflate_compress(compressor, data, len(data), out, len(out))
        lib.libdeflate_free_compressor(compressor)
        if size:
            yield out.raw[:size]


def deflate_raw(data):
    # The smallest stream any of zlib's levels and strategies or libdeflate's
    # levels makes (the first of that size, in this order): every byte of it
    # is a byte of the program.
    stream = None
    candidates = []
    for level in range(1, 10):
        for strategy in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE, zlib.Z_FIXED):
            compressor = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
            candidates.append(compressor.compress(data) + compressor.flush())
    candidates.extend(libdeflate_streams(data))
    for candidate in candidates:
        if stream is None or len(candidate) < len(stream):
            stream = candidate
    check = zlib.decompressobj(-15)
    if check.decompress(stream) != data or not check.eof or check.unused_data:
        fail("raw DEFLATE round trip failed")
    return stream


def c_bytes(data):
    lines = []
    for i in range(0, len(data), 16):
        lines.append("    " + ", ".join(f"0x{b:02x}" for b in data[i:i + 16]) + ",")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--header", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("source_dir")
    args = parser.parse_args()

    if not re.fullmatch(r"[0-9]+(\.[0-9]+)*", args.version):
        fail(f"version {args.version!r} is not numbers separated by dots")
    texts = read_messages(os.path.join(args.source_dir, "messages.txt"), args.version)
    main_dialog = build_template(os.path.join(args.source_dir, "main_dialog.txt"))
    password_dialog = build_template(os.path.join(args.source_dir, "password_dialog.txt"))

    offsets = []
    table = b""
    for t in texts:
        offsets.append(len(table))
        table += t + b"\0"
    offsets.append(len(table))          # the last entry: the main dialog template
    text_part = len(table)
    table += main_dialog

    if len(table) > TABLE_BLOCK - SENTINEL_ROOM:
        fail(f"decoded table is {len(table)} bytes; at most {TABLE_BLOCK - SENTINEL_ROOM} fit")
    if text_part + DIALOG_COPY > TABLE_BLOCK:
        fail("the 1024-byte copy of the main dialog template would leave the table block")
    if len(main_dialog) > DIALOG_COPY:
        fail("main dialog template is larger than its 1024-byte block")
    if len(password_dialog) > PASSWORD_BLOCK:
        fail("password dialog template is larger than its 600-byte block")

    message_stream = deflate_raw(table)
    password_stream = deflate_raw(password_dialog)

    source = f"""// Generated by resources/gen_resources.py from resources/*.txt; do not edit.
// Message table: {text_part} bytes of texts + {len(main_dialog)} bytes of main dialog
// template = {len(table)} bytes, {len(message_stream)} compressed.
// Password dialog template: {len(password_dialog)} bytes, {len(password_stream)} compressed.
#include "format/messages.h"

const uint8_t kMessageStream[] = {{
{c_bytes(message_stream)}
}};
const uint32_t kMessageStreamSize = {len(message_stream)};

const uint16_t kMessageOffsets[kMessageCount] = {{
    {", ".join(str(o) for o in offsets)}
}};

const uint8_t kPasswordStream[] = {{
{c_bytes(password_stream)}
}};
const uint32_t kPasswordStreamSize = {len(password_stream)};
"""
    header = f"""// Generated by resources/gen_resources.py; do not edit.
// The sizes the message table and the dialog templates are laid out by.
#pragma once

#include <cstdint>

inline constexpr int kMessageCount = {MESSAGE_COUNT};          // 0..{MESSAGE_COUNT - 2} texts, {MESSAGE_COUNT - 1} the main dialog template
inline constexpr uint32_t kMessageTableSize = {TABLE_BLOCK};   // the block the table is inflated into
inline constexpr uint32_t kMessageSentinelRoom = {SENTINEL_ROOM};
inline constexpr uint32_t kDialogCopySize = {DIALOG_COPY};     // bytes of entry {MESSAGE_COUNT - 1} copied before the dialog opens
inline constexpr uint32_t kPasswordBlockSize = {PASSWORD_BLOCK};
// The product's version, shown by the About box (for @VERSION@ in its texts)
// and by ondrix-sfx --version.
inline constexpr char kProductVersion[] = "{args.version}";
"""
    for path, text in ((args.out, source), (args.header, header)):
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        tmp = path + ".tmp"
        with open(tmp, "w", encoding="ascii") as f:
            f.write(text)
        os.replace(tmp, path)


if __name__ == "__main__":
    main()

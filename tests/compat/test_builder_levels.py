#!/usr/bin/env python3
"""Builds at levels 0, 1, 6 and 12, with a large entry compressed in pieces
and a large one that does not compress, extract with `ondrix-sfx extract` to
the very files, pass `unzip -t` and Python's zipfile, and the large entry's
raw data inflates byte for byte with zlib alone.  One and two threads make
the same file, and a build prints nothing on stderr when it is not on a
terminal."""
import os
import random
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import SFX, make_source_tree, need_tools, tree_of  # noqa: E402

PIECE = 2 << 20


def run(*args):
    return subprocess.run(args, capture_output=True, check=False)


def raw_entry_data(path, name):
    """The raw (compressed) bytes of an entry, found through its local header."""
    with zipfile.ZipFile(path) as z:
        info = z.getinfo(name)
    with open(path, "rb") as f:
        data = f.read()
    at = info.header_offset
    assert data[at:at + 4] == b"PK\x03\x04"
    name_length, extra_length = struct.unpack_from("<HH", data, at + 26)
    start = at + 30 + name_length + extra_length
    return data[start:start + info.compress_size], info


def main():
    need_tools("unzip")
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        tree = os.path.join(tmp, "tree")
        make_source_tree(tree)
        rng = random.Random(4)
        words = [bytes(rng.choice(b"etaoinshrdlu") for _ in range(rng.randint(2, 9))) for _ in range(900)]
        prose = b" ".join(rng.choice(words) for _ in range(900_000))[:2 * PIECE + 4321]
        with open(os.path.join(tree, "large.txt"), "wb") as f:
            f.write(prose)
        with open(os.path.join(tree, "large-noise.bin"), "wb") as f:
            f.write(rng.randbytes(PIECE + 99))
        for name in ("large.txt", "large-noise.bin"):  # even seconds, as DOS times keep them
            os.utime(os.path.join(tree, name), (1_600_000_000, 1_600_000_000))
        expected = {os.path.join("tree", k): v for k, v in tree_of(tree).items()}

        sizes = {}
        for level in ("0", "1", "6", "12"):
            exe = os.path.join(tmp, f"level{level}.exe")
            out = run(SFX, "build", "-o", exe, "--level", level, tree)
            if out.returncode != 0:
                problems.append(f"level {level}: build failed: {out.stderr!r}")
                continue
            if out.stderr:
                problems.append(f"level {level}: stderr off a terminal: {out.stderr!r}")
            sizes[level] = os.path.getsize(exe)
            dest = os.path.join(tmp, "out" + level)
            out = run(SFX, "extract", exe, "-d", dest, "--quiet")
            if out.returncode != 0 or tree_of(dest) != expected:
                problems.append(f"level {level}: extract gave other files (exit {out.returncode}, {out.stderr!r})")
            out = run("unzip", "-tq", exe)
            if out.returncode != 0:
                problems.append(f"level {level}: unzip -t: {out.stdout!r} {out.stderr!r}")
            with zipfile.ZipFile(exe) as z:
                if z.testzip() is not None or z.read("tree/large.txt") != prose:
                    problems.append(f"level {level}: Python's zipfile reads other data")
            raw, info = raw_entry_data(exe, "tree/large.txt")
            if info.compress_type != (zipfile.ZIP_STORED if level == "0" else zipfile.ZIP_DEFLATED):
                problems.append(f"level {level}: large.txt has method {info.compress_type}")
            if info.compress_type == zipfile.ZIP_DEFLATED:
                inflater = zlib.decompressobj(-15)
                plain = inflater.decompress(raw) + inflater.flush()
                if plain != prose or not inflater.eof or inflater.unused_data:
                    problems.append(f"level {level}: zlib does not inflate the pieces to the file")
            _, noise = raw_entry_data(exe, "tree/large-noise.bin")
            if noise.compress_type != zipfile.ZIP_STORED:
                problems.append(f"level {level}: incompressible large-noise.bin is not stored")
        if len(sizes) == 4 and not sizes["12"] < sizes["6"] < sizes["1"] < sizes["0"]:
            problems.append(f"sizes do not fall with the level: {sizes}")

        one, two = os.path.join(tmp, "one.exe"), os.path.join(tmp, "two.exe")
        built = [run(SFX, "build", "-o", path, "--threads", threads, tree) for path, threads in ((one, "1"), (two, "2"))]
        failed = [out for out in built if out.returncode != 0]
        if failed:
            problems.append(f"a build with --threads failed: exit {failed[0].returncode} {failed[0].stderr.decode()}")
        elif open(one, "rb").read() != open(two, "rb").read():
            problems.append("one and two threads made different files")

    for p in problems:
        print("FAIL " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""ondrix-sfx against files made to hurt it, each run with little memory and
a time limit: every run ends with a clear message and its status, never
killed by a signal, and a failed build leaves nothing behind.

- build --icon: a directory of 400 entries naming one large image, an image
  inside another, and image headers of 2^31-1 pixels a side;
- info on a finished file whose resource tables are shared (a few tables
  naming each other again and again: tens of thousands of resources, each a
  copy of a large range; or billions of entries to walk) or in a cycle;
- info on a file whose entry data is damaged: its checks pass, since they
  read records and not contents, and it says so; test fails on the data."""
import os
import random
import resource
import struct
import subprocess
import sys
import tempfile

MEMORY_LIMIT = 768 << 20   # address space of each run
TIME_LIMIT = 60            # seconds


def limited():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


def run(sfx, *args):
    try:
        return subprocess.run([sfx, *args], capture_output=True, text=True, check=False, preexec_fn=limited,
                              timeout=TIME_LIMIT)
    except subprocess.TimeoutExpired:
        return None


def bitmap(side, pixel_bytes=0):
    """An icon bitmap: its header (twice as high), 32 bits a pixel."""
    header = struct.pack("<IiiHHIIiiII", 40, side, side * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    return header + b"\x5a" * (pixel_bytes or side * side * 4 + side * 4)


def png(side):
    return (b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + struct.pack(">II", side, side) +
            bytes([8, 6, 0, 0, 0]) + b"\0\0\0\0" + b"IDAT and the rest")


def icon_file(entries, images):
    """entries: (offset index into images or an explicit (offset, size))."""
    head = struct.pack("<HHH", 0, 1, len(entries))
    at = 6 + 16 * len(entries)
    placed = []
    for image in images:
        placed.append((at, len(image)))
        at += len(image)
    for e in entries:
        offset, size = placed[e] if isinstance(e, int) else e
        head += struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, size, offset)
    return head + b"".join(images)


class Pe:
    """The few fields of a PE image these tests change."""

    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        sections, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        self.directories = optional + (96 if magic == 0x10B else 112)
        self.sections = []
        for i in range(sections):
            at = optional + optional_size + 40 * i
            name = data[at:at + 8].rstrip(b"\0").decode("latin-1")
            virtual_size, rva, raw_size, raw = struct.unpack_from("<IIII", data, at + 8)
            self.sections.append((name, rva, min(virtual_size, raw_size) if virtual_size else raw_size, raw))
        self.last_header = optional + optional_size + 40 * (sections - 1)

    def stretch_last_section(self):
        """The last section made to reach the end of the file, so that it maps
        the appended Preamble and archive as well; returns its RVA, raw
        offset and size."""
        name, rva, _, raw = self.sections[-1]
        size = len(self.data) - raw
        struct.pack_into("<I", self.data, self.last_header + 8, size)
        struct.pack_into("<I", self.data, self.last_header + 16, size)
        self.sections[-1] = (name, rva, size, raw)
        return rva, raw, size

    def resource_directory(self):
        rva, size = struct.unpack_from("<II", self.data, self.directories + 2 * 8)
        for name, section_rva, size_mapped, raw in self.sections:
            if section_rva <= rva < section_rva + size_mapped:
                return rva, raw + rva - section_rva, section_rva + size_mapped - rva
        raise RuntimeError("no resource directory")


def tables(layout, data_rva, data_size):
    """A resource directory from a list of tables, each a list of (name,
    target) with target ("table", index) or "data"; the one data entry after
    the tables."""
    offsets, at = [], 0
    for t in layout:
        offsets.append(at)
        at += 16 + 8 * len(t)
    data_entry = at
    out = b""
    for t in layout:
        out += struct.pack("<IIHHHH", 0, 0, 0, 0, 0, len(t))
        for name, target in t:
            field = data_entry if target == "data" else 0x80000000 | offsets[target[1]]
            out += struct.pack("<II", name, field)
    return out + struct.pack("<IIII", data_rva, data_size, 0, 0)


def hostile_file(good, layout, inside=None):
    """The finished file `good` with its resource directory replaced and its
    last section stretched over the appended archive; with `inside` (bytes
    of the archive), the directory is written over them and the file's
    resource directory entry names it there."""
    data = bytearray(good)
    pe = Pe(data)
    rva, offset, room = pe.resource_directory()
    # The data every leaf names: the whole stretched section.
    big_rva, big_raw, big_size = pe.stretch_last_section()
    directory = tables(layout, big_rva, big_size)
    if inside is not None:
        offset = data.find(inside)
        rva, room = big_rva + offset - big_raw, len(inside)
    if len(directory) > room:
        raise RuntimeError(f"the directory takes {len(directory)} bytes; {room} fit")
    data[offset:offset + len(directory)] = directory
    struct.pack_into("<II", data, pe.directories + 2 * 8, rva, room)
    return bytes(data)


def main():
    bin_dir = os.environ.get("ONDRIX_BIN")
    sfx = os.path.join(bin_dir or "", "ondrix-sfx")
    if not bin_dir or not os.path.exists(sfx) or not os.path.exists(os.path.join(bin_dir, "ondrix-stub.exe")):
        print("skipped: ondrix-sfx or its stub is not built")
        return 77
    problems = []

    def check(what, result, status, message, stream="stderr"):
        if result is None:
            problems.append(f"{what}: still running after {TIME_LIMIT} s")
        elif result.returncode != status or message not in getattr(result, stream):
            problems.append(f"{what}: exit {result.returncode}, want {status} and {message!r}; "
                            f"stdout {result.stdout[-600:]!r}, stderr {result.stderr[-600:]!r}")
        ok = result is not None and result.returncode == status and message in getattr(result, stream)
        print(("ok   " if ok else "FAIL ") + what)

    with tempfile.TemporaryDirectory() as tmp:
        tree = os.path.join(tmp, "tree")
        os.makedirs(tree)
        rng = random.Random(5)
        big = rng.randbytes((1 << 20) + 4096)
        with open(os.path.join(tree, "big.bin"), "wb") as f:
            f.write(big)
        with open(os.path.join(tree, "note.txt"), "wb") as f:
            f.write(b"the entry whose data is damaged " * 64)
        outdir = os.path.join(tmp, "out")
        os.makedirs(outdir)
        out = os.path.join(outdir, "setup.exe")

        # ---- --icon ---------------------------------------------------------
        large = bitmap(32, 15 << 20)
        small = bitmap(16)
        cases = [
            ("400 entries naming one 15 MiB image", icon_file([0] * 400, [large]), "overlap"),
            ("an image inside another", icon_file([0, (6 + 32 + 8, len(small) - 8)], [small]), "overlap"),
            ("a bitmap 2^30-1 pixels a side", icon_file([0], [bitmap(0x3FFFFFFF, 64)]), "at most 256 pixels a side"),
            ("a PNG 2^31-1 pixels a side", icon_file([0], [png(0x7FFFFFFF)]), "at most 256 pixels a side"),
        ]
        for what, ico, message in cases:
            path = os.path.join(tmp, "hostile.ico")
            with open(path, "wb") as f:
                f.write(ico)
            result = run(sfx, "build", "--quiet", "--level", "0", "--icon", path, "-o", out, tree)
            check("--icon: " + what, result, 1, message)
            if os.listdir(outdir):
                problems.append(f"--icon: {what}: left {os.listdir(outdir)} behind")

        # ---- info on shared and cyclic resource tables ----------------------
        result = subprocess.run([sfx, "build", "--quiet", "--level", "0", "--no-crc", "-o", out, tree],
                                capture_output=True, text=True, check=False)
        if result.returncode != 0:
            print("FAIL the build of the fixture: " + result.stderr)
            return 1
        with open(out, "rb") as f:
            good = f.read()
        os.remove(out)
        n = 40
        shared = [[(i + 1, ("table", 1)) for i in range(n)],        # types, all naming one name table
                  [(i + 1, ("table", 2)) for i in range(n)],        # names, all naming one language table
                  [(0x400 + i, "data") for i in range(n)]]          # languages, all naming the archive
        cyclic = [[(3, ("table", 1))], [(1, ("table", 0))]]          # a name table naming the root
        # 65535 types naming one table of 65535 names, each naming one empty
        # table of languages: billions of entries to walk, in 1 MB.
        wide = [[(i + 1, ("table", 1)) for i in range(0xFFFF)], [(i + 1, ("table", 2)) for i in range(0xFFFF)], []]
        for what, layout, inside in (("shared", shared, None), ("cyclic", cyclic, None),
                                     ("widely shared", wide, big)):
            path = os.path.join(tmp, what.replace(" ", "_") + ".exe")
            with open(path, "wb") as f:
                f.write(hostile_file(good, layout, inside))
            result = run(sfx, "info", path)
            check(f"info: {what} resource tables", result, 1, "damaged resource directory")

        # ---- info on damaged entry data; test finds it ----------------------
        data = bytearray(good)
        at = data.find(b"the entry whose data is damaged")
        data[at + 4] ^= 0x20
        damaged = os.path.join(tmp, "damaged.exe")
        with open(damaged, "wb") as f:
            f.write(data)
        result = run(sfx, "info", damaged)
        check("info: damaged entry data passes the checks of records", result, 0, "the entries' data is not read",
              "stdout")
        if result is not None and "ondrix-sfx test " + damaged not in result.stdout:
            problems.append("info does not point to test: " + result.stdout)
        check("test: damaged entry data fails", run(sfx, "test", damaged), 4, "Bad CRC")

    for p in problems:
        print("FAIL " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

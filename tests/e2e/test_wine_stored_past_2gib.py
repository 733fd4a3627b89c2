#!/usr/bin/env python3
"""A stored entry of 2.5 GiB (seeded noise, which deflate cannot make
smaller) and a small entry after it, whose local header lies past 2 GiB
in the finished file: unzip -t, 7z t and bsdtar accept the file (bsdtar's
copy of the large entry has its CRC-32), and `ondrix-sfx extract` and the
64-bit stub under Wine (unattended, /auto) give both files byte for byte,
compared by size and CRC-32.  The source is made, and each extraction
compared and removed, one at a time.  With no terminal, neither the build
nor `ondrix-sfx extract` prints a progress line.  Times and the builder's
peak memory are printed.

Opt-in (ONDRIX_LARGE_TESTS=1): some five minutes, and 5 GiB of disk at a
time."""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_support as ws  # noqa: E402

LARGE = 2560 << 20  # 2.5 GiB
SEED = 2560
AFTER = b"the entry after the large one\n"
MEMORY_LIMIT_MIB = 256
PROGRESS = re.compile(r"files, [\d.]+ MB of|\[ *\d+%\]")


def write_noise(path, size, seed):
    """`size` bytes of seeded noise: their CRC-32."""
    rng = random.Random(seed)
    crc = 0
    with open(path, "wb") as f:
        left = size
        while left:
            piece = rng.randbytes(min(left, 8 << 20))
            crc = zlib.crc32(piece, crc)
            f.write(piece)
            left -= len(piece)
    return crc


def piped_digest(args):
    """(exit status, size and CRC-32 of what `args` writes on stdout)."""
    process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    size, crc = 0, 0
    while True:
        piece = process.stdout.read(8 << 20)
        if not piece:
            break
        size += len(piece)
        crc = zlib.crc32(piece, crc)
    return process.wait(), (size, crc)


def timed(name, args):
    started = time.monotonic()
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    print("     %s: %.1f s" % (name, time.monotonic() - started))
    return result.returncode, result.stdout.decode("utf-8", "replace")


def main():
    _, sfx = ws.large_test_programs("extract a stored entry of 2.5 GiB under Wine")
    ws.need_tools("unzip", "7z", "bsdtar", "/usr/bin/time", "Xvfb", "xdotool")
    ws.wine_programs()
    check = ws.Checks()

    work = tempfile.mkdtemp(prefix="ondrix-large-stored-")
    try:
        src = os.path.join(work, "stored")
        os.makedirs(src)
        expected = {"noise.bin": (LARGE, write_noise(os.path.join(src, "noise.bin"), LARGE, SEED)),
                    "zz-after.txt": (len(AFTER), zlib.crc32(AFTER))}
        with open(os.path.join(src, "zz-after.txt"), "wb") as f:
            f.write(AFTER)

        exe = os.path.join(work, "stored.exe")
        status, printed, seconds, peak = ws.measured([sfx, "build", "-o", exe, "--x64", src])
        shutil.rmtree(src)
        print("     build: %.1f s, peak memory %s KiB, finished file %s bytes" % (seconds, peak, ws.file_size(exe)))
        check("build: status", status, 0)
        check.at_most("build: peak memory (MiB)", None if peak is None else peak / 1024, MEMORY_LIMIT_MIB)
        check("build with no terminal: no progress line", PROGRESS.findall(printed), [])
        with zipfile.ZipFile(exe) as archive:
            entries = {info.filename: info for info in archive.infolist()}
        noise, after = entries.get("stored/noise.bin"), entries.get("stored/zz-after.txt")
        check("the large entry is stored", noise and (noise.compress_type, noise.file_size), (0, LARGE))
        check("the entry after it lies past 2 GiB", after is not None and after.header_offset > 1 << 31, True)

        for name, args in (("unzip -t", ["unzip", "-tq", exe]), ("7z t", ["7z", "t", "-tzip", exe])):
            status, printed = timed(name, args)
            check(name, status, 0)
        status, printed = timed("bsdtar -tvf", ["bsdtar", "-tvf", exe])
        check("bsdtar -tvf lists both, the large one with its size",
              (status, "stored/zz-after.txt" in printed, bool(re.search(r" %d .*stored/noise\.bin" % LARGE, printed))),
              (0, True, True))
        started = time.monotonic()
        status, digest = piped_digest(["bsdtar", "-xOf", exe, "stored/noise.bin"])
        print("     bsdtar -xOf: %.1f s" % (time.monotonic() - started))
        check("bsdtar -xOf: the large entry's size and CRC-32", (status, digest), (0, expected["noise.bin"]))

        native = os.path.join(work, "native")
        status, printed, seconds, _ = ws.measured([sfx, "extract", exe, "-d", native])
        print("     ondrix-sfx extract: %.1f s" % seconds)
        check("ondrix-sfx extract: status", status, 0)
        check("ondrix-sfx extract with no terminal: no progress line", PROGRESS.findall(printed), [])
        check("ondrix-sfx extract: both files, size and CRC-32",
              ws.digest_differences(expected, ws.digest_tree(os.path.join(native, "stored"))), [])
        shutil.rmtree(native)

        with ws.WineSession() as wine:
            drive_c = os.path.join(wine.prefix, "drive_c")
            started = time.monotonic()
            status, boxes = wine.run(exe, ["/auto", "C:\\stored"], timeout=1800)
            print("     wine /auto: %.1f s" % (time.monotonic() - started))
            check("wine /auto: status and boxes", (status, boxes), (ws.EXIT_DONE, []))
            check("wine /auto: both files, size and CRC-32",
                  ws.digest_differences(expected, ws.digest_tree(os.path.join(drive_c, "stored", "stored"))), [])
            shutil.rmtree(os.path.join(drive_c, "stored"), ignore_errors=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return check.result()


if __name__ == "__main__":
    sys.exit(main())

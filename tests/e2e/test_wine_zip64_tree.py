#!/usr/bin/env python3
"""A finished file of 4.5 GiB of zeros and 70,000 small files, whose archive
needs ZIP64 for the large entry's size and for the count of entries,
extracted by `ondrix-sfx extract` and by the 64-bit stub under Wine
(unattended, /auto); each extraction is compared file by file (size and
CRC-32) with the source and removed before the next.  The build and the
native extraction run on a terminal of their own and show their progress
lines; the stub's meter moves while it writes the large file.  Times and
the builder's peak memory are printed.

Opt-in (ONDRIX_LARGE_TESTS=1): some ten minutes, and 4.5 GiB of disk at a
time (the source file is sparse, the finished file a few MiB).  The picture
of the dialog during the run goes to $ONDRIX_SCREENSHOTS as large_tree.png
when that is set."""
import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_support as ws  # noqa: E402
from test_wine_dialog import meter_moves  # noqa: E402

LARGE = 4608 << 20  # 4.5 GiB
SMALL_FILES = 70_000
MEMORY_LIMIT_MIB = 256
# The builder's progress line and the native extractor's (builder/terminal/progress.cpp).
BUILD_LINE = re.compile(r"(\d+)/(\d+) files, ([\d.]+) MB of ([\d.]+) MB")
EXTRACT_LINE = re.compile(r"\[ *(\d+)%\]")


def make_tree(root):
    os.makedirs(os.path.join(root, "big"))
    with open(os.path.join(root, "big", "zeros.bin"), "wb") as f:
        f.truncate(LARGE)
    for i in range(SMALL_FILES):
        folder = os.path.join(root, "small", "%03d" % (i // 1000))
        if i % 1000 == 0:
            os.makedirs(folder)
        with open(os.path.join(folder, "%05d.txt" % i), "wb") as f:
            f.write(b"small file %d\n" % i)


def main():
    _, sfx = ws.large_test_programs("extract 4.5 GiB and 70,000 files under Wine")
    ws.need_tools("script", "/usr/bin/time", "import", "convert", "Xvfb", "xdotool")
    ws.wine_programs()
    shots = os.environ.get("ONDRIX_SCREENSHOTS")
    check = ws.Checks()

    work = tempfile.mkdtemp(prefix="ondrix-large-tree-")
    try:
        src = os.path.join(work, "tree")
        make_tree(src)
        expected = ws.digest_tree(src)

        exe = os.path.join(work, "large.exe")
        status, printed, seconds, peak = ws.measured([sfx, "build", "-o", exe, "--x64", src], terminal=True)
        shutil.rmtree(src)
        print("     build: %.1f s, peak memory %s KiB, finished file %s bytes" % (seconds, peak, ws.file_size(exe)))
        check("build: status", status, 0)
        check.at_most("build: peak memory (MiB)", None if peak is None else peak / 1024, MEMORY_LIMIT_MIB)
        done = [float(line[2]) for line in BUILD_LINE.findall(printed)]
        print("     build: %d progress lines, %s" % (len(done), printed.split("\r")[-2:]))
        check("build on a terminal: progress lines with the bytes done growing",
              len(done) >= 2 and done[0] < done[-1], True)

        native = os.path.join(work, "native")
        status, printed, seconds, _ = ws.measured([sfx, "extract", exe, "-d", native], terminal=True)
        percents = [int(p) for p in EXTRACT_LINE.findall(printed)]
        print("     ondrix-sfx extract: %.1f s, %d progress lines, %s%%" % (seconds, len(percents), sorted(set(percents))))
        check("ondrix-sfx extract: status", status, 0)
        check("ondrix-sfx extract on a terminal: the percentage grows",
              len(set(percents)) >= 3 and percents == sorted(percents), True)
        check("ondrix-sfx extract: every file, size and CRC-32",
              ws.digest_differences(expected, ws.digest_tree(os.path.join(native, "tree"))), [])
        shutil.rmtree(native)

        with ws.WineSession() as wine:
            drive_c = os.path.join(wine.prefix, "drive_c")
            started = time.monotonic()
            program = wine.start(exe, ["/auto", "C:\\large"])
            output = ws.being_written(os.path.join(drive_c, "large", "tree", "big"), "zeros.bin", timeout=1200)
            check("wine: the meter moves while the large file is written",
                  output is not None and meter_moves(wine, program, output, None), True)
            if shots:
                program.screenshot(os.path.join(shots, "large_tree.png"))
            status = program.wait(timeout=3600)
            print("     wine /auto: %.1f s" % (time.monotonic() - started))
            check("wine /auto: status and boxes", (status, program.boxes()), (ws.EXIT_DONE, []))
            check("wine /auto: every file, size and CRC-32",
                  ws.digest_differences(expected, ws.digest_tree(os.path.join(drive_c, "large", "tree"))), [])
            shutil.rmtree(os.path.join(drive_c, "large"), ignore_errors=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return check.result()


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""A real payload past 4 GiB, opt-in (ONDRIX_LARGE_TESTS=1; several minutes
and a sparse file of 4.5 GiB, the finished file a few MiB).

One file of 4.5 GiB of zeros and 70,000 small files make a finished file
below 4 GiB whose archive needs ZIP64 for the large entry's size and for
the count of entries; its configuration block holds the total in two
halves (OPT_LARGE_TOTAL).  unzip -t and 7z t check every entry; the build's
time and peak memory (from /usr/bin/time -v) are printed, and the memory
must stay below 256 MiB."""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import SFX, need_tools  # noqa: E402

LARGE = 4608 << 20  # 4.5 GiB
SMALL_FILES = 70_000
MEMORY_LIMIT_KIB = 256 << 10
CONFIG_SIGNATURE = b"XKQ\x01sfx\x02"
OPT_LARGE_TOTAL = 0x8000000


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False, **kw)


class LargePayload(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="ondrix-zip64-large-")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def test_a_payload_past_4_gib(self):
        src = os.path.join(self.work, "payload")
        os.makedirs(os.path.join(src, "big"))
        with open(os.path.join(src, "big", "zeros.bin"), "wb") as f:
            f.truncate(LARGE)
        small_bytes = 0
        for i in range(SMALL_FILES):
            folder = os.path.join(src, "small", "%03d" % (i // 1000))
            if i % 1000 == 0:
                os.makedirs(folder)
            data = b"small file %d\n" % i
            small_bytes += len(data)
            with open(os.path.join(folder, "%05d.txt" % i), "wb") as f:
                f.write(data)

        exe = os.path.join(self.work, "large.exe")
        started = time.monotonic()
        out = run(["/usr/bin/time", "-v", SFX, "build", "--quiet", "-o", exe, src])
        build_seconds = time.monotonic() - started
        self.assertEqual(out.returncode, 0, out.stderr.decode()[-2000:])
        peak = int(re.search(rb"Maximum resident set size \(kbytes\): (\d+)", out.stderr).group(1))
        size = os.path.getsize(exe)
        print("build: %.1f s, peak memory %d KiB, finished file %d bytes" % (build_seconds, peak, size))
        self.assertLess(peak, MEMORY_LIMIT_KIB, "the builder stays below 256 MiB")
        self.assertLess(size, 1 << 32)

        with open(exe, "rb") as f:
            head = f.read(1 << 20)
            f.seek(max(0, size - (1 << 20)))
            tail = f.read()
        block = head.find(CONFIG_SIGNATURE)
        total_low, flags, total_high = struct.unpack_from("<I I I", head, block + 24)
        self.assertTrue(flags & OPT_LARGE_TOTAL)
        self.assertEqual(total_high << 32 | total_low, LARGE + small_bytes)
        self.assertIn(b"PK\x06\x06", tail, "a ZIP64 end record")

        for name, args in (
            ("ondrix-sfx test", [SFX, "test", exe]),
            ("unzip -t", ["unzip", "-tq", exe]),
            ("7z t", ["7z", "t", "-tzip", exe]),
        ):
            started = time.monotonic()
            out = run(args)
            print("%s: %.1f s" % (name, time.monotonic() - started))
            self.assertEqual(out.returncode, 0, name + ": " + out.stdout.decode()[-1500:] + out.stderr.decode())
        out = run(["7z", "l", "-tzip", "-slt", exe])
        self.assertIn(b"Size = %d" % LARGE, out.stdout)
        self.assertIn(b"Characteristics = Zip64", out.stdout)


if __name__ == "__main__":
    if os.environ.get("ONDRIX_LARGE_TESTS") != "1":
        print("skipped: set ONDRIX_LARGE_TESTS=1 to build and check a payload of 4.5 GiB")
        sys.exit(77)
    need_tools("unzip", "7z", "/usr/bin/time")
    unittest.main()

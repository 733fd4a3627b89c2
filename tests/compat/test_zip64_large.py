#!/usr/bin/env python3
"""A real payload past 4 GiB, opt-in (ONDRIX_LARGE_TESTS=1; several minutes
and a sparse file of 4.5 GiB, the finished file a few MiB).

One file of 4.5 GiB of zeros and 70,000 small files make a finished file
below 4 GiB whose archive needs ZIP64 for the large entry's size and for
the count of entries; its configuration block holds the total in two
halves (OPT_LARGE_TOTAL).  unzip -t and 7z t check every entry; the build's
time and peak memory (from /usr/bin/time -v) are printed, and the memory
must stay below 256 MiB.

4.5 GiB that does not compress (from a seeded generator) makes a program
and its archive beside it, an ordinary ZIP64 file that `ondrix-sfx test`
(through the program), unzip -t, 7z t and bsdtar accept."""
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
OPT_ARCHIVE_BESIDE = 0x10000000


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

    def test_an_archive_beside_the_program_past_4_gib(self):
        src = os.path.join(self.work, "noise")
        os.makedirs(src)
        # Two files of incompressible bytes, 4.5 GiB in all: AES-CTR of zeros
        # under a fixed key, fast and the same on every run.
        for name, size in (("a.bin", 3 << 30), ("b.bin", LARGE - (3 << 30))):
            with open(os.path.join(src, name), "wb") as f:
                made = subprocess.run(
                    "head -c %d /dev/zero | openssl enc -aes-128-ctr -nosalt -K 000102030405060708090a0b0c0d0e0f "
                    "-iv 00000000000000000000000000000000" % size, shell=True, stdout=f, check=False)
            self.assertEqual(made.returncode, 0)
            self.assertEqual(os.path.getsize(os.path.join(src, name)), size)
        exe = os.path.join(self.work, "big.exe")
        beside = os.path.join(self.work, "big.zip")
        started = time.monotonic()
        out = run(["/usr/bin/time", "-v", SFX, "build", "-o", exe, src])
        build_seconds = time.monotonic() - started
        self.assertEqual(out.returncode, 0, out.stderr.decode()[-2000:])
        peak = int(re.search(rb"Maximum resident set size \(kbytes\): (\d+)", out.stderr).group(1))
        print("build: %.1f s, peak memory %d KiB, program %d bytes, archive %d bytes" %
              (build_seconds, peak, os.path.getsize(exe), os.path.getsize(beside)))
        self.assertIn(b"big.zip: the archive, ", out.stdout)
        self.assertLess(peak, MEMORY_LIMIT_KIB, "the builder stays below 256 MiB")
        self.assertLess(os.path.getsize(exe), 1 << 20, "the program alone")
        self.assertGreater(os.path.getsize(beside), LARGE)
        with open(exe, "rb") as f:
            head = f.read()
        flags = struct.unpack_from("<I", head, head.find(CONFIG_SIGNATURE) + 28)[0]
        self.assertTrue(flags & OPT_ARCHIVE_BESIDE)
        for name, args in (
            ("ondrix-sfx test", [SFX, "test", exe]),
            ("unzip -t", ["unzip", "-tq", beside]),
            ("7z t", ["7z", "t", "-tzip", beside]),
            ("bsdtar -tf", ["bsdtar", "-tf", beside]),
        ):
            started = time.monotonic()
            out = run(args)
            print("%s: %.1f s" % (name, time.monotonic() - started))
            self.assertEqual(out.returncode, 0, name + ": " + out.stdout.decode()[-1500:] + out.stderr.decode())
        out = run([SFX, "info", exe])
        self.assertEqual(out.returncode, 0, out.stdout.decode()[-1500:] + out.stderr.decode())
        self.assertIn("beside the program, in " + beside, out.stdout.decode())


if __name__ == "__main__":
    if os.environ.get("ONDRIX_LARGE_TESTS") != "1":
        print("skipped: set ONDRIX_LARGE_TESTS=1 to build and check a payload of 4.5 GiB")
        sys.exit(77)
    need_tools("unzip", "7z", "bsdtar", "openssl", "/usr/bin/time")
    unittest.main()

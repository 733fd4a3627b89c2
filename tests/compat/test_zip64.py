#!/usr/bin/env python3
"""ZIP64 between ondrix-sfx and other tools.

ZIP64 archives written by Info-ZIP zip (-fz forces ZIP64), Python's zipfile
(force_zip64=True, seekable and streamed with data descriptors) and 7-Zip (an
entry read from standard input gets a ZIP64 field, its size being unknown)
become finished files that unzip, 7z, bsdtar, Python's zipfile and ondrix-sfx
test read with the same contents, and that need no ZIP64 records themselves; a
Deflate64 entry (7-Zip's -mm=Deflate64) is refused with what to do.

The builder's own ZIP64 records, written by ondrix_zip64_writer (the
builder's writer with lowered limits, so that small archives take the ZIP64
path), are checked by unzip -t, 7z t, bsdtar, Python's zipfile and ondrix-sfx
test (the extractor's engine): for entry sizes, local header offsets, the
entry count and all at once, from files, encrypted, and from an archive with
data descriptors.  With the program's size limit lowered too, the archive
goes beside the program: the same tools read that ZIP file as it is, and
`ondrix-sfx test` finds it by the program's name."""
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import BIN, SFX, Unseekable, need_tools, write_files  # noqa: E402

TOOLS_DIR = os.environ.get("ONDRIX_TEST_TOOLS") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "native", "tests")
WRITER = os.path.abspath(os.path.join(TOOLS_DIR, "ondrix_zip64_writer"))
STUB = os.path.abspath(os.path.join(BIN, "ondrix-stub.exe"))
PASSWORD = "Zip64 pw 9"


def run(args, cwd=None):
    return subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)


def make_tree(root):
    """A file of several 2 MiB pieces, small files, an empty folder."""
    rng = random.Random(64)
    text = b"".join(b"line %d of the ZIP64 sample\n" % i for i in range(20000))
    files = {
        "tree/large.bin": rng.randbytes(1 << 20) + text * 8,
        "tree/noise.bin": rng.randbytes(5000),
        "tree/empty.txt": b"",
    }
    for i in range(6):
        files["tree/many/f%d.txt" % i] = text[:i * 700]
    write_files(root, files)
    os.makedirs(os.path.join(root, "tree", "empty-folder"))
    return files


def zip64_records(data):
    """What ZIP64 records a file holds: its ZIP64 end record, and local
    headers with a ZIP64 field."""
    locals_with_field = 0
    at = data.find(b"PK\x03\x04")
    while at >= 0:
        n, x = struct.unpack_from("<HH", data, at + 26)
        extra = data[at + 30 + n:at + 30 + n + x]
        i = 0
        while i + 4 <= len(extra):
            field, length = struct.unpack_from("<HH", extra, i)
            if field == 1:
                locals_with_field += 1
            i += 4 + length
        at = data.find(b"PK\x03\x04", at + 4)
    return {"end": b"PK\x06\x06" in data and b"PK\x06\x07" in data, "locals": locals_with_field}


class Zip64Case(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="ondrix-zip64-")
        cls.src = os.path.join(cls.work, "src")
        cls.files = make_tree(cls.src)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def check_with_tools(self, exe, expected, password=None, program=None):
        """unzip -t, 7z t, bsdtar and zipfile read `exe` whole, with the
        contents `expected` (name -> bytes, folders ending in /), and so does
        the extractor's own engine (ondrix-sfx test of `program`, by default
        `exe` itself), which checks every ZIP64 value a record marks."""
        out = run([SFX, "test", program or exe, *(["--password", password] if password else [])])
        self.assertEqual(out.returncode, 0, "ondrix-sfx test: " + out.stderr.decode()[-600:])
        pw_unzip = ["-P", password] if password else []
        out = run(["unzip", "-t", *pw_unzip, exe])
        self.assertEqual(out.returncode, 0, "unzip -t: " + out.stdout.decode()[-600:] + out.stderr.decode()[-300:])
        self.assertIn(b"No errors detected", out.stdout)
        out = run(["7z", "t", "-tzip", "-p" + (password or ""), exe])
        self.assertEqual(out.returncode, 0, "7z t: " + out.stdout.decode()[-600:] + out.stderr.decode()[-300:])
        self.assertIn(b"Everything is Ok", out.stdout)
        out = run(["bsdtar", "-tf", exe])
        self.assertEqual(out.returncode, 0, "bsdtar -tf: " + out.stderr.decode()[-300:])
        self.assertEqual(sorted(out.stdout.decode().splitlines()), sorted(expected))
        if not password:
            out = run(["bsdtar", "-xOf", exe])
            self.assertEqual(out.returncode, 0, "bsdtar -xOf: " + out.stderr.decode()[-300:])
            self.assertEqual(len(out.stdout), sum(len(v) for v in expected.values()))
        with zipfile.ZipFile(exe) as z:
            if password:
                z.setpassword(password.encode())
            got = {i.filename: z.read(i) for i in z.infolist()}
        self.assertEqual(got, expected)


class Zip64Input(Zip64Case):
    """ZIP64 archives from real tools as --zip input."""

    def build_and_check(self, zip_path, expected):
        exe = zip_path + ".exe"
        out = run([SFX, "build", "--quiet", "-o", exe, "--zip", zip_path])
        self.assertEqual(out.returncode, 0, out.stderr.decode())
        with open(exe, "rb") as f:
            data = f.read()
        self.assertEqual(zip64_records(data), {"end": False, "locals": 0}, "written again without ZIP64")
        self.check_with_tools(exe, expected)

    def tree_contents(self):
        out = {}
        for name, data in self.files.items():
            out[name] = data
        out["tree/empty-folder/"] = b""
        return out

    def test_info_zip_forced_zip64(self):
        zip_path = os.path.join(self.work, "fz.zip")
        out = run(["zip", "-q", "-r", "-fz", zip_path, "tree"], cwd=self.src)
        self.assertEqual(out.returncode, 0, out.stderr.decode())
        with open(zip_path, "rb") as f:
            records = zip64_records(f.read())
        self.assertTrue(records["end"] and records["locals"] > 0, "zip -fz wrote ZIP64 records")
        expected = self.tree_contents()
        expected["tree/"] = b""
        expected["tree/many/"] = b""
        self.build_and_check(zip_path, expected)

    def test_python_force_zip64(self):
        for streamed in (False, True):
            target = Unseekable() if streamed else io.BytesIO()
            expected = {}
            with zipfile.ZipFile(target, "w") as z:
                for i, (name, data) in enumerate(sorted(self.files.items())):
                    method = zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED
                    info = zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6))
                    info.compress_type = method
                    with z.open(info, "w", force_zip64=True) as f:
                        f.write(data)
                    expected[name] = data
            data = bytes(target.data if streamed else target.getvalue())
            if streamed:
                self.assertIn(b"PK\x07\x08", data, "streamed: data descriptors")
            self.assertGreater(zip64_records(data)["locals"], 0)
            zip_path = os.path.join(self.work, "py%d.zip" % streamed)
            with open(zip_path, "wb") as f:
                f.write(data)
            self.build_and_check(zip_path, expected)

    def test_7zip_entry_from_standard_input(self):
        zip_path = os.path.join(self.work, "stdin7z.zip")
        data = self.files["tree/large.bin"]
        out = subprocess.run(["7z", "a", "-tzip", "-sistream.bin", zip_path], input=data,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
        self.assertEqual(out.returncode, 0, out.stderr.decode())
        with open(zip_path, "rb") as f:
            self.assertGreater(zip64_records(f.read())["locals"], 0, "7z -si wrote a ZIP64 field")
        self.build_and_check(zip_path, {"stream.bin": data})


    def test_deflate64_is_refused_with_what_to_do(self):
        zip_path = os.path.join(self.work, "deflate64.zip")
        out = run(["7z", "a", "-tzip", "-mm=Deflate64", zip_path, "tree/many/f5.txt"], cwd=self.src)
        self.assertEqual(out.returncode, 0, out.stderr.decode())
        exe = zip_path + ".exe"
        out = run([SFX, "build", "--quiet", "-o", exe, "--zip", zip_path])
        self.assertEqual(out.returncode, 1)
        message = out.stderr.decode()
        self.assertIn('entry "tree/many/f5.txt" uses Deflate64 (compression method 9)', message)
        self.assertIn("recompress the archive with deflate", message)
        self.assertFalse(os.path.exists(exe))


class Zip64Written(Zip64Case):
    """The builder's ZIP64 records, read by other tools."""

    def write(self, name, limits, *args):
        exe = os.path.join(self.work, name + ".exe")
        out = run([WRITER, STUB, exe, *[str(v) for v in limits], *args], cwd=self.src)
        self.assertEqual(out.returncode, 0, out.stderr.decode())
        with open(exe, "rb") as f:
            return exe, zip64_records(f.read())

    def expected_tree(self):
        expected = dict(self.files)
        expected["tree/empty-folder/"] = b""
        return expected

    def test_each_limit(self):
        big = 1 << 40
        cases = [
            ("sizes", (1000, big, 1 << 20), {"end": False, "locals": 6}),
            ("offsets", (big, 40000, 1 << 20), {"end": True, "locals": 0}),
            ("entries", (big, big, 4), {"end": True, "locals": 0}),
            ("all", (1, 1, 1), {"end": True, "locals": 7}),
        ]
        for name, limits, records in cases:
            with self.subTest(name):
                exe, found = self.write(name, limits, "tree")
                self.assertEqual(found, records)
                self.check_with_tools(exe, self.expected_tree())

    def test_encrypted(self):
        exe, found = self.write("encrypted", (1, 1, 1), "--password", PASSWORD, "tree")
        # Every file: an empty one takes its encryption header.
        self.assertEqual(found, {"end": True, "locals": 9})
        self.check_with_tools(exe, self.expected_tree(), PASSWORD)

    def test_from_an_archive_with_data_descriptors(self):
        target = Unseekable()
        expected = {}
        with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
            for name, data in sorted(self.files.items()):
                with z.open(name, "w") as f:
                    f.write(data)
                expected[name] = data
        zip_path = os.path.join(self.work, "descriptors.zip")
        with open(zip_path, "wb") as f:
            f.write(target.data)
        exe, found = self.write("descriptors", (1, 1, 1), "--zip", zip_path)
        # Every file: an empty one deflated takes two bytes.
        self.assertEqual(found, {"end": True, "locals": 9})
        with open(exe, "rb") as f:
            self.assertEqual(f.read().count(b"PK\x07\x08"), 9, "descriptors with the signature")
        self.check_with_tools(exe, expected)

    def test_an_archive_beside_the_program(self):
        # Past the program's limit the archive goes into big.zip, with ZIP64
        # records as well; the program keeps only its head.
        exe, _ = self.write("big", (1, 1, 1), "--limit", "4096", "tree")
        beside = os.path.join(self.work, "big.zip")
        with open(beside, "rb") as f:
            self.assertEqual(zip64_records(f.read()), {"end": True, "locals": 7})
        with open(exe, "rb") as f:
            self.assertNotIn(b"PK\x03\x04", f.read(), "no entry in the program")
        self.check_with_tools(beside, self.expected_tree(), program=exe)
        out = run([SFX, "info", exe])
        self.assertEqual(out.returncode, 0, out.stderr.decode())
        self.assertIn("OPT_ARCHIVE_BESIDE", out.stdout.decode())
        self.assertIn("archive:           beside the program, in " + beside, out.stdout.decode())
        os.remove(beside)
        out = run([SFX, "test", exe])
        self.assertEqual(out.returncode, 4)
        self.assertIn("Cannot find " + beside, out.stderr.decode())


if __name__ == "__main__":
    need_tools("zip", "unzip", "7z", "bsdtar")
    missing = [p for p in (WRITER, STUB) if not os.path.exists(p)]
    if missing:
        print("skipped: missing " + ", ".join(missing))
        sys.exit(77)
    unittest.main()

#!/usr/bin/env python3
"""Archives made by real tools, turned into self-extractors and extracted with
the stub's own engine (`ondrix-sfx extract`); every file is compared with the
source, byte for byte and by time stamp."""
import os
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import SFX, SourceTreeCase, Unseekable, need_tools, tree_of  # noqa: E402

PASSWORD = "s3cret pass"


def python_zip(src, dest, streamed):
    names = sorted(os.path.relpath(os.path.join(d, f), src) for d, _, fs in os.walk(src) for f in fs)
    sink = Unseekable() if streamed else open(dest, "wb")
    with zipfile.ZipFile(sink, "w", compression=zipfile.ZIP_DEFLATED) as z:
        for name in names:
            z.write(os.path.join(src, name), name)
    if streamed:
        with open(dest, "wb") as f:
            f.write(sink.data)
    else:
        sink.close()


# name -> (command run in the source folder, or a callable, encrypted)
MAKERS = {
    "zip-deflate": (lambda src, out: ["zip", "-qr", "-9", out, "."], False),
    "zip-stored": (lambda src, out: ["zip", "-qr", "-0", out, "."], False),
    "zip-encrypted": (lambda src, out: ["zip", "-qr", "-P", PASSWORD, out, "."], True),
    "zip-pipe": (lambda src, out: ["sh", "-c", f"zip -qr - . > '{out}'"], False),
    "zip-pipe-encrypted": (lambda src, out: ["sh", "-c", f"zip -qr -P '{PASSWORD}' - . > '{out}'"], True),
    "7z-deflate": (lambda src, out: ["7z", "a", "-tzip", "-bso0", "-bsp0", out, "."], False),
    "7z-zipcrypto": (lambda src, out: ["7z", "a", "-tzip", "-bso0", "-bsp0", f"-p{PASSWORD}",
                                       "-mem=ZipCrypto", out, "."], True),
    "bsdtar": (lambda src, out: ["bsdtar", "--format", "zip", "-cf", out, "."], False),
    "python-zipfile": (lambda src, out: python_zip(src, out, streamed=False), False),
    "python-zipfile-streamed": (lambda src, out: python_zip(src, out, streamed=True), False),
}


class ExtractRealArchives(SourceTreeCase):
    work_prefix = "ondrix-compat-"

    def make_sfx(self, name):
        maker, encrypted = MAKERS[name]
        archive = os.path.join(self.work, name + ".zip")
        if os.path.exists(archive):
            os.remove(archive)
        cmd = maker(self.src, archive)
        if cmd is not None:
            subprocess.run(cmd, cwd=self.src, check=True)
        exe = os.path.join(self.work, name + ".exe")
        subprocess.run([SFX, "build", "-o", exe, "--zip", archive], check=True)
        return exe, encrypted

    def extract(self, exe, *extra):
        dest = tempfile.mkdtemp(dir=self.work)
        proc = subprocess.run([SFX, "extract", exe, "-d", dest, "--quiet", *extra],
                              capture_output=True, text=True, stdin=subprocess.DEVNULL)
        return proc, dest

    def test_every_tool_extracts_exactly(self):
        for name in MAKERS:
            with self.subTest(tool=name):
                exe, encrypted = self.make_sfx(name)
                extra = ["--password", PASSWORD] if encrypted else []
                proc, dest = self.extract(exe, *extra)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(tree_of(dest), self.expected)

    def test_encrypted_with_wrong_and_without_password(self):
        for name in ("zip-encrypted", "7z-zipcrypto", "zip-pipe-encrypted"):
            exe, _ = self.make_sfx(name)
            for extra, text in ((["--password", "wrong"], "Incorrect password specified"),
                                ([], "No password specified")):
                with self.subTest(tool=name, password=extra):
                    proc, dest = self.extract(exe, *extra)
                    self.assertNotEqual(proc.returncode, 0)
                    self.assertIn(text, proc.stderr)
                    files = [f for _, _, fs in os.walk(dest) for f in fs]
                    self.assertEqual(files, [], "no output file of a refused entry")


if __name__ == "__main__":
    need_tools("zip", "7z", "bsdtar")
    unittest.main()

"""Shared pieces of the compatibility tests."""
import io
import os
import random
import shutil
import sys
import tempfile
import unittest

BIN = os.environ.get("ONDRIX_BIN") or os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin")
SFX = os.path.abspath(os.path.join(BIN, "ondrix-sfx"))

class Unseekable(io.RawIOBase):
    """A write-only stream without tell or seek, as a pipe is: zipfile
    cannot go back to a header and writes data descriptors.  What is written
    collects in `data`."""

    def __init__(self):
        super().__init__()
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


# DOS times are local; keep the comparison independent of the machine's zone.
os.environ["TZ"] = "UTC"


def need_tools(*tools):
    """Exit with the skip code when a tool is missing."""
    missing = [t for t in tools if shutil.which(t) is None]
    if not os.path.exists(SFX):
        missing.append(SFX)
    if missing:
        print("skipped: missing " + ", ".join(missing))
        sys.exit(77)


def write_files(root, files):
    """Writes each of `files` (relative name: bytes) under `root`."""
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def make_source_tree(root, seed=11):
    """A small tree that crosses the block and window sizes of the engine."""
    rng = random.Random(seed)
    text = b"".join(b"line %d of the Ondrix test data, some words repeat\n" % i for i in range(3000))
    files = {
        "empty.txt": b"",
        "one.bin": b"\x00",
        "b2047.bin": rng.randbytes(2047),
        "b2048.bin": rng.randbytes(2048),
        "b2049.bin": rng.randbytes(2049),
        "docs/text5000.txt": text[:5000],
        "docs/w32768.txt": text[:32768],
        "docs/w32769.txt": text[:32769],
        "docs/deep/er/big.txt": text * 4,
        "docs/deep/er/noise.bin": rng.randbytes(100_000),
    }
    stamp = 1_600_000_000  # even seconds: DOS times keep two-second steps
    for i, (name, data) in enumerate(sorted(files.items())):
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (stamp + 7200 * i, stamp + 7200 * i))


def tree_of(root):
    """Relative path -> (content, mtime) of every file below root."""
    out = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, root)] = (f.read(), int(os.stat(path).st_mtime))
    return out


class SourceTreeCase(unittest.TestCase):
    """Tests over one source tree made for the class (self.src, its contents
    self.expected) in a scratch folder (self.work) removed at the end."""
    work_prefix = "ondrix-compat-"

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix=cls.work_prefix)
        cls.src = os.path.join(cls.work, "src")
        make_source_tree(cls.src)
        cls.expected = tree_of(cls.src)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

#!/usr/bin/env python3
"""Finished files made by ondrix-sfx from a sample folder and from archives
written by real tools (Info-ZIP zip, 7-Zip, bsdtar, Python's zipfile, streamed
and encrypted variants) are plain ZIP archives with a prefix to unzip, 7z and
Python's zipfile, carry their contents unchanged, are valid PE files whose
image ends where the Preamble and the archive begin (appended data, in no
section) and which end with the end record, and can be read front to back the
way the extractor reads them (sizes from local headers, 16 bytes after data
with bit 3)."""
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import BIN, SFX, write_files  # noqa: E402

PASSWORD = "Secret pw 7"
TOOLS = ["zip", "unzip", "7z", "bsdtar"]
HAVE_TEST_COMMAND = False


def run(args, cwd=None, input_bytes=None, stdout=None):
    return subprocess.run(args, cwd=cwd, input=input_bytes, stdout=stdout or subprocess.PIPE,
                          stderr=subprocess.PIPE, check=False)


def make_sample(root):
    rng = random.Random(5)
    text = b"".join(b"line %d of the sample, words repeat\n" % i for i in range(2000))
    files = {
        "sample/readme.txt": text[:3000],
        "sample/empty.txt": b"",
        "sample/noise.bin": rng.randbytes(20000),
        "sample/with blank/name.txt": b"blank in the folder name\n",
        "sample/docs/deep/big.txt": text * 3,
    }
    write_files(root, files)
    os.makedirs(os.path.join(root, "sample", "empty-folder"))
    return {name[len("sample/"):]: data for name, data in files.items()}


def make_fake_stub(pe32_plus=False):
    """A minimal PE with one data section holding an unfilled configuration block."""
    f = bytearray(0x600)
    f[0:2] = b"MZ"
    struct.pack_into("<I", f, 60, 0x80)
    f[0x80:0x84] = b"PE\0\0"
    opt = 240 if pe32_plus else 224
    struct.pack_into("<HHIIIHH", f, 0x84, 0x8664 if pe32_plus else 0x14C, 1, 0, 0, 0, opt, 0x102)
    o = 0x98
    struct.pack_into("<H", f, o, 0x20B if pe32_plus else 0x10B)
    struct.pack_into("<I", f, o + 16, 0x1000)
    struct.pack_into("<II", f, o + 32, 0x1000, 0x200)
    struct.pack_into("<II", f, o + 56, 0x2000, 0x400)
    struct.pack_into("<I", f, o + (108 if pe32_plus else 92), 16)
    sec = o + opt
    f[sec:sec + 8] = b".data\0\0\0"
    struct.pack_into("<IIII", f, sec + 8, 0x200, 0x1000, 0x200, 0x400)
    struct.pack_into("<I", f, sec + 36, 0xC0000040)
    f[0x410:0x418] = b"XKQ\x01sfx\x02"
    return bytes(f)


def walk_like_extractor(data, archive_offset):
    """Names and payload of each local entry, read front to back."""
    at = archive_offset
    entries = []
    while True:
        sig = data[at:at + 4]
        at += 4
        if sig == b"PK\x03\x04":
            flags, method, _, _, crc, csize, usize, n, x = struct.unpack_from("<HHHHIIIHH", data, at + 2)
            name = data[at + 26:at + 26 + n].decode("utf-8", "replace")
            at += 26 + n + x
            directory = name.endswith("/") or name.endswith("\\")
            take = (csize if usize == 0 else 0) if directory else csize
            at += take
            if flags & 8:
                if data[at:at + 4] != b"PK\x07\x08" or struct.unpack_from("<III", data, at + 4) != (crc, csize, usize):
                    raise AssertionError(f"{name}: no matching 16-byte data descriptor")
                at += 16
            entries.append(name)
        elif sig == b"PK\x01\x02":
            n, x, c = struct.unpack_from("<HHH", data, at + 24)
            at += 42 + n + x + c
        elif sig == b"PK\x05\x06":
            return entries
        else:
            raise AssertionError(f"unexpected record {sig!r} at {at - 4}")


def config_of(data):
    at = data.find(b"XKQ\x01sfx\x02")
    stub_crc, archive, preamble, end, total, options = struct.unpack_from("<IIIIII", data, at + 8)
    return at, dict(stub_crc=stub_crc, archive=archive, preamble=preamble, end=end, total=total, options=options)


def check_output(exe, expected, password, encrypted, problems, label):
    """expected: relative name -> bytes for files, name ending in / for empty folders."""
    def fail(text):
        problems.append(f"{label}: {text}")

    with open(exe, "rb") as f:
        data = f.read()
    info = run([SFX, "info", exe])
    if info.returncode != 0:
        fail("info: " + info.stdout.decode() + info.stderr.decode())
    elif encrypted != (b"OPT_ENCRYPTED" in info.stdout):
        fail("OPT_ENCRYPTED " + ("missing" if encrypted else "set without encryption"))

    _, cfg = config_of(data)
    pe = struct.unpack_from("<I", data, 60)[0]
    count, optional = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    image_end, names = 0, []
    for i in range(count):
        at = pe + 24 + optional + 40 * i
        names.append(data[at:at + 8].rstrip(b"\0"))
        raw_size, raw_at = struct.unpack_from("<II", data, at + 16)
        if raw_size:
            image_end = max(image_end, raw_at + raw_size)
    if image_end != cfg["preamble"] or b"_ondrix_" in names:
        fail(f"the Preamble at {cfg['preamble']:#x} does not follow the image (sections {names}, "
             f"ending at {image_end:#x})")
    comment = struct.unpack_from("<H", data, cfg["end"] + 20)[0]
    if cfg["end"] + 22 + comment != len(data):
        fail(f"the file does not end with the end record ({len(data)} bytes, end record at {cfg['end']:#x})")
    objdump = shutil.which("x86_64-w64-mingw32-objdump")
    if objdump:
        out = run([objdump, "-h", exe])
        if out.returncode != 0:
            fail("objdump -h does not read the file: " + out.stderr.decode()[-300:])

    walked = None
    try:
        walked = walk_like_extractor(data, cfg["archive"])
    except (AssertionError, struct.error) as e:
        fail(f"front-to-back walk: {e}")

    if HAVE_TEST_COMMAND:
        # The extractor's own engine, run natively.
        out = run([SFX, "test", exe, *(["--password", password] if password else [])])
        if out.returncode != 0:
            fail("ondrix-sfx test: " + out.stdout.decode()[-300:] + out.stderr.decode()[-300:])

    pw = ["-P", password] if password else []
    out = run(["unzip", "-t", *pw, exe])
    if out.returncode != 0:
        fail("unzip -t: " + out.stdout.decode()[-400:] + out.stderr.decode()[-400:])
    out = run(["7z", "t", "-tzip", "-p" + (password or ""), exe])
    if out.returncode != 0 or b"Everything is Ok" not in out.stdout:
        fail("7z t: " + out.stdout.decode()[-400:] + out.stderr.decode()[-400:])
    elif b"WARNING" in out.stdout.upper() or b"WARNING" in out.stderr.upper():
        # e.g. "There are data after the end of archive"
        fail("7z t warns: " + out.stdout.decode()[-400:] + out.stderr.decode()[-400:])
    try:
        with zipfile.ZipFile(exe) as z:
            if password:
                z.setpassword(password.encode())
            bad = z.testzip()
            if bad is not None:
                fail(f"zipfile testzip: {bad}")
            got = {}
            for item in z.infolist():
                got[item.filename] = b"" if item.is_dir() else z.read(item)
                if encrypted and not item.is_dir() and not item.flag_bits & 1:
                    fail(f"{item.filename} is not encrypted")
        if walked is not None and sorted(walked) != sorted(got):
            fail("the front-to-back walk meets other entries than the central directory lists")
        files = {k: v for k, v in got.items() if not k.endswith("/")}
        want_files = {k: v for k, v in expected.items() if not k.endswith("/")}
        if files != want_files:
            fail(f"contents differ: {sorted(set(files) ^ set(want_files)) or 'same names, other bytes'}")
        folders = {k for k in got if k.endswith("/")}
        missing = {k for k in expected if k.endswith("/")} - folders
        if missing:
            fail(f"empty folders missing: {sorted(missing)}")
        if cfg["total"] != sum(len(v) for v in files.values()):
            fail("total_size is not the sum of the sizes")
    except (zipfile.BadZipFile, RuntimeError, KeyError) as e:
        fail(f"zipfile: {e}")


class Unseekable(io.RawIOBase):
    def __init__(self, target):
        self.target = target

    def writable(self):
        return True

    def write(self, b):
        self.target.write(b)
        return len(b)


def python_zip(src, dest, streamed):
    def add(z):
        for folder, dirs, names in sorted(os.walk(os.path.join(src, "sample"))):
            rel = os.path.relpath(folder, src)
            if not names and not dirs:
                z.writestr(rel + "/", b"")
            for name in sorted(names):
                path = os.path.join(folder, name)
                with open(path, "rb") as f, z.open(os.path.join(rel, name), "w") as out:
                    out.write(f.read())

    with open(dest, "wb") as target:
        if streamed:
            with zipfile.ZipFile(Unseekable(target), "w", zipfile.ZIP_DEFLATED) as z:
                add(z)
        else:
            with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
                add(z)


def zip_of(path, entries):
    """entries: (name, data, host system or None, external attributes or None)."""
    with zipfile.ZipFile(path, "w") as z:
        for name, data, host, attributes in entries:
            info = zipfile.ZipInfo(name)
            if host is not None:
                info.create_system = host
            if attributes is not None:
                info.external_attr = attributes
            z.writestr(info, data)
    return path


def check_windows_names(work, stub, problems):
    """Archives the stub could not extract whole on Windows are refused; a
    folder marked only by its DOS attribute is extracted as a folder; an end
    record that other readers see otherwise is refused as damaged."""
    refused = {
        "a.txt and a.txt.": [("a.txt", b"1", None, None), ("a.txt.", b"2", None, None)],
        "b.txt and b.txt blank": [("b.txt", b"1", None, None), ("b.txt ", b"2", None, None)],
        "d/x and d./x": [("d/x", b"1", None, None), ("d./x", b"2", None, None)],
        "a and a/b": [("a", b"1", None, None), ("a/b", b"2", None, None)],
        "A/b and a": [("A/b", b"1", None, None), ("a", b"2", None, None)],
    }
    for label, entries in refused.items():
        path = zip_of(os.path.join(work, "names.zip"), entries)
        exe = os.path.join(work, "names.exe")
        if os.path.exists(exe):
            os.remove(exe)
        out = run([SFX, "build", "-o", exe, "--stub", stub, "--zip", path])
        if out.returncode != 1 or os.path.exists(exe):
            problems.append(f"{label}: not refused ({out.returncode}, {out.stderr.decode()[-200:]})")

    # "dir" with the DOS directory bit, as Windows tools write it, then a file in it.
    path = zip_of(os.path.join(work, "dos-folder.zip"),
                  [("dir", b"", 0, 0x10), ("dir/f.txt", b"inside\n", None, None)])
    exe = os.path.join(work, "dos-folder.exe")
    out = run([SFX, "build", "-o", exe, "--stub", stub, "--zip", path])
    if out.returncode != 0:
        problems.append("DOS folder attribute: build failed: " + out.stderr.decode()[-300:])
    else:
        for tool, command in (("ondrix-sfx extract", [SFX, "extract", exe, "--quiet", "-d"]),
                              ("unzip", ["unzip", "-q", exe, "-d"])):
            dest = os.path.join(work, "dos-folder-" + tool.split()[0])
            os.makedirs(dest)
            out = run([*command, dest])
            inside = os.path.join(dest, "dir", "f.txt")
            if out.returncode != 0 or not os.path.isfile(inside) or open(inside, "rb").read() != b"inside\n":
                problems.append(f"DOS folder attribute: {tool} did not make dir/f.txt: {out.stderr.decode()[-300:]}")

    # A whole archive, then one whose end record's comment is cut: other
    # readers take the last end record.
    first = io.BytesIO()
    with zipfile.ZipFile(first, "w") as z:
        z.writestr("first.txt", b"1")
    second = io.BytesIO()
    with zipfile.ZipFile(second, "w") as z:
        z.writestr("second.txt", b"2")
        z.comment = b"a comment"
    path = os.path.join(work, "cut-comment.zip")
    with open(path, "wb") as f:
        f.write(first.getvalue() + second.getvalue()[:-4])
    with zipfile.ZipFile(path) as z:
        if z.namelist() != ["second.txt"]:
            problems.append(f"cut comment: the fixture reads as {z.namelist()} in Python, not the last archive")
    exe = os.path.join(work, "cut-comment.exe")
    out = run([SFX, "build", "-o", exe, "--stub", stub, "--zip", path])
    if out.returncode != 1 or b"damaged" not in out.stderr:
        problems.append(f"cut comment: not refused as damaged ({out.returncode}, {out.stderr.decode()[-200:]})")


def main():
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if not os.path.exists(SFX):
        missing.append(SFX)
    if missing:
        print("skipped: missing " + ", ".join(missing))
        return 77
    global HAVE_TEST_COMMAND
    HAVE_TEST_COMMAND = b"\n  test " in run([SFX, "--help"]).stdout
    work = tempfile.mkdtemp(prefix="ondrix-builder-compat-")
    problems = []
    try:
        src = os.path.join(work, "src")
        os.makedirs(src)
        files = make_sample(src)
        expected = {"sample/" + k: v for k, v in files.items()}
        expected["sample/empty-folder/"] = b""

        stubs = []
        for name, x64 in (("ondrix-stub.exe", False), ("ondrix-stub-x64.exe", True)):
            real = os.path.join(BIN, name)
            if os.path.exists(real):
                stubs.append((name, real))
            else:
                fake = os.path.join(work, "fake-" + name)
                with open(fake, "wb") as f:
                    f.write(make_fake_stub(x64))
                stubs.append(("fake " + name, fake))
        stub = stubs[0][1]

        archives = os.path.join(work, "zips")
        os.makedirs(archives)
        sample = os.path.join(src, "sample")
        # label -> (command or callable making the archive, password, made encrypted)
        makers = [
            ("zip -r", lambda p: run(["zip", "-q", "-r", p, "sample"], cwd=src), None),
            ("zip -0", lambda p: run(["zip", "-q", "-0", "-r", p, "sample"], cwd=src), None),
            ("zip -e -P", lambda p: run(["zip", "-q", "-r", "-e", "-P", PASSWORD, p, "sample"], cwd=src), PASSWORD),
            ("zip streamed", lambda p: run(["sh", "-c", f"zip -q -r - sample | cat > '{p}'"], cwd=src), None),
            ("zip streamed -e", lambda p: run(["sh", "-c", f"zip -q -r -P '{PASSWORD}' - sample | cat > '{p}'"],
                                              cwd=src), PASSWORD),
            ("7z a -tzip", lambda p: run(["7z", "a", "-tzip", p, "sample"], cwd=src), None),
            ("7z ZipCrypto", lambda p: run(["7z", "a", "-tzip", "-p" + PASSWORD, "-mem=ZipCrypto", p, "sample"],
                                           cwd=src), PASSWORD),
            ("bsdtar zip", lambda p: run(["bsdtar", "--format", "zip", "-cf", p, "sample"], cwd=src), None),
            ("python zipfile", lambda p: python_zip(src, p, False), None),
            ("python zipfile unseekable", lambda p: python_zip(src, p, True), None),
        ]
        builds = [
            ("folder", [sample], None, []),
            ("folder, password", [sample], PASSWORD, ["--password", PASSWORD]),
            ("folder, all options", [sample], None,
             ["--folder", "C:\\Ondrix", "--auto", "--overwrite", "--caption", "Cap", "--setup-title",
              "--message", "Go?", "--query", "ok-cancel", "--info", "About", "--crc-from-sections"]),
            ("folder, no crc", [sample], None, ["--no-crc"]),
        ]
        for label, maker, password in makers:
            path = os.path.join(archives, label.replace(" ", "_") + ".zip")
            result = maker(path)
            if result is not None and result.returncode != 0:
                problems.append(f"{label}: making the archive failed: {result.stderr.decode()[-300:]}")
                continue
            builds.append((label, ["--zip", path], password, []))
            if password is None and label == "zip streamed":
                builds.append((label + " + --password", ["--zip", path], PASSWORD, ["--password", PASSWORD]))
            if password is not None:
                # The given password must fit the check bytes the tool wrote.
                builds.append((label + " + same --password", ["--zip", path], PASSWORD, ["--password", PASSWORD]))
                refused = os.path.join(work, "refused.exe")
                out = run([SFX, "build", "-o", refused, "--stub", stub, "--password", "not " + PASSWORD,
                           "--zip", path])
                if out.returncode != 1 or os.path.exists(refused):
                    problems.append(f"{label}: another password was not refused")

        for stub_label, stub_path in stubs:
            for label, inputs, password, extra in builds:
                if stub_path != stub and label not in ("folder", "zip streamed -e"):
                    continue  # the second stub: a plain and an encrypted case
                full = f"{label} [{stub_label}]"
                exe = os.path.join(work, "out", full.replace(" ", "_").replace("/", "_") + ".exe")
                os.makedirs(os.path.dirname(exe), exist_ok=True)
                out = run([SFX, "build", "-o", exe, "--stub", stub_path, *extra, *inputs])
                if out.returncode != 0:
                    problems.append(f"{full}: build failed: {out.stderr.decode()}")
                    continue
                check_output(exe, expected, password, password is not None, problems, full)
                print(f"checked {full}")

        check_windows_names(work, stub, problems)
        print("checked names Windows takes otherwise")

        # Reproducible: the same folder twice gives the same bytes.
        a, b = os.path.join(work, "r1.exe"), os.path.join(work, "r2.exe")
        built = [run([SFX, "build", "-o", p, "--stub", stub, sample]) for p in (a, b)]
        failed = [out for out in built if out.returncode != 0]
        if failed:
            problems.append(f"a reproducible build failed: exit {failed[0].returncode} {failed[0].stderr.decode()}")
        else:
            with open(a, "rb") as fa, open(b, "rb") as fb:
                if fa.read() != fb.read():
                    problems.append("two builds of the same folder differ")
    finally:
        shutil.rmtree(work, ignore_errors=True)

    for p in problems:
        print("FAIL " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

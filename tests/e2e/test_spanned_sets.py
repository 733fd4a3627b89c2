#!/usr/bin/env python3
"""Spanned sets made by ondrix-sfx build --span from a real tree extract byte
for byte through ondrix-sfx extract, for several volume sizes, .EXE and .ZIP
volumes, plain and encrypted; every disk's files fit its size and carry its
label; the end record and the central directory on their disks point at
every entry, which Python's zipfile then reads with its CRCs.  A set read with a disk missing, a disk out of order or a volume cut
short ends with its box and leaves the files extracted before it whole; a
disk that lost a whole entry at a record boundary fails extract (status 4,
"Invalid ZIP header") and test; a volume size too small for a header, one
that needs more than 65534 volumes, or a set that would need ZIP64 records
(a file of 4 GiB), is refused."""
import filecmp
import glob
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

INVALID_HEADER = "Invalid ZIP header.  Possible cause: file transfer error."


def run(*args, **kwargs):
    return subprocess.run(list(args), capture_output=True, text=True, check=False, stdin=subprocess.DEVNULL, **kwargs)


def make_tree(root):
    rng = random.Random(5)
    os.makedirs(os.path.join(root, "docs", "deep"))
    os.makedirs(os.path.join(root, "empty"))
    files = {
        "noise.bin": bytes(rng.getrandbits(8) for _ in range(150_000)),
        "docs/text.txt": "".join(f"line {i} of the text\n" for i in range(20_000)).encode(),
        "docs/deep/small.txt": b"small\n",
        "zero.txt": b"",
        "mixed.dat": b"".join(bytes(rng.getrandbits(8) for _ in range(500)) + b"a" * 3000 for _ in range(30)),
    }
    for name, data in files.items():
        with open(os.path.join(root, name), "wb") as f:
            f.write(data)


def same_tree(a, b):
    cmp = filecmp.dircmp(a, b)
    if cmp.left_only or cmp.right_only or cmp.diff_files or cmp.funny_files:
        return False
    mismatch = filecmp.cmpfiles(a, b, cmp.common_files, shallow=False)[1]
    return not mismatch and all(same_tree(os.path.join(a, d), os.path.join(b, d)) for d in cmp.common_dirs)


def disks(out_exe):
    stem = os.path.splitext(out_exe)[0]
    return sorted(glob.glob(stem + ".disk*"), key=lambda d: int(d.rsplit("disk", 1)[1]))


def drop_whole_entry(volume, names):
    """Removes from the volume's bytes the first local entry that lies whole
    in it with another record right after it; its name, or None."""
    with open(volume, "rb") as f:
        data = f.read()
    at = data.find(b"PK\x03\x04")
    while at >= 0 and at + 30 <= len(data):
        flags, size, name_length, extra_length = (struct.unpack_from("<H", data, at + 6)[0],
                                                  struct.unpack_from("<I", data, at + 18)[0],
                                                  *struct.unpack_from("<HH", data, at + 26))
        name = data[at + 30:at + 30 + name_length].decode("latin-1")
        end = at + 30 + name_length + extra_length + size + (16 if flags & 8 else 0)
        if name in names and data[end:end + 2] == b"PK":
            with open(volume, "wb") as f:
                f.write(data[:at] + data[end:])
            return name
        at = data.find(b"PK\x03\x04", at + 1)
    return None


def lost_entry_problems(sfx, tmp):
    """A set of small files over disks of 9000 bytes, whose second disk lost
    one whole entry: the walk meets the next record as if nothing were
    missing, and only the directory tells."""
    problems = []
    tree = os.path.join(tmp, "small-tree")
    os.makedirs(tree)
    rng = random.Random(11)
    names = []
    for i in range(12):
        with open(os.path.join(tree, f"f{i:02d}.bin"), "wb") as f:
            f.write(rng.randbytes(1500))
        names.append(f"small-tree/f{i:02d}.bin")
    out_exe = os.path.join(tmp, "lost", "SETUP.exe")
    os.makedirs(os.path.dirname(out_exe))
    built = run(sfx, "build", "-o", out_exe, "--span", "9000", "--first-volume", "40k", tree)
    if built.returncode != 0:
        return [f"lost entry: build failed: {built.stderr}"]
    folders = disks(out_exe)
    first = os.path.join(folders[0], "SETUP.EXE")
    whole = run(sfx, "test", first, "--volumes", *folders[1:])
    if whole.returncode != 0:
        problems.append(f"lost entry: the whole set fails test: {whole.returncode} {whole.stderr!r}")
    lost = drop_whole_entry(os.path.join(folders[1], "SETUP.ZIP"), names) if len(folders) > 2 else None
    if lost is None:
        return problems + [f"lost entry: no whole entry on disk 2 of {len(folders)}"]
    dest = os.path.join(tmp, "lost-out")
    done = run(sfx, "extract", first, "-d", dest, "--volumes", *folders[1:])
    if done.returncode != 4 or INVALID_HEADER not in done.stderr:
        problems.append(f"lost entry {lost}: extract: exit {done.returncode}, {done.stderr!r}")
    if os.path.exists(os.path.join(dest, lost)):
        problems.append(f"lost entry {lost}: extracted anyway")
    tested = run(sfx, "test", first, "--volumes", *folders[1:])
    if tested.returncode == 0 or INVALID_HEADER not in tested.stderr:
        problems.append(f"lost entry {lost}: test: exit {tested.returncode}, {tested.stderr!r}")
    return problems


def volume_files(folders, exe):
    """Each disk's archive file, whose offsets count from its own start (on
    disk 1 of .ZIP volumes the .ZIP beside the program)."""
    name = "SETUP.EXE" if exe else "SETUP.ZIP"
    return [open(os.path.join(folder, name), "rb").read() for folder in folders]


def relink(volumes):
    """Reads a set the way a reader of split archives does: the end record at
    the end of the last volume, the central directory from the disk and
    offset it names, every local header from the disk and offset of its
    central record, the data over the disks it breaks across.  Returns the
    archive in one piece (disk 0 everywhere), or a problem."""
    last = volumes[-1]
    end = len(last) - 22
    sig, disk, central_disk, here, total, central_size, central_offset, comment = struct.unpack_from("<IHHHHIIH", last, end)
    if sig != 0x06054B50 or comment != 0:
        return None, "no end record at the end of the last volume"
    if disk != len(volumes) - 1:
        return None, f"the end record names disk {disk} of {len(volumes)}"
    entries, records = [], []
    d, at, size, on_end_disk = central_disk, central_offset, 0, 0
    for i in range(total):
        if at + 46 > len(volumes[d]) or volumes[d][at:at + 4] != b"PK\x01\x02":
            d, at = d + 1, 0   # records lie whole on one disk
            if d >= len(volumes) or volumes[d][:4] != b"PK\x01\x02":
                return None, f"central record {i} is not where the directory goes on"
        fields = list(struct.unpack_from("<IHHHHHHIIIHHHHHII", volumes[d], at))
        name_len, extra_len, comment_len, local_disk, local = fields[10], fields[11], fields[12], fields[13], fields[16]
        record = bytearray(volumes[d][at:at + 46 + name_len + extra_len + comment_len])
        size += len(record)
        on_end_disk += d == disk
        at += len(record)
        lv = volumes[local_disk]
        if lv[local:local + 4] != b"PK\x03\x04" or lv[local + 30:local + 30 + name_len] != record[46:46 + name_len]:
            return None, f"central record {i} points at no local header of its name"
        l_name, l_extra = struct.unpack_from("<HH", lv, local + 26)
        header_end = local + 30 + l_name + l_extra
        want = fields[8] + (16 if fields[3] & 8 else 0)   # data and descriptor
        data, vd, pos = bytearray(lv[local:header_end]), local_disk, header_end
        while len(data) - (header_end - local) < want and vd < len(volumes):
            take = volumes[vd][pos:pos + want - (len(data) - (header_end - local))]
            data += take
            vd, pos = vd + 1, 0
        entries.append(data)
        records.append(record)
    if size != central_size or on_end_disk != here:
        return None, f"central directory of {size} bytes, {on_end_disk} here; the end record says {central_size}, {here}"
    joined, offsets = bytearray(), []
    for data in entries:
        offsets.append(len(joined))
        joined += data
    start = len(joined)
    for record, offset in zip(records, offsets):
        struct.pack_into("<HHII", record, 34, 0, *struct.unpack_from("<HI", record, 36), offset)
        joined += record
    joined += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, total, total, len(joined) - start, start, 0)
    return bytes(joined), None


def check_directory(folders, exe, tree, password):
    """The set's central directory, read through its end record, names every
    file of the tree with its content."""
    joined, problem = relink(volume_files(folders, exe))
    if problem:
        return problem
    with zipfile.ZipFile(io.BytesIO(joined)) as z:
        if password:
            z.setpassword(password.encode())
        bad = z.testzip()
        if bad:
            return f"{bad} fails its CRC"
        for info in z.infolist():
            path = os.path.join(os.path.dirname(tree), info.filename)
            if info.is_dir() != os.path.isdir(path):
                return f"{info.filename} is no such folder or file in the tree"
            if not info.is_dir() and z.read(info) != open(path, "rb").read():
                return f"{info.filename} differs from the tree"
        names = {i.filename.rstrip("/") for i in z.infolist()}
    # Every file, and the folders that hold nothing (the others are named by
    # what they hold).
    wanted = set()
    for root, dirs, files in os.walk(tree):
        for n in files + [d for d in dirs if not os.listdir(os.path.join(root, d))]:
            wanted.add(os.path.relpath(os.path.join(root, n), os.path.dirname(tree)))
    if names != wanted:
        return f"the directory lists {sorted(names ^ wanted)} otherwise than the tree"
    return None


def main():
    bin_dir = os.environ.get("ONDRIX_BIN")
    if not bin_dir:
        print("ONDRIX_BIN not set")
        return 77
    sfx = os.path.join(bin_dir, "ondrix-sfx")
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        tree = os.path.join(tmp, "tree")
        make_tree(tree)
        cases = [
            ("zip-100k", ["--span", "100k"]),
            ("zip-31k-first-60k", ["--span", "31k", "--first-volume", "60000"]),
            ("exe-64k", ["--span", "64k", "--exe-volumes"]),
            ("exe-9999-first-40k", ["--span", "9999", "--exe-volumes", "--first-volume", "40k"]),
            ("enc-zip-20k", ["--span", "20k", "--first-volume", "100k", "--password", "pw"]),
            ("enc-exe-17k", ["--span", "17k", "--exe-volumes", "--first-volume", "70k", "--password", "pw"]),
        ]
        for name, options in cases:
            out_exe = os.path.join(tmp, name, "SETUP.exe")
            os.makedirs(os.path.dirname(out_exe))
            built = run(sfx, "build", "-o", out_exe, *options, tree)
            if built.returncode != 0:
                problems.append(f"{name}: build failed: {built.stderr}")
                continue
            size = {o: options[i + 1] for i, o in enumerate(options) if o in ("--span", "--first-volume")}
            parse = lambda t: int(t[:-1]) * 1024 if t.endswith("k") else int(t)
            folders = disks(out_exe)
            exe = "--exe-volumes" in options
            for n, folder in enumerate(folders, 1):
                names = sorted(os.listdir(folder))
                wanted = [".windows-label"] + (["SETUP.EXE"] if exe or n == 1 else []) + ([] if exe else ["SETUP.ZIP"])
                if names != sorted(wanted):
                    problems.append(f"{name}: disk {n} holds {names}")
                with open(os.path.join(folder, ".windows-label")) as f:
                    if f.read() != f"PKBACK# {n:03d}\n":
                        problems.append(f"{name}: disk {n} has the wrong label")
                limit = parse(size.get("--first-volume", size["--span"])) if n == 1 else parse(size["--span"])
                used = sum(os.path.getsize(os.path.join(folder, x)) for x in names if x != ".windows-label")
                if used > limit:
                    problems.append(f"{name}: disk {n} holds {used} bytes, more than {limit}")
                if f"PKBACK# {n:03d}" not in built.stdout:
                    problems.append(f"{name}: the build does not print disk {n}'s label")
            if len(folders) < 3:
                problems.append(f"{name}: only {len(folders)} disks")
            first = os.path.join(folders[0], "SETUP.EXE")
            info = run(sfx, "info", first)
            if info.returncode != 0 or "OPT_SPANNED" not in info.stdout or exe != ("OPT_EXE_VOLUMES" in info.stdout):
                problems.append(f"{name}: info: {info.returncode} {info.stdout}")
            problem = check_directory(folders, exe, tree, "pw" if "--password" in options else None)
            if problem:
                problems.append(f"{name}: central directory: {problem}")
            password = ["--password", "pw"] if "--password" in options else []
            dest = os.path.join(tmp, name + "-out")
            done = run(sfx, "extract", first, "-d", dest, *password, "--volumes", *folders[1:])
            if done.returncode != 0 or not same_tree(tree, os.path.join(dest, "tree")):
                problems.append(f"{name}: extract: exit {done.returncode} {done.stderr}")
            tested = run(sfx, "test", first, *password, "--volumes", *folders[1:])
            if tested.returncode != 0:
                problems.append(f"{name}: test: exit {tested.returncode} {tested.stderr}")

        # Bad disks, on the set of 100k .ZIP volumes.
        folders = disks(os.path.join(tmp, "zip-100k", "SETUP.exe"))
        first = os.path.join(folders[0], "SETUP.EXE")
        other = disks(os.path.join(tmp, "exe-64k", "SETUP.exe"))[1]   # a disk of another set, labelled 2
        cut = os.path.join(tmp, "cut")
        os.makedirs(cut)
        with open(os.path.join(folders[1], "SETUP.ZIP"), "rb") as f:
            with open(os.path.join(cut, "SETUP.ZIP"), "wb") as g:
                g.write(f.read()[:5000])
        with open(os.path.join(cut, ".windows-label"), "w") as f:
            f.write("PKBACK# 002\n")
        bad = [
            # No --volumes folder left at a prompt is giving up there: a cancel.
            ("a missing disk", folders[2:], "Please insert disk 2 in drive A:.", 1),
            ("a disk without a label", [tree], "Insert disk number 2.", 1),
            ("a disk of another set", [other], "header corrupt", 4),
            ("a volume cut short", [cut], "Please insert disk 3 in drive A:.", 1),
        ]
        for what, volumes, text, status in bad:
            dest = os.path.join(tmp, "bad-" + what.replace(" ", "-"))
            done = run(sfx, "extract", first, "-d", dest, "--volumes", *volumes)
            if done.returncode != status or text not in done.stderr:
                problems.append(f"{what}: exit {done.returncode}, {done.stderr!r}")
            # Whatever was extracted before the failure is whole; only the
            # file being written when the run ended may be cut.
            cut_files = []
            for root, _, names in os.walk(dest):
                for n in names:
                    rel = os.path.relpath(os.path.join(root, n), os.path.join(dest, "tree"))
                    if not filecmp.cmp(os.path.join(root, n), os.path.join(tree, rel), shallow=False):
                        cut_files.append(rel)
            if len(cut_files) > 1:
                problems.append(f"{what}: files left cut: {cut_files}")

        problems += lost_entry_problems(sfx, tmp)

        refused = run(sfx, "build", "-o", os.path.join(tmp, "small", "S.exe"), "--span", "40", "--first-volume", "100k", tree)
        if refused.returncode != 1 or "too small" not in refused.stderr:
            problems.append(f"a tiny volume size: exit {refused.returncode}, {refused.stderr!r}")
        big = os.path.join(tmp, "big.bin")
        with open(big, "wb") as f:
            f.write(random.Random(9).randbytes(4_300_000))
        refused = run(sfx, "build", "-o", os.path.join(tmp, "many", "M.exe"), "--span", "64", "--first-volume", "100k", big)
        if refused.returncode != 1 or "more than 65534 volumes" not in refused.stderr:
            problems.append(f"a set of more than 65534 volumes: exit {refused.returncode}, {refused.stderr!r}")
        # A set is written without ZIP64 records: a file of 4 GiB (sparse) is
        # refused before anything of it is read.
        huge = os.path.join(tmp, "huge")
        os.makedirs(huge)
        with open(os.path.join(huge, "zeros.bin"), "wb") as f:
            f.truncate(1 << 32)
        refused = run(sfx, "build", "-o", os.path.join(tmp, "H.exe"), "--span", "100m", huge)
        if (refused.returncode != 1 or '"huge/zeros.bin" is 4 GiB or larger' not in refused.stderr or
                "without --span" not in refused.stderr):
            problems.append(f"a set with an entry of 4 GiB: exit {refused.returncode}, {refused.stderr!r}")
        shutil.rmtree(huge)
        usage = run(sfx, "build", "-o", os.path.join(tmp, "S.exe"), "--exe-volumes", tree)
        if usage.returncode != 2:
            problems.append(f"--exe-volumes without --span: exit {usage.returncode}")

    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

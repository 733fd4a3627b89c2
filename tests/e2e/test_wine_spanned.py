#!/usr/bin/env python3
"""A spanned set made by ondrix-sfx build --x64 --span, run under Wine from a
removable drive A: whose disk is a folder: the first disk's program is
started with /auto, and at each disk prompt the folder's contents are
swapped for the next disk's and the box is answered, as a person would.
The tree comes out byte for byte, with .ZIP and with .EXE volumes.  A disk
of the set with another number is asked for again, a disk without a label
gets the "incorrect label" box and Retry reads it again; Abort there, or
Cancel at the prompt, ends the program as cancelled with the files
extracted before whole; so does giving up at the prompt for disk 1 at
start-up."""
import os
import random
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_support as ws  # noqa: E402
from test_wine_dialog import same_tree  # noqa: E402

INSERT = "Please insert disk %d in drive A:."
BAD_LABEL = "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk number %d."
# Entries lie in the archive in the order of their names: the three small
# ones on the first disk, noise.bin from there over three more, z-last.txt
# over the last two (with --span 48k).
FIRST_DISK_FILES = ("a-notes.txt", "docs/empty.dat", "docs/readme.txt")


def make_tree(root):
    rng = random.Random(11)
    files = {
        "a-notes.txt": b"".join(b"note %d\n" % i for i in range(800)),
        "docs/empty.dat": b"",
        "docs/readme.txt": b"read me\n" * 300,
        "media/noise.bin": rng.randbytes(150_000),
        "z-last.txt": b"".join(b"last line %d\n" % (i * 7919 % 10007) for i in range(6000)),
    }
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    return files


def disk_folders(out_exe):
    stem = os.path.splitext(out_exe)[0]
    folders = []
    while os.path.isdir("%s.disk%d" % (stem, len(folders) + 1)):
        folders.append("%s.disk%d" % (stem, len(folders) + 1))
    return folders


def main():
    bin_dir = ws.bin_dir()
    if not os.path.exists(os.path.join(bin_dir, "ondrix-stub-x64.exe")):
        ws.skip("ondrix-stub-x64.exe is not built")
    ws.need_tools(ws.DRIVE_TOOL_COMPILER)
    check = ws.Checks()

    with ws.WineSession() as wine:
        drive_c = os.path.join(wine.prefix, "drive_c")
        tree = os.path.join(wine.root, "tree")
        files = make_tree(tree)
        sets = {}
        for kind, options in (("zip", []), ("exe", ["--exe-volumes"])):
            out = os.path.join(wine.root, kind, "OUT.exe")
            os.makedirs(os.path.dirname(out))
            ws.build(out, [tree], "--span", "48k", *options)
            sets[kind] = disk_folders(out)
        check("the sets span five disks", [len(d) for d in sets.values()], [5, 5])

        floppy = os.path.join(wine.root, "floppy")
        unlabelled = os.path.join(wine.root, "unlabelled")
        os.makedirs(floppy)
        os.makedirs(unlabelled)
        with open(os.path.join(unlabelled, "OUT.ZIP"), "wb") as f:
            f.write(b"not a disk of the set")

        def insert(disk):
            wine.insert_disk("a", floppy, disk)

        def start(zip_set, folder):
            insert(sets[zip_set][0])
            return wine.start("A:\\OUT.EXE", ["/auto", "C:\\" + folder])

        # The drive: removable, its label read from the disk in it.
        insert(sets["zip"][0])
        vol = subprocess.run([wine.loader, "cmd", "/c", "vol", "a:"], env=wine.env, capture_output=True, text=True)
        check("drive A: carries the first disk's label", "Volume in drive a is PKBACK# 001" in vol.stdout, True)

        # .ZIP volumes, each disk put in when asked for.
        program = start("zip", "zip")
        for n in range(2, 6):
            check(f"asks for disk {n}", program.wait_box(n - 1)[-1:], [INSERT % n])
            insert(sets["zip"][n - 1])
            program.key("Return")
        check("the run ends with status 0", program.wait(), ws.EXIT_DONE)
        check("... after the four prompts alone", program.boxes(), [INSERT % n for n in range(2, 6)])
        check(".ZIP volumes give the tree", same_tree(tree, os.path.join(drive_c, "zip", "tree")), [])

        # .EXE volumes, with wrong disks first: a disk of the set with another
        # number is asked for again; a disk without a label gets message 4,
        # and Retry reads the disk put in since.
        program = start("exe", "exe")
        program.wait_box(1)
        insert(sets["exe"][2])
        program.key("Return")
        check("disk 3 for disk 2: asked again", program.wait_box(2), [INSERT % 2] * 2)
        insert(unlabelled)
        program.key("Return")
        check("a disk without a label: message 4", program.wait_box(3)[-1:], [BAD_LABEL % 2])
        insert(sets["exe"][1])
        program.key("r")
        for n in range(3, 6):
            check(f"then asks for disk {n}", program.wait_box(n + 1)[-1:], [INSERT % n])
            insert(sets["exe"][n - 1])
            program.key("Return")
        check("the run with wrong disks ends with status 0", program.wait(), ws.EXIT_DONE)
        check("... with no other box", len(program.boxes()), 6)
        check(".EXE volumes give the tree", same_tree(tree, os.path.join(drive_c, "exe", "tree")), [])

        # Giving up at disk 2: Abort at message 4, or Cancel at the prompt.
        for folder, answers, boxes in (("abort", ["Return", "a"], [INSERT % 2, BAD_LABEL % 2]),
                                       ("cancel", ["Escape"], [INSERT % 2])):
            program = start("zip", folder)
            for count, key in enumerate(answers, 1):
                program.wait_box(count)
                insert(unlabelled)
                program.key(key)
            check(f"{folder}: the cancelled status", program.wait(), ws.EXIT_CANCELLED)
            check(f"{folder}: the boxes", program.boxes(), boxes)
            out = os.path.join(drive_c, folder, "tree")
            for name in FIRST_DISK_FILES:
                path = os.path.join(out, name)
                got = open(path, "rb").read() if os.path.exists(path) else None
                check(f"{folder}: {name} is whole", got, files[name])
            # Nothing is left of the entry that runs on to disk 2.
            check(f"{folder}: nothing of noise.bin", os.path.exists(os.path.join(out, "media", "noise.bin")), False)
            check(f"{folder}: nothing after it", os.path.exists(os.path.join(out, "z-last.txt")), False)

        # Giving up at start-up: the program's own disk without a label
        # (message 4, Abort) or labelled as another disk of the set
        # (message 1, Cancel) ends the program as cancelled, with no box
        # after the prompt and nothing extracted.
        for what, label, key, box in (("no label, Abort", None, "a", BAD_LABEL % 1),
                                      ("disk 2's label, Cancel", "PKBACK# 002", "Escape", INSERT % 1)):
            wrong = os.path.join(wine.root, "wrong-first")
            shutil.rmtree(wrong, ignore_errors=True)
            shutil.copytree(sets["zip"][0], wrong)
            os.remove(os.path.join(wrong, ".windows-label"))
            if label:
                with open(os.path.join(wrong, ".windows-label"), "w") as f:
                    f.write(label + "\n")
            insert(wrong)
            program = wine.start("A:\\OUT.EXE", ["/auto", "C:\\startup-gave-up"])
            check(f"start-up, {what}: the prompt", program.wait_box(1), [box])
            program.key(key)
            check(f"start-up, {what}: the cancelled status", program.wait(), ws.EXIT_CANCELLED)
            check(f"start-up, {what}: no other box", program.boxes(), [box])
        check("start-up: nothing extracted", os.path.exists(os.path.join(drive_c, "startup-gave-up")), False)

    return check.result()


if __name__ == "__main__":
    sys.exit(main())

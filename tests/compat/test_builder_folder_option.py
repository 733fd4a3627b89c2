#!/usr/bin/env python3
"""`ondrix-sfx build -C tree .` stores the tree's contents, dot-files among
them, at the archive's root: `unzip -l` lists exactly the names inside the
tree, and `unzip` extracts the very files; `-C tree bin docs/text5000.txt`
lists only those, as named inside the tree."""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import SFX, make_source_tree, need_tools, tree_of, write_files  # noqa: E402


def run(*args, cwd=None):
    return subprocess.run(args, capture_output=True, check=False, cwd=cwd)


def listed_names(exe):
    """The names in the last column of `unzip -l`, between its dashed rules."""
    out = run("unzip", "-l", exe)
    if out.returncode != 0:
        raise AssertionError(f"unzip -l {exe}: exit {out.returncode}: {out.stdout!r} {out.stderr!r}")
    lines = out.stdout.decode("utf-8").splitlines()
    rules = [i for i, line in enumerate(lines) if line.startswith("---------")]
    if len(rules) != 2:
        raise AssertionError(f"unzip -l {exe}: no listing: {out.stdout!r}")
    names = []
    for line in lines[rules[0] + 1:rules[1]]:
        # Length, date, time, then the name (which may hold blanks).
        m = re.match(r"\s*\d+\s+\S+\s+\S+\s{3}(.*)$", line)
        if not m:
            raise AssertionError(f"unzip -l {exe}: unread line {line!r}")
        names.append(m.group(1))
    return names


def main():
    need_tools("unzip")
    problems = []
    with tempfile.TemporaryDirectory(prefix="ondrix-compat-") as tmp:
        tree = os.path.join(tmp, "tree")
        make_source_tree(tree)
        more = {".hidden": b"a dot-file\n", ".config/settings.ini": b"[a]\nb=1\n", "bin/setup.exe": b"MZ not really\n",
                "with blank/name.txt": b"blank\n"}
        write_files(tree, more)
        for name in more:  # even seconds: DOS times keep two-second steps
            os.utime(os.path.join(tree, name), (1_600_000_000, 1_600_000_000))
        os.makedirs(os.path.join(tree, "empty folder"))
        expected = tree_of(tree)
        files = sorted(expected)
        everything = sorted(files + ["empty folder/"])

        exe = os.path.join(tmp, "all.exe")
        out = run(SFX, "build", "-o", exe, "-C", tree, "--open", "bin/setup.exe", ".")
        if out.returncode != 0:
            problems.append(f"-C tree .: build failed: {out.stderr!r}")
        else:
            names = listed_names(exe)
            if sorted(names) != everything:
                problems.append(f"-C tree .: unzip -l lists {names}, not {everything}")
            dest = os.path.join(tmp, "unzipped")
            out = run("unzip", "-q", exe, "-d", dest)
            if out.returncode != 0 or tree_of(dest) != expected:
                problems.append(f"-C tree .: unzip extracts other files (exit {out.returncode}, {out.stderr!r})")
            if not os.path.isdir(os.path.join(dest, "empty folder")):
                problems.append("-C tree .: unzip made no empty folder")

        # Relative to the current folder, as `cd` would not give them.
        exe = os.path.join(tmp, "some.exe")
        out = run(SFX, "build", "-o", exe, "-C", "tree", "./bin", "docs//text5000.txt", cwd=tmp)
        wanted = ["bin/setup.exe", "docs/text5000.txt"]
        if out.returncode != 0:
            problems.append(f"-C tree bin docs/...: build failed: {out.stderr!r}")
        elif sorted(listed_names(exe)) != wanted:
            problems.append(f"-C tree bin docs/...: unzip -l lists {listed_names(exe)}, not {wanted}")

        # The output in the tree is refused, whether it exists yet or not.
        inside = os.path.join(tree, "app.exe")
        for attempt in ("before", "after"):
            out = run(SFX, "build", "-o", inside, "-C", tree, ".")
            if out.returncode != 1 or b"a folder being packed" not in out.stderr:
                problems.append(f"output in the tree ({attempt} it exists): exit {out.returncode}, {out.stderr!r}")
            with open(inside, "wb") as f:
                f.write(b"an earlier build")
        with open(inside, "rb") as f:
            if f.read() != b"an earlier build":
                problems.append("output in the tree: the file there was replaced")

    for p in problems:
        print("FAIL:", p)
    print("ok" if not problems else f"{len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

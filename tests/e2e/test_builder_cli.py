#!/usr/bin/env python3
"""ondrix-sfx's own command line: --version prints the project's version from
CMakeLists.txt and exits 0, the usage text names it, and nothing merely
starting with it is taken for it.  extract refuses an empty destination and
writes paths with '/' in what it prints."""
import os
import re
import subprocess
import sys
import tempfile


def run(sfx, *args):
    return subprocess.run([sfx, *args], capture_output=True, text=True, check=False)


def main():
    bin_dir, source_dir = os.environ.get("ONDRIX_BIN"), os.environ.get("ONDRIX_SOURCE_DIR")
    if not bin_dir or not source_dir:
        print("ONDRIX_BIN or ONDRIX_SOURCE_DIR not set")
        return 77
    sfx = os.path.join(bin_dir, "ondrix-sfx")
    with open(os.path.join(source_dir, "CMakeLists.txt"), encoding="utf-8") as f:
        version = re.search(r"project\(ondrix VERSION (\S+)", f.read()).group(1)

    problems = []
    out = run(sfx, "--version")
    if (out.returncode, out.stdout, out.stderr) != (0, f"ondrix-sfx {version}\n", ""):
        problems.append(f"--version: exit {out.returncode}, stdout {out.stdout!r}, stderr {out.stderr!r}")
    usage = run(sfx, "--help")
    if usage.returncode != 0 or "ondrix-sfx --version" not in usage.stdout:
        problems.append("the usage text does not name --version")
    for wrong in ("--versions", "-version", "version"):
        out = run(sfx, wrong)
        if out.returncode != 2 or out.stdout or version in out.stderr:
            problems.append(f"{wrong}: exit {out.returncode}, stdout {out.stdout!r}")

    with tempfile.TemporaryDirectory() as tmp:
        tree = os.path.join(tmp, "tree", "sub")
        os.makedirs(tree)
        with open(os.path.join(tree, "f.txt"), "w") as f:
            f.write("data\n")
        exe = os.path.join(tmp, "t.exe")
        out = run(sfx, "build", "-o", exe, os.path.join(tmp, "tree"))
        if out.returncode != 0:
            problems.append(f"build: {out.stderr}")
        else:
            out = run(sfx, "extract", exe, "-d", "")
            if out.returncode != 2 or "-d needs a folder" not in out.stderr:
                problems.append(f"extract -d '': exit {out.returncode}, {out.stderr!r}")
            dest = os.path.join(tmp, "out")
            for attempt in range(2):
                # The second time the file exists; with no terminal the
                # question is answered No and printed with its path.
                out = subprocess.run([sfx, "extract", exe, "-d", dest], capture_output=True, text=True,
                                     stdin=subprocess.DEVNULL, check=False)
            expected = dest + "/tree/sub/f.txt"
            if out.returncode != 0 or expected not in out.stderr or "\\" in out.stderr:
                problems.append(f"extract's question: exit {out.returncode}, {out.stderr!r}, wanted {expected}")

    for p in problems:
        print("FAIL " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

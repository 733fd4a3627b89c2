#!/usr/bin/env python3
"""ondrix-sfx's own command line: --version prints the project's version from
CMakeLists.txt and exits 0, the usage text names it, and nothing merely
starting with it is taken for it."""
import os
import re
import subprocess
import sys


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
    for p in problems:
        print("FAIL " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

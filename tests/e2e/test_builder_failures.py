#!/usr/bin/env python3
"""A build that fails half-way leaves nothing at the output and no temporary
file beside it: when the output's disk is full (a file size limit stands in
for it) and when an input file cannot be read."""
import os
import random
import resource
import signal
import subprocess
import sys
import tempfile


def main():
    bin_dir = os.environ.get("ONDRIX_BIN")
    sfx = os.path.join(bin_dir or "", "ondrix-sfx")
    if not bin_dir or not os.path.exists(sfx):
        print("skipped: ondrix-sfx is not built")
        return 77
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        os.chmod(tmp, 0o755)
        tree = os.path.join(tmp, "tree")
        os.makedirs(os.path.join(tree, "sub"))
        rng = random.Random(8)
        for i in range(6):
            with open(os.path.join(tree, "sub", f"n{i}.bin"), "wb") as f:
                f.write(rng.randbytes(700_000))
        outdir = os.path.join(tmp, "out")
        os.makedirs(outdir)
        os.chmod(outdir, 0o777)
        out = os.path.join(outdir, "setup.exe")

        def disk_full():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # write() fails with EFBIG instead
            resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))

        unreadable = os.path.join(tree, "sub", "n3.bin")
        as_other_user = {}
        if os.geteuid() == 0:  # root reads anything: build as nobody
            as_other_user = {"user": 65534, "group": 65534, "extra_groups": []}
        cases = [("disk full", {"preexec_fn": disk_full}, "cannot write"),
                 ("unreadable input", as_other_user, "cannot open " + unreadable)]
        for name, how, message in cases:
            os.chmod(unreadable, 0o000 if name == "unreadable input" else 0o644)
            result = subprocess.run([sfx, "build", "-o", out, "--level", "1", tree], capture_output=True, text=True,
                                    check=False, **how)
            left = os.listdir(outdir)
            if result.returncode != 1 or message not in result.stderr:
                problems.append(f"{name}: exit {result.returncode}, {result.stderr!r}")
            if left:
                problems.append(f"{name}: left {left} behind")
            print(("ok   " if result.returncode == 1 and not left else "FAIL ") + name)

    for p in problems:
        print("FAIL " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

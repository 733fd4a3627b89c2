#!/usr/bin/env python3
"""Extraction speed and memory: ondrix-sfx extract against unzip, 7z and bsdtar.

Makes one archive of about 300 MB in 10,000+ files (text-like and
incompressible data, a few large files), turns it into a self-extractor and
extracts it with every tool into the same tmpfs, several times each, in one
run.  Prints the median wall time, the ratio to unzip and the peak resident
memory of each tool, and the most heap the extractor's engine used.

    bench/extract_bench.py [--bin build/bin] [--runs 5] [--size-mb 300] [--files 10000]
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def make_tree(root, total_mb, files, seed=2026):
    rng = random.Random(seed)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
             for _ in range(3000)]
    text = b" ".join(rng.choice(words) for _ in range(400_000))  # ~2.4 MB of "prose"
    noise = rng.randbytes(4 << 20)
    total = total_mb << 20
    large = [8 << 20] * 12                      # a few large files
    remaining = total - sum(large)
    small_avg = remaining // files
    sizes = large + [max(0, int(rng.expovariate(1 / small_avg))) for _ in range(files)]
    written = 0
    for i, size in enumerate(sizes):
        if written >= total:
            break
        size = min(size, total - written)
        folder = os.path.join(root, f"d{i % 37:02d}", f"s{i % 11}")
        os.makedirs(folder, exist_ok=True)
        source = noise if i % 5 == 0 else text
        start = rng.randrange(0, len(source) - 1)
        data = bytearray()
        while len(data) < size:
            data += source[start:start + size - len(data)]
            start = 0
        with open(os.path.join(folder, f"f{i:05d}.{'bin' if i % 5 == 0 else 'txt'}"), "wb") as f:
            f.write(data)
        written += size
    return written


def run_measured(cmd, cwd, env=None, timeout=None):
    """Wall time and peak resident memory (KiB) of one command.  GNU time
    reports the memory of the command alone, not of this forking script."""
    start = time.perf_counter()
    proc = subprocess.run(["/usr/bin/time", "-f", "%M", *cmd], cwd=cwd, env=env, timeout=timeout,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        raise SystemExit(f"{cmd[0]} failed: {proc.stderr}")
    return elapsed, int(proc.stderr.strip().splitlines()[-1])


def make_bench_tree(work, args):
    """The tree under work/src as the options ask: its folder, bytes and file count."""
    src = os.path.join(work, "src")
    os.makedirs(src)
    size = make_tree(src, args.size_mb, args.files)
    return src, size, sum(len(f) for _, _, f in os.walk(src))


def tree_arguments(runs):
    """The options of both benchmarks: the programs, runs, the tree's size, where to work."""
    parser = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--bin", default=os.path.join(here, "..", "build", "bin"))
    parser.add_argument("--runs", type=int, default=runs)
    parser.add_argument("--size-mb", type=int, default=300)
    parser.add_argument("--files", type=int, default=10000)
    parser.add_argument("--work", default="/dev/shm" if os.path.isdir("/dev/shm") else None)
    return parser


def main():
    args = tree_arguments(runs=5).parse_args()
    sfx = os.path.abspath(os.path.join(args.bin, "ondrix-sfx"))

    work = tempfile.mkdtemp(prefix="ondrix-bench-", dir=args.work)
    try:
        src, size, count = make_bench_tree(work, args)
        archive = os.path.join(work, "bench.zip")
        subprocess.run(["zip", "-qr", "-6", archive, "."], cwd=src, check=True)
        exe = os.path.join(work, "bench.exe")
        subprocess.run([sfx, "build", "-o", exe, "--zip", archive], check=True)
        shutil.rmtree(src)
        print(f"archive: {count} files, {size / 1e6:.0f} MB uncompressed, "
              f"{os.path.getsize(exe) / 1e6:.0f} MB compressed, in {work}")

        tools = {
            "ondrix-sfx": lambda d: [sfx, "extract", exe, "-d", d, "--overwrite", "--quiet"],
            "unzip": lambda d: ["unzip", "-q", "-o", archive, "-d", d],
            "7z": lambda d: ["7z", "x", "-y", "-bso0", "-bsp0", f"-o{d}", archive],
            "bsdtar": lambda d: ["bsdtar", "-xf", archive, "-C", d],
        }
        results = {}
        for _ in range(args.runs):
            for name, cmd in tools.items():   # interleaved, so drift hits all alike
                if shutil.which(cmd("x")[0]) is None:
                    continue
                dest = os.path.join(work, "out-" + name)
                shutil.rmtree(dest, ignore_errors=True)
                os.makedirs(dest)
                results.setdefault(name, []).append(run_measured(cmd(dest), work))
                shutil.rmtree(dest)

        dest = os.path.join(work, "out-stats")
        os.makedirs(dest)
        stats = subprocess.run([sfx, "extract", exe, "-d", dest, "--quiet", "--stats"],
                               capture_output=True, text=True, check=True).stderr.strip()
        shutil.rmtree(dest)

        base = statistics.median(t for t, _ in results["unzip"]) if "unzip" in results else None
        print(f"{'tool':<12}{'median s':>10}{'vs unzip':>10}{'MB/s':>9}{'peak RSS':>12}")
        for name, runs in results.items():
            med = statistics.median(t for t, _ in runs)
            rss = max(r for _, r in runs)
            ratio = f"{med / base:.2f}" if base else "-"
            print(f"{name:<12}{med:>10.3f}{ratio:>10}{size / 1e6 / med:>9.0f}{rss / 1024:>10.1f} MB")
        print(f"ondrix-sfx extractor {stats} (the goal: at most 65536, whatever the archive)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

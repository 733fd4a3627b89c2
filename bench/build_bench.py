#!/usr/bin/env python3
"""Build speed, memory and output size: ondrix-sfx build against zip and 7z.

Makes the benchmark tree of bench/extract_bench.py (about 300 MB in 10,000+
files: text-like and incompressible data, a few large files) and zips it with
every tool in one run, several times each: `ondrix-sfx build` at its default
level and at --level 12, `zip -r -6`, `zip -r -9`, `7z a -tzip -mx=5` and
`-mx=9`.  Prints the median wall time, its ratio to zip -6, the peak resident
memory and the output size with its ratio to zip -9's.  The finished file
counts its stub too.

    bench/build_bench.py [--bin build/bin] [--runs 3] [--size-mb 300] [--files 10000] [--threads N]
"""
import os
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from extract_bench import make_bench_tree, run_measured, tree_arguments  # noqa: E402  (one benchmark tree for both)


def main():
    parser = tree_arguments(runs=3)
    parser.add_argument("--threads", type=int, default=0, help="ondrix-sfx --threads (default: all cores)")
    args = parser.parse_args()
    sfx = os.path.abspath(os.path.join(args.bin, "ondrix-sfx"))
    threads = ["--threads", str(args.threads)] if args.threads else []

    work = tempfile.mkdtemp(prefix="ondrix-build-bench-", dir=args.work)
    try:
        _, size, count = make_bench_tree(work, args)
        print(f"tree: {count} files, {size / 1e6:.0f} MB, in {work}; {os.cpu_count()} cores")

        tools = {
            "ondrix-sfx": lambda out: [sfx, "build", "--quiet", *threads, "-o", out, "src"],
            "ondrix-sfx -12": lambda out: [sfx, "build", "--quiet", "--level", "12", *threads, "-o", out, "src"],
            "zip -6": lambda out: ["zip", "-qr", "-6", out, "src"],
            "zip -9": lambda out: ["zip", "-qr", "-9", out, "src"],
            "7z -mx=5": lambda out: ["7z", "a", "-tzip", "-mx=5", "-bso0", "-bsp0", out, "src"],
            "7z -mx=9": lambda out: ["7z", "a", "-tzip", "-mx=9", "-bso0", "-bsp0", out, "src"],
        }
        results, sizes = {}, {}
        for _ in range(args.runs):
            for name, cmd in tools.items():  # interleaved, so drift hits all alike
                if shutil.which(cmd("x")[0]) is None:
                    continue
                out = os.path.join(work, "out.exe" if name.startswith("ondrix") else "out.zip")
                if os.path.exists(out):
                    os.remove(out)
                results.setdefault(name, []).append(run_measured(cmd(out), work))
                sizes[name] = os.path.getsize(out)
                os.remove(out)

        base = statistics.median(t for t, _ in results["zip -6"]) if "zip -6" in results else None
        base_size = sizes.get("zip -9")
        print(f"{'tool':<16}{'median s':>10}{'vs zip -6':>11}{'MB/s':>8}{'peak RSS':>12}"
              f"{'output bytes':>15}{'vs zip -9':>11}")
        for name, runs in results.items():
            med = statistics.median(t for t, _ in runs)
            rss = max(r for _, r in runs)
            speed = f"{base / med:.2f}x" if base else "-"
            ratio = f"{sizes[name] / base_size:.4f}" if base_size else "-"
            print(f"{name:<16}{med:>10.2f}{speed:>11}{size / 1e6 / med:>8.0f}{rss / 1024:>9.1f} MB"
                  f"{sizes[name]:>15}{ratio:>11}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

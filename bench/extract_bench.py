#!/usr/bin/env python3
"""Extraction speed and memory: ondrix-sfx extract against bsdtar, unzip and 7z.

Makes one archive of about 300 MB in 10,000+ files (text-like and
incompressible data, a few large files) with `zip -6`, turns it into a
self-extractor and extracts it with every tool that is installed into the
same tmpfs: `ondrix-sfx extract` the finished file, `bsdtar -x`, `unzip` and
`7z x` the ZIP.  The runs are interleaved: a round runs each tool once, and
every round starts one tool further on (rotated), so that drift of a busy
machine hits all alike and no tool is always first or last.  Prints, per
tool, the median wall time of the rounds with its min and max, the median's
ratio to bsdtar's with the range of the rounds' own ratios, the peak
resident memory, and then the most heap the extractor's engine used.  The
load average before and after the runs says how busy the machine was.
With --baseline-bin, another build's ondrix-sfx (the one before a change,
say) runs in the same rounds too, as "ondrix-sfx base".

    bench/extract_bench.py [--bin build/bin] [--runs 5] [--size-mb 300] [--files 10000] [--baseline-bin DIR]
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


def sample_sources(rng):
    """The benchmark's two kinds of content: ~2.4 MB of text-like "prose"
    and 4 MiB of incompressible noise."""
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
             for _ in range(3000)]
    text = b" ".join(rng.choice(words) for _ in range(400_000))
    noise = rng.randbytes(4 << 20)
    return text, noise


def make_tree(root, total_mb, files, seed=2026):
    rng = random.Random(seed)
    text, noise = sample_sources(rng)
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


def make_large_file(path, total_mb, seed=2027):
    """One file of total_mb MiB in blocks of 1 MiB, each a stretch of the
    prose or (every fifth) of the noise of sample_sources: about as
    compressible as the tree of make_tree.  Returns its size."""
    rng = random.Random(seed)
    text, noise = sample_sources(rng)
    block = 1 << 20
    with open(path, "wb") as f:
        for i in range(total_mb):
            source = noise if i % 5 == 0 else text
            start = rng.randrange(0, len(source))
            data = source[start:start + block]
            while len(data) < block:
                data += source[:block - len(data)]
            f.write(data)
    return total_mb * block


def run_measured(cmd, cwd, env=None, timeout=None):
    """Wall time and peak resident memory (KiB) of one command.  GNU time
    reports the memory of the command alone, not of this forking script, into
    a file: the command is handed no pipe at all, so a helper it starts that
    outlives it (Wine's desktop process, which inherits the standard handles)
    cannot stretch the time measured to its own end."""
    with tempfile.NamedTemporaryFile(prefix="time-") as report, tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        proc = subprocess.run(["/usr/bin/time", "-o", report.name, "-f", "%M", *cmd], cwd=cwd, env=env,
                              timeout=timeout, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        elapsed = time.perf_counter() - start
        if proc.returncode != 0:
            err.seek(0)
            raise SystemExit(f"{cmd[0]} failed ({proc.returncode}): {err.read().decode(errors='replace')[-2000:]}")
        with open(report.name) as f:
            return elapsed, int(f.read().split()[-1])


def rotated(names, round_number):
    """The order of one round: each round starts one name further on."""
    shift = round_number % len(names)
    return names[shift:] + names[:shift]


def interleaved(names, runs, measure):
    """measure(name) for every name once a round, `runs` rounds, in the
    rotated order.  Returns {name: [the results, round by round]}."""
    results = {name: [] for name in names}
    for round_number in range(runs):
        for name in rotated(names, round_number):
            results[name].append(measure(name))
    return results


def spread(times, base_times=None):
    """Median, min and max of a tool's times; with the base tool's times of
    the same rounds, the ratio of the medians and the min and max of the
    rounds' own ratios."""
    row = {"median": statistics.median(times), "min": min(times), "max": max(times)}
    if base_times:
        ratios = [t / b for t, b in zip(times, base_times)]
        row.update(ratio=row["median"] / statistics.median(base_times), ratio_min=min(ratios),
                   ratio_max=max(ratios))
    return row


def ratio_text(row):
    """ "0.81 (0.78-0.85)": the ratio of the medians and the rounds' range."""
    if "ratio" not in row:
        return "-"
    return f"{row['ratio']:.2f} ({row['ratio_min']:.2f}-{row['ratio_max']:.2f})"


def load_text():
    return "load average " + " ".join(f"{x:.2f}" for x in os.getloadavg())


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
    parser = tree_arguments(runs=5)
    parser.add_argument("--baseline-bin", help="another build's programs: its ondrix-sfx runs in the same rounds "
                        "as \"ondrix-sfx base\", to measure a change")
    args = parser.parse_args()
    sfx = os.path.abspath(os.path.join(args.bin, "ondrix-sfx"))

    work = tempfile.mkdtemp(prefix="ondrix-bench-", dir=args.work)
    try:
        src, size, count = make_bench_tree(work, args)
        archive = os.path.join(work, "bench.zip")
        subprocess.run(["zip", "-qr", "-6", archive, "."], cwd=src, check=True)
        exe = os.path.join(work, "bench.exe")
        subprocess.run([sfx, "build", "-o", exe, "--zip", archive], check=True, stdout=subprocess.DEVNULL)
        shutil.rmtree(src)
        print(f"archive: {count} files, {size / 1e6:.0f} MB uncompressed, "
              f"{os.path.getsize(exe) / 1e6:.0f} MB compressed, in {work}; {os.cpu_count()} cores")

        tools = {
            "ondrix-sfx": lambda d: [sfx, "extract", exe, "-d", d, "--overwrite", "--quiet"],
        }
        if args.baseline_bin:
            base_sfx = os.path.abspath(os.path.join(args.baseline_bin, "ondrix-sfx"))
            tools["ondrix-sfx base"] = lambda d: [base_sfx, "extract", exe, "-d", d, "--overwrite", "--quiet"]
        tools |= {
            "bsdtar": lambda d: ["bsdtar", "-xf", archive, "-C", d],
            "unzip": lambda d: ["unzip", "-q", "-o", archive, "-d", d],
            "7z": lambda d: ["7z", "x", "-y", "-bso0", "-bsp0", f"-o{d}", archive],
        }
        tools = {name: cmd for name, cmd in tools.items() if shutil.which(cmd("x")[0])}

        def measure(name):
            dest = os.path.join(work, "out-" + name.replace(" ", "-"))
            shutil.rmtree(dest, ignore_errors=True)
            os.makedirs(dest)
            result = run_measured(tools[name](dest), work)
            shutil.rmtree(dest)
            return result

        print(f"{args.runs} rounds, each tool once a round, rotated; before: {load_text()}")
        results = interleaved(list(tools), args.runs, measure)
        print(f"after: {load_text()}")

        dest = os.path.join(work, "out-stats")
        os.makedirs(dest)
        stats = subprocess.run([sfx, "extract", exe, "-d", dest, "--quiet", "--stats"],
                               capture_output=True, text=True, check=True).stderr.strip()
        shutil.rmtree(dest)

        base = [t for t, _ in results["bsdtar"]] if "bsdtar" in results else None
        print(f"{'tool':<16}{'median s':>10}{'min':>8}{'max':>8}  {'vs bsdtar (rounds)':<20}{'MB/s':>6}"
              f"{'peak RSS':>12}")
        for name, runs in results.items():
            row = spread([t for t, _ in runs], base)
            rss = max(r for _, r in runs)
            print(f"{name:<16}{row['median']:>10.3f}{row['min']:>8.3f}{row['max']:>8.3f}  {ratio_text(row):<20}"
                  f"{size / 1e6 / row['median']:>6.0f}{rss / 1024:>9.1f} MB")
        print(f"ondrix-sfx extractor {stats} (the goal: at most 65536, whatever the archive)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The x86_64 stub accepts what ondrix-sfx makes of it: under Wine, "-info"
shows the Preamble's info text, which the stub only reaches after its
self-check, end-record check and entry-point check pass.  A finished file with
one Preamble byte changed gets the header-corrupt box instead, and one cut
short gets the damaged-archive box."""
import os
import shutil
import subprocess
import sys
import tempfile

BIN = os.environ.get("ONDRIX_BIN") or os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin")
SFX = os.path.abspath(os.path.join(BIN, "ondrix-sfx"))
STUB = os.path.abspath(os.path.join(BIN, "ondrix-stub-x64.exe"))

# Runs the program, waits for its first message box to appear in the trace,
# answers it with Return and waits for the program to end.
DRIVER = r'''
log=$2
wine "$1" -info 2>"$log" & pid=$!
for i in $(seq 1 1200); do
    grep -aq "MSGBOX_OnInit" "$log" 2>/dev/null && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
done
sleep 0.5
xdotool key Return >/dev/null 2>&1
for i in $(seq 1 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill $pid 2>/dev/null
wait $pid 2>/dev/null
true
'''


def first_box(exe, work, attempts=2):
    # A second attempt covers a slow first start of a fresh Wine prefix.
    log = os.path.join(work, "wine.log")
    for _ in range(attempts):
        subprocess.run(["xvfb-run", "-a", "bash", "-c", DRIVER, "_", exe, log], timeout=180, check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(log, "rb") as f:
            for line in f.read().decode("latin-1").splitlines():
                if "MSGBOX_OnInit" in line:
                    return line.split("MSGBOX_OnInit", 1)[1].strip()
    return None


def main():
    missing = [t for t in ("wine", "xvfb-run", "xdotool") if shutil.which(t) is None]
    missing += [p for p in (SFX, STUB) if not os.path.exists(p)]
    if missing:
        print("skipped: missing " + ", ".join(missing))
        return 77
    work = tempfile.mkdtemp(prefix="ondrix-builder-wine-")
    os.environ["WINEPREFIX"] = os.environ.get("ONDRIX_WINEPREFIX") or os.path.join(
        os.path.dirname(SFX), "..", "wineprefix-builder")
    os.environ["WINEDEBUG"] = "-all,trace+msgbox"
    os.environ["WINEDLLOVERRIDES"] = "mscoree,mshtml="
    problems = []
    try:
        if not os.path.isdir(os.environ["WINEPREFIX"]):
            subprocess.run(["wineboot", "-i"], timeout=300, check=False,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-w"], timeout=300, check=False,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        src = os.path.join(work, "pkg")
        os.makedirs(os.path.join(src, "sub"))
        with open(os.path.join(src, "sub", "a.txt"), "w") as f:
            f.write("hello\n" * 500)
        cases = [
            ("plain", []),
            ("from sections", ["--crc-from-sections"]),
            ("no crc", ["--no-crc"]),
            ("encrypted, all options", ["--password", "pw", "--auto", "--overwrite", "--caption", "C",
                                        "--setup-title", "--folder", "C:\\x", "--message", "M",
                                        "--query", "yes-no"]),
        ]
        for label, extra in cases:
            exe = os.path.join(work, label.replace(" ", "_").replace(",", "") + ".exe")
            info = f"Info of the {label} build"
            out = subprocess.run([SFX, "build", "-o", exe, "--x64", "--info", info, *extra, src],
                                 capture_output=True, check=False)
            if out.returncode != 0:
                problems.append(f"{label}: build failed: {out.stderr.decode()}")
                continue
            box = first_box(exe, work)
            if box is None or info not in box:
                problems.append(f"{label}: expected the info box, saw {box!r}")
            else:
                print(f"ok {label}")
            if label == "plain":
                with open(exe, "rb") as f:
                    data = bytearray(f.read())
                at = data.find(info.encode())
                damaged = os.path.join(work, "damaged.exe")
                data[at] ^= 0x20
                with open(damaged, "wb") as f:
                    f.write(data)
                box = first_box(damaged, work)
                if box is None or "header corrupt" not in box:
                    problems.append(f"changed Preamble byte: expected the header-corrupt box, saw {box!r}")
                else:
                    print("ok changed Preamble byte")
                data[at] ^= 0x20
                end = data.rfind(b"PK\x05\x06")
                with open(damaged, "wb") as f:
                    f.write(data[:end + 2])
                box = first_box(damaged, work)
                if box is None or "damaged" not in box:
                    problems.append(f"file cut short: expected the damaged-archive box, saw {box!r}")
                else:
                    print("ok file cut short")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for p in problems:
        print("FAIL " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""No good file is lost, run under Wine as a person would run the finished
file: a file over an existing one is written under a temporary name beside
its place and put there only when whole and checked, a new one where
nothing was.  Yes to "Abort unzip operation?" during
an overwrite leaves the old file byte for byte and no part of the new one;
the same into a new folder leaves no folder; a damaged entry leaves no file
(the old one, when there was one, stays); a wrong password brings the
password prompt back with "Incorrect password specified", where the right
one extracts and Cancel stops the run, removing the folders made for it."""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_support as ws  # noqa: E402

SUCCESS = "%d file(s) unzipped successfully"
ABORT_QUESTION = "Abort unzip operation?"
WRONG_PASSWORD = "Incorrect password specified"


def listing(root):
    """Everything below `root`, relative, folders ending with '/'; None when
    `root` does not exist."""
    if not os.path.isdir(root):
        return None
    found = []
    for folder, folders, files in os.walk(root):
        relative = os.path.relpath(folder, root)
        for name in folders:
            found.append(os.path.normpath(os.path.join(relative, name)) + "/")
        for name in files:
            found.append(os.path.normpath(os.path.join(relative, name)))
    return sorted(found)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    bin_dir = ws.bin_dir()
    if not os.path.exists(os.path.join(bin_dir, "ondrix-stub-x64.exe")):
        ws.skip("ondrix-stub-x64.exe is not built")
    ws.need_tools("xdotool")
    check = ws.Checks()

    with ws.WineSession() as wine:
        drive_c = os.path.join(wine.prefix, "drive_c")

        # ---- Yes to the abort question during a run ----------------------------
        # One entry of 4 GiB of zeros, big/zeros.bin: the run lasts long
        # enough to be stopped whatever the stub's speed.
        long_run, _ = wine.path_in_prefix("long.exe")
        ws.build_zeros(long_run, os.path.join(wine.root, "big"))
        old = random.Random(3).randbytes(300000)

        def stopped_run(folder, overwrite):
            """Runs long.exe into C:\\folder, answering Yes to the overwrite
            question when asked, and stops it once the file it writes has
            grown.  Returns the exit status and the file seen written."""
            program = wine.start(long_run)
            program.type_folder("C:\\" + folder)
            program.click("unzip")
            if overwrite:
                program.wait_box(1)
                program.key("y")
            written = ws.being_written(os.path.join(drive_c, folder, "big"), "zeros.bin")
            if written:
                ws.wait_growth(written, below=ws.LONG_RUN_SIZE)
            program.click("about")
            program.wait_box(2 if overwrite else 1)
            program.key("y")
            return program.wait(timeout=180), written

        kept = os.path.join(drive_c, "kept", "big")
        os.makedirs(kept)
        with open(os.path.join(kept, "zeros.bin"), "wb") as f:
            f.write(old)
        status, temporary = stopped_run("kept", overwrite=True)
        check("an overwrite stopped: status", status, ws.EXIT_CANCELLED)
        check("an overwrite stopped: written under a temporary name beside the file",
              temporary is not None and os.path.basename(temporary).endswith(".tmp"), True)
        check("an overwrite stopped: the old file whole, nothing else", listing(kept), ["zeros.bin"])
        check("an overwrite stopped: the old file byte for byte", read(os.path.join(kept, "zeros.bin")) == old, True)

        status, temporary = stopped_run("fresh", overwrite=False)
        check("a run into a new folder stopped: status", status, ws.EXIT_CANCELLED)
        check("a run into a new folder stopped: the file was written where nothing was",
              temporary is not None and os.path.basename(temporary) == "zeros.bin", True)
        check("a run into a new folder stopped: no folder left", listing(os.path.join(drive_c, "fresh")), None)

        # ---- A damaged entry ------------------------------------------------------
        small = os.path.join(wine.root, "small")
        os.makedirs(small)
        with open(os.path.join(small, "s.bin"), "wb") as f:
            f.write(random.Random(7).randbytes(5000))   # noise: stored as it is
        plain, _ = wine.path_in_prefix("plain.exe")
        ws.build(plain, [small], "--overwrite")
        damaged, _ = wine.path_in_prefix("damaged.exe")
        data = bytearray(read(plain))
        data[data.find(b"small/s.bin") + len(b"small/s.bin") + 100] ^= 0xFF   # inside the entry's data
        with open(damaged, "wb") as f:
            f.write(data)
        status, boxes = wine.run(damaged, ["/auto", "C:\\damaged"])
        check("a damaged entry: status", status, ws.EXIT_FAILED)
        check("a damaged entry: the box names the file",
              len(boxes) == 1 and "C:\\damaged\\small\\s.bin" in boxes[0] and "Bad CRC" in boxes[0], True)
        check("a damaged entry: no file and no folder made for it", listing(os.path.join(drive_c, "damaged")), None)
        there = os.path.join(drive_c, "there", "small")
        os.makedirs(there)
        with open(os.path.join(there, "s.bin"), "wb") as f:
            f.write(b"old")
        status, boxes = wine.run(damaged, ["/auto", "C:\\there"])
        check("a damaged entry over a file: status", status, ws.EXIT_FAILED)
        check("a damaged entry over a file: the old file stays, nothing else", listing(there), ["s.bin"])
        check("a damaged entry over a file: byte for byte", read(os.path.join(there, "s.bin")), b"old")

        # ---- A wrong password -------------------------------------------------------
        secret, _ = wine.path_in_prefix("secret.exe")
        ws.build(secret, [small], "--password", "pw")

        def prompt_label(program):
            """The text above the password field once the prompt is up."""
            program.window("Password")
            for window in wine.windows():
                if window["title"].endswith("Password") and 401 in window["controls"]:
                    return window["controls"][401]["text"]
            return None

        for then, status, extracted in (("pw", ws.EXIT_DONE, True), (None, ws.EXIT_CANCELLED, False)):
            what = "a wrong password, then " + ("the right one" if then else "Cancel")
            folder = os.path.join(drive_c, "secret-" + (then or "cancel"))
            program = wine.start(secret)
            program.type_folder("C:\\" + os.path.basename(folder))
            program.click("unzip")
            first = prompt_label(program)
            program.key(*list(ws.refused_password(secret, "wrong")), closes=False)
            program.key("Return")
            again = prompt_label(program)
            check(what + ": asked first", first is not None and WRONG_PASSWORD not in first, True)
            check(what + ": asked again, saying why", again is not None and again.startswith(WRONG_PASSWORD), True)
            check(what + ": no box", program.boxes(), [])
            if then:
                program.key(*list(then), closes=False)
                program.key("Return")
                check(what + ": the run completes", program.wait_box(1), [SUCCESS % 1])
                program.key("Return")
                program.click("close")
            else:
                program.key("Escape")
            check(what + ": status", program.wait(), status)
            if extracted:
                check(what + ": extracted", read(os.path.join(folder, "small", "s.bin")),
                      read(os.path.join(small, "s.bin")))
            else:
                check(what + ": no folder left", listing(folder), None)

    return check.result()


if __name__ == "__main__":
    sys.exit(main())

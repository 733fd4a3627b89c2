#!/usr/bin/env python3
"""The main dialog of the 64-bit stub inside Wine's own desktop, where Wine
draws title bars and handles the focus, the window menu and the system keys
as Windows does: stopping a run by Alt+F4, Esc, the window menu and a click
on the title bar, a run started and stopped from the keyboard, Run Ondrix
with blanks in the paths and a recorded program without its extension, a
folder picked in the shell's folder browser, and the folder field's limit.
Windows are found and read with wine_windows.c, boxes from Wine's trace."""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_support as ws  # noqa: E402

SUCCESS = "%d file(s) unzipped successfully"
ABORT_QUESTION = "Abort unzip operation?"
NOT_FOUND = "Ondrix not found on your system."
ID_UNZIP, ID_CLOSE, ID_FOLDER, ID_BROWSE, ID_RUN = 1, 2, 106, 115, 113
BIG_SIZE = ws.LONG_RUN_SIZE   # a run that lasts whatever the stub's speed


STARTED = time.monotonic()


def note(text):
    print("%6.1fs %s" % (time.monotonic() - STARTED, text), flush=True)


def main():
    bin_dir = ws.bin_dir()
    if not os.path.exists(os.path.join(bin_dir, "ondrix-stub-x64.exe")):
        ws.skip("ondrix-stub-x64.exe is not built")
    ws.need_tools("import", ws.DRIVE_TOOL_COMPILER)
    shots = os.environ.get("ONDRIX_SCREENSHOTS")
    check = ws.Checks()

    with ws.WineSession(desktop="1024x768") as wine:
        drive_c = os.path.join(wine.prefix, "drive_c")
        big_exe, _ = wine.path_in_prefix("big.exe")
        ws.build_zeros(big_exe, os.path.join(wine.root, "big"), BIG_SIZE)

        def start_run(folder, how="click"):
            """Starts the big file, types `folder` into the field (it has the
            keyboard and its text is selected) and starts the run: by a
            click on Unzip, Alt+U, or Tab to Unzip and Space.  The size of
            the output file once it grows, or None."""
            run = ws.Driver(wine, big_exe)
            # The window shows before the keyboard reaches the field: wait
            # for it (a loaded machine may take a while).
            deadline = time.time() + 60
            dialog = run.dialog()
            while dialog and dialog["focus"] != ID_FOLDER and time.time() < deadline:
                time.sleep(0.5)
                dialog = run.dialog()
            check(f"{folder}: the folder field has the keyboard", dialog and dialog["focus"], ID_FOLDER)
            run.type("C:\\" + folder)
            if how == "click":
                run.click(ID_UNZIP)
            elif how == "alt+u":
                run.keys("alt+u")
            else:
                for _ in range(8):
                    if run.dialog()["focus"] == ID_UNZIP:
                        break
                    run.keys("Tab")
                run.keys("space")
            written = ws.being_written(os.path.join(drive_c, folder, "big"), "zeros.bin")
            return run, written and ws.wait_growth(written, below=BIG_SIZE)

        def output(folder):
            """The size of zeros.bin as the run writes it (None: nothing of it)."""
            return ws.written_size(os.path.join(drive_c, folder, "big"), "zeros.bin")

        def remove(folder):
            """The output of a run, up to 4 GiB: removed once checked."""
            shutil.rmtree(os.path.join(drive_c, folder), ignore_errors=True)

        note("Alt+F4, Yes")
        # Alt+F4 during a run asks; Yes stops it before another byte is
        # written, with the status of a stopped run.
        run, size = start_run("altf4-yes")
        check("a run is under way", size is not None, True)
        run.keys("alt+F4")
        check("Alt+F4 during a run asks", run.wait_box(1), [ABORT_QUESTION])
        if shots:
            subprocess.run(["import", "-window", "root", os.path.join(shots, "alt-f4.png")], env=wine.env)
        check("... and the dialog stays while it asks", run.dialog(timeout=5) is not None, True)
        asked_at = output("altf4-yes")
        run.keys("y")
        check("Yes: the status of a stopped run", run.wait(), ws.EXIT_CANCELLED)
        time.sleep(1)
        check("Yes: the run was writing", asked_at is not None, True)
        check("Yes: nothing of the file left", output("altf4-yes"), None)
        remove("altf4-yes")

        note("Alt+F4, No")
        # No goes on: the window stays and the run completes; the keyboard
        # is on Close then, with Unzip enabled again, and Esc closes.
        run, size = start_run("altf4-no")
        run.keys("alt+F4")
        check("Alt+F4 asks (No)", run.wait_box(1), [ABORT_QUESTION])
        run.keys("n")
        check("No: the run completes", run.wait_box(2, timeout=300)[-1:], [SUCCESS % 1])
        check("No: the whole file", output("altf4-no"), BIG_SIZE)
        remove("altf4-no")
        run.keys("Return")
        dialog = run.dialog(timeout=10)
        check("after the run Close has the keyboard", dialog and dialog["focus"], ID_CLOSE)
        check("after the run Unzip is enabled", dialog and dialog["controls"][ID_UNZIP]["enabled"], True)
        run.keys("Escape")
        check("Esc after the run closes with 0", run.wait(), ws.EXIT_DONE)

        note("Esc, window menu, title bar")
        # Esc, the window menu's Close and a click on the title bar ask.
        run, size = start_run("mouse")
        check("after Unzip Close has the keyboard", run.dialog()["focus"], ID_CLOSE)
        run.keys("Escape")
        check("Esc during a run asks", run.wait_box(1), [ABORT_QUESTION])
        run.keys("n")
        run.title_bar("3")
        run.keys("c")
        check("Close in the window menu asks", run.wait_box(2)[1:], [ABORT_QUESTION])
        run.keys("n")
        run.title_bar()
        check("a click on the title bar asks", run.wait_box(3)[2:], [ABORT_QUESTION])
        run.keys("y")
        check("Yes after the title bar: stopped", run.wait(), ws.EXIT_CANCELLED)
        remove("mouse")

        note("keyboard runs")
        # A run started from the keyboard is stopped from the keyboard.
        for n, (how, key) in enumerate((("alt+u", "Escape"), ("tab", "space"), ("alt+u", "Return"))):
            run, size = start_run("keys-%d" % n, how)
            check(f"{how}: the run starts", size is not None, True)
            run.keys(key)
            check(f"{how}, then {key}: asks", run.wait_box(1), [ABORT_QUESTION])
            run.keys("y")
            check(f"{how}, then {key}, Yes: stopped", run.wait(), ws.EXIT_CANCELLED)
            remove("keys-%d" % n)

        note("Run Ondrix")
        # Run Ondrix.  The finished file lies in a folder with a blank; the
        # program recorded is quoted, has no extension, or is unquoted with
        # blanks, where only the program named may start (a planted
        # C:\Program.exe must not).
        small = os.path.join(wine.root, "small")
        os.makedirs(small)
        with open(os.path.join(small, "s.txt"), "w") as f:
            f.write("small\n")
        setup, setup_win = wine.path_in_prefix("My Files/setup.exe")
        os.makedirs(os.path.dirname(setup))
        ws.build(setup, [small])
        ws.recorder(wine, os.path.join(drive_c, "Program Files", "Rec", "rec.exe"), "C:\\recorded.txt")
        ws.recorder(wine, os.path.join(drive_c, "Rec2", "rec.exe"), "C:\\recorded.txt")
        ws.recorder(wine, os.path.join(drive_c, "Program.exe"), "C:\\planted.txt")
        recorded_file = os.path.join(drive_c, "recorded.txt")
        planted_file = os.path.join(drive_c, "planted.txt")
        for recorded, expected in (
                ('"C:\\Program Files\\Rec\\rec.exe" "%1"', '"C:\\Program Files\\Rec\\rec.exe" "%s"' % setup_win),
                ('C:\\Rec2\\rec "%1"', 'C:\\Rec2\\rec "%s"' % setup_win),
                ('C:\\Program Files\\Rec\\rec.exe %1', None)):
            for leftover in (recorded_file, planted_file):
                if os.path.exists(leftover):
                    os.remove(leftover)
            subprocess.run([wine.loader, "reg", "add", "HKCR\\ondrix\\shell\\open\\command", "/ve", "/d", recorded,
                            "/f"], env=wine.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            run = ws.Driver(wine, setup)
            run.click(ID_RUN)
            if expected:
                check(f"Run Ondrix with {recorded}: ends", run.wait(), ws.EXIT_DONE)
                for _ in range(40):
                    if os.path.exists(recorded_file) and os.path.getsize(recorded_file):
                        break
                    time.sleep(0.25)
                got = open(recorded_file).read().split("\n")[0] if os.path.exists(recorded_file) else None
                check(f"Run Ondrix with {recorded}: the archiver's command", got, expected)
            else:
                boxes = run.wait_box(1)
                check(f"Run Ondrix with {recorded}: message 27", [b.split("\n")[0] for b in boxes], [NOT_FOUND])
                run.keys("Return")
                check(f"Run Ondrix with {recorded}: the dialog stays", run.dialog(timeout=10) is not None, True)
                run.keys("Escape")
                check(f"Run Ondrix with {recorded}: Close ends with 0", run.wait(), ws.EXIT_DONE)
                check("the planted C:\\Program.exe did not start", os.path.exists(planted_file), False)
        subprocess.run([wine.loader, "reg", "delete", "HKCR\\ondrix", "/f"], env=wine.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        note("Browse")
        # Browse: a folder chosen by keyboard in the shell's folder browser
        # (My Computer, C:, then the folder by its first letters) fills the
        # field, and the run goes there.
        os.makedirs(os.path.join(drive_c, "Chosen"))
        run = ws.Driver(wine, setup)
        run.dialog()
        run.click(ID_BROWSE)
        browser = run.window("Browse for Folder", timeout=30)
        check("Browse opens the folder browser", browser is not None, True)
        if browser:
            tree = next((c for c in browser["controls"].values() if c["class"] == "SysTreeView32"), None)
            left, top, _, _ = tree["rect"]
            run.click_at(left + 40, top + 8)   # the desktop, the tree's first item
            run.keys("m", "y", "Right", "Right", "Right")
            time.sleep(1.5)   # a new search by letters
            run.keys("c", "h")
            if shots:
                subprocess.run(["import", "-window", "root", os.path.join(shots, "browse.png")], env=wine.env)
            run.keys("Return")
            time.sleep(1)
        dialog = run.dialog(timeout=10)
        check("the folder picked fills the field", dialog and dialog["controls"][ID_FOLDER]["text"], "C:\\Chosen")
        run.click(ID_UNZIP)
        check("... and the run goes there", run.wait_box(1), [SUCCESS % 1])
        check("... the file in the folder picked", os.path.exists(os.path.join(drive_c, "Chosen", "small", "s.txt")),
              True)
        run.keys("Return")
        run.keys("Escape")
        check("Browse and a run: status 0", run.wait(), ws.EXIT_DONE)

        note("folder field")
        # The folder field takes a folder of any length the system holds: a
        # typed folder of 300 characters is kept whole, and the run extracts
        # into it and nowhere else.
        folder = "C:\\" + "f" * 200 + "\\" + "g" * 96
        run = ws.Driver(wine, setup)
        run.dialog()
        run.type(folder)
        dialog = run.dialog()
        check("300 characters typed: the field holds them all", dialog and dialog["controls"][ID_FOLDER]["text"],
              folder)
        run.keys("alt+u")
        check("300 characters: the run completes", run.wait_box(1), [SUCCESS % 1])
        run.keys("Return")
        run.keys("Escape")
        check("300 characters: status 0", run.wait(), ws.EXIT_DONE)
        extracted = sorted(os.path.join(d, n) for d, _, names in os.walk(drive_c) for n in names if n == "s.txt")
        check("300 characters: extracted into that folder", extracted,
              sorted([os.path.join(drive_c, "Chosen", "small", "s.txt"),
                      os.path.join(drive_c, "f" * 200, "g" * 96, "small", "s.txt")]))

    return check.result()


if __name__ == "__main__":
    sys.exit(main())

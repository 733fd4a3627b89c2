#!/usr/bin/env python3
"""Opening a file after extracting, inside Wine's own desktop: a finished
file made with `--open setup.exe --open-args /quiet` shows the check box,
checked; a completed run with it checked starts setup.exe with /quiet in the
destination folder and closes; unchecked from the keyboard, nothing starts
and the dialog stays; /auto waits for the program and ends with its status;
a document is opened with its associated program; a file skipped at the
overwrite question, or named to open but never made by the run, is not
opened and the run says so and ends with status 4, in the dialog and
unattended; a run ended by an error opens nothing; a document is opened
after a run into a folder of 300 characters, and a program started by its
short path and waited for from a folder of 244; a relative folder is taken
in the program's folder; a script (.cmd) is waited for; a default folder's
%VARIABLES% are expanded.  The program
started is a recorder that writes its command line and working folder and
ends with status 7.  A file built with `--icon` is given that icon by the
shell (shown in a window, a screenshot with ONDRIX_SCREENSHOTS); built with
`--elevate admin` and `--version-info` too, GetFileVersionInfoW and
VerQueryValueW read its version resource as given, and it starts, runs
/auto and opens its program."""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_support as ws  # noqa: E402

SUCCESS = "%d file(s) unzipped successfully"
OVERWRITE = "File %s already exists.  Overwrite file?"
NO_ASSOCIATION = "Cannot use command file %s\nWindows does not have a program associated to run with it."
NOT_WRITTEN = "%s was not unzipped by this run, so it was not opened."
ID_UNZIP, ID_CLOSE, ID_OPEN = 1, 2, 111
PROGRAM_STATUS = 7


def main():
    bin_dir = ws.bin_dir()
    if not os.path.exists(os.path.join(bin_dir, "ondrix-stub-x64.exe")):
        ws.skip("ondrix-stub-x64.exe is not built")
    ws.need_tools(ws.DRIVE_TOOL_COMPILER)
    shots = os.environ.get("ONDRIX_SCREENSHOTS")
    check = ws.Checks()

    with ws.WineSession(desktop="1024x768") as wine:
        drive_c = os.path.join(wine.prefix, "drive_c")
        record = os.path.join(drive_c, "record.txt")
        tree = os.path.join(wine.root, "tree")
        ws.recorder(wine, os.path.join(tree, "setup.exe"), "C:\\record.txt", PROGRAM_STATUS)
        with open(os.path.join(tree, "readme.txt"), "w") as f:
            f.write("Read me first.\r\n")
        with open(os.path.join(tree, "zz.bin"), "wb") as f:
            f.write(os.urandom(5000))   # noise: stored, and after setup.exe in the archive
        installer, _ = wine.path_in_prefix("inst.exe")
        ws.build(installer, [tree + "/"], "--open", "setup.exe", "--open-args", "/quiet")
        document, _ = wine.path_in_prefix("readme.exe")
        ws.build(document, [tree + "/"], "--open", "readme.txt")
        damaged, _ = wine.path_in_prefix("damaged.exe")
        data = bytearray(open(installer, "rb").read())
        data[data.find(b"tree/zz.bin") + len(b"tree/zz.bin") + 100] ^= 0xFF   # inside zz.bin's data
        open(damaged, "wb").write(data)

        def recorded():
            """The recorder's command line and working folder, and removes
            its record; None when it did not run."""
            for _ in range(20):   # a started program may still be writing
                if os.path.exists(record) and os.path.getsize(record):
                    break
                time.sleep(0.5)
            if not os.path.exists(record):
                return None
            time.sleep(0.5)
            lines = open(record).read().split("\n")
            os.remove(record)
            return lines

        def start(exe, folder):
            run = ws.Driver(wine, exe)
            dialog = run.dialog()
            deadline = time.time() + 60
            while dialog and dialog["focus"] != 106 and time.time() < deadline:
                time.sleep(0.5)
                dialog = run.dialog()
            run.type(folder)
            return run, dialog

        # With the box checked (as it starts): extracted, started, closed.
        run, dialog = start(installer, "C:\\inst1")
        box = dialog and dialog["controls"].get(ID_OPEN)
        check("the check box names the file", box and box["text"], "When &done unzipping open: tree\\setup.exe")
        if shots:
            subprocess.run(["import", "-window", "root", os.path.join(shots, "open_after.png")], env=wine.env)
        run.click(ID_UNZIP)
        # Straight to the program: no success box waits before it.
        check("checked: the dialog closes with status 0", run.wait(), ws.EXIT_DONE)
        check("checked: no box before the program", run.boxes(), [])
        check("checked: setup.exe started with its arguments, in the destination",
              recorded(), ['"C:\\inst1\\tree\\setup.exe" /quiet', "C:\\inst1"])

        # Unchecked from the keyboard: nothing started, the dialog stays.
        run, _ = start(installer, "C:\\inst2")
        run.keys("alt+d")
        run.keys("alt+u")
        check("unchecked: the run completes", run.wait_box(1), [SUCCESS % 3])
        run.keys("Return")
        check("unchecked: the dialog stays", run.dialog(timeout=10) is not None, True)
        check("unchecked: nothing started", recorded(), None)
        run.keys("Escape")
        check("unchecked: Esc then closes with status 0", run.wait(), ws.EXIT_DONE)

        # Unattended: the program's status becomes the file's.
        program = wine.start(installer, ["/auto", "C:\\inst3"])
        check("/auto: ends with the status of the program it started", program.wait(timeout=120), PROGRAM_STATUS)
        check("/auto: setup.exe started with its arguments, in the destination",
              recorded(), ['"C:\\inst3\\tree\\setup.exe" /quiet', "C:\\inst3"])

        # The file to open skipped at the overwrite question: not opened.
        run, _ = start(installer, "C:\\inst3")
        run.click(ID_UNZIP)
        asked = []
        for count in range(1, 4):
            boxes = run.wait_box(count)
            asked = boxes
            if boxes[-1].startswith("File "):
                run.keys("n")
            else:
                break
        check("skipped: each existing file asked about",
              [b for b in asked if b.startswith("File ")],
              [OVERWRITE % "C:\\inst3\\tree\\%s" % n for n in ("readme.txt", "setup.exe", "zz.bin")])
        # No success box first: the run went wrong for its purpose.
        check("skipped: the run says the file was not opened", run.wait_box(4)[-1:],
              [NOT_WRITTEN % "C:\\inst3\\tree\\setup.exe"])
        run.keys("Return")
        check("skipped: the dialog closes with status 4", run.wait(), ws.EXIT_OPEN_FAILED)
        check("skipped: nothing started", recorded(), None)

        # The same unattended: a script is told the installer never ran.
        status, boxes = wine.run(installer, ["/auto", "C:\\inst3"], answers=["n", "n", "n"], timeout=120)
        check("/auto skipped: each existing file asked about, then the file named",
              boxes, [OVERWRITE % "C:\\inst3\\tree\\%s" % n for n in ("readme.txt", "setup.exe", "zz.bin")] +
              [NOT_WRITTEN % "C:\\inst3\\tree\\setup.exe"])
        check("/auto skipped: status 4", status, ws.EXIT_OPEN_FAILED)
        check("/auto skipped: nothing started", recorded(), None)

        # A file whose Preamble names an entry the run never makes (here by
        # a changed byte; an archive whose name is made otherwise than the
        # builder read it comes to the same).
        unmatched, _ = wine.path_in_prefix("unmatched.exe")
        ws.build(unmatched, [tree + "/"], "--no-crc", "--open", "setup.exe", "--open-args", "/quiet")
        data = bytearray(open(unmatched, "rb").read())
        at = data.find(b"tree/setup.exe\t/quiet")
        data[at + len("tree/setu")] = ord("q")
        open(unmatched, "wb").write(data)
        status, boxes = wine.run(unmatched, ["/auto", "C:\\inst4"], timeout=120)
        check("/auto never matched: the run says so", boxes, [NOT_WRITTEN % "C:\\inst4\\tree\\setuq.exe"])
        check("/auto never matched: status 4", status, ws.EXIT_OPEN_FAILED)
        check("/auto never matched: nothing started", recorded(), None)

        # A relative folder is the folder of that name beside the program,
        # for extracting and for opening.
        status, boxes = wine.run(installer, ["/auto", "rel"], timeout=120)
        check("relative: ends with the program's status", (status, boxes), (PROGRAM_STATUS, []))
        check("relative: setup.exe started by its full path, in the full folder",
              recorded(), ['"C:\\rel\\tree\\setup.exe" /quiet', "C:\\rel"])

        # A script is waited for: its program writes the record after a
        # pause, and the self-extractor ends after it, with its status.
        scripted = os.path.join(wine.root, "scripted")
        ws.recorder(wine, os.path.join(scripted, "mark.exe"), "C:\\record.txt", PROGRAM_STATUS, delay_ms=3000)
        with open(os.path.join(scripted, "run.cmd"), "w") as f:
            f.write('@echo off\r\n"%~dp0mark.exe" from-script\r\nexit /b %errorlevel%\r\n')
        script, _ = wine.path_in_prefix("script.exe")
        ws.build(script, [scripted + "/"], "--open", "run.cmd")
        status, boxes = wine.run(script, ["/auto", "C:\\inst9"], timeout=120)
        check("a .cmd: the record is there when the self-extractor ends",
              os.path.exists(record) and os.path.getsize(record) > 0, True)
        check("a .cmd: ends with the script's status", (status, boxes), (PROGRAM_STATUS, []))
        check("a .cmd: its program ran", "from-script" in (recorded() or [""])[0], True)

        # A run ended by an error opens nothing, though the file was written.
        # (Inside Wine's desktop a box takes keys sent to the display: each
        # box gets one Return, as a person would press it.)
        status, _ = wine.run(damaged, ["/auto", "C:\\inst5"], timeout=120)
        check("damaged: the run fails", status, ws.EXIT_FAILED)
        check("damaged: setup.exe was extracted", os.path.exists(os.path.join(drive_c, "inst5", "tree", "setup.exe")),
              True)
        check("damaged: nothing started", recorded(), None)

        # A document: message 46 while the system has no program for it,
        # and opened with the one associated with it (Wine's Notepad) once
        # there is, not waited for.
        status, boxes = wine.run(document, ["/auto", "C:\\inst6"], timeout=120)
        check("document without a program: message 46", boxes, [NO_ASSOCIATION % "C:\\inst6\\tree\\readme.txt"])
        check("document without a program: status 4", status, ws.EXIT_OPEN_FAILED)
        subprocess.run([wine.loader, "reg", "add", "HKCR\\.txt", "/ve", "/d", "txtfile", "/f"], env=wine.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        program = wine.start(document, ["/auto", "C:\\inst7"])
        check("document: ends with status 0 without waiting", program.wait(timeout=120), ws.EXIT_DONE)
        opened = None
        deadline = time.time() + 30
        while opened is None and time.time() < deadline:
            opened = next((w for w in wine.windows() if "readme" in w["title"].lower()), None)
            time.sleep(0.5)
        check("document: opened in its associated program", opened and opened["title"], "readme.txt - Notepad")
        check("document: no box", program.boxes(), [])

        # A destination of 300 characters: extracted, and the file opened
        # there (the shell is handed its short form).  A document: Wine
        # (8.0) cannot start a program whose long path is longer than 259
        # characters, whatever form it is given in.  CreateProcess
        # expands the image name with GetLongPathNameW into a MAX_PATH
        # buffer and, when that reports the larger size it needs, uses the
        # buffer unset, so the shell reports error 123 or 2.  Windows keeps
        # the short name it is given.  The program is tested below, in the
        # longest folder Wine starts it from.
        long_tree = os.path.join(wine.root, "long")
        os.makedirs(long_tree)
        with open(os.path.join(long_tree, "longnote.txt"), "w") as f:
            f.write("Opened from far away.\r\n")
        long_document, _ = wine.path_in_prefix("longnote.exe")
        ws.build(long_document, [long_tree + "/"], "--open", "longnote.txt")
        long_folder = "C:\\" + "a" * 120 + "\\" + "b" * 120 + "\\" + "c" * 55
        program = wine.start(long_document, ["/auto", long_folder])
        check("300 characters: ends with status 0", program.wait(timeout=120), ws.EXIT_DONE)
        check("300 characters: extracted",
              os.path.exists(os.path.join(drive_c, *long_folder[3:].split("\\"), "long", "longnote.txt")), True)
        opened = None
        deadline = time.time() + 30
        while opened is None and time.time() < deadline:
            opened = next((w for w in wine.windows() if "longnote" in w["title"].lower()), None)
            time.sleep(0.5)
        check("300 characters: opened in its associated program", opened and opened["title"],
              "longnote.txt - Notepad")
        check("300 characters: no box", program.boxes(), [])

        # A program, unattended, in a folder of 244 characters: past 240
        # the shell is handed the short forms of the file and of the folder
        # (its working folder), and the file's long path, 259 characters, is
        # the longest Wine starts a program by (see above).  Waited for, its
        # status is the file's.
        long_folder = "C:\\" + "a" * 120 + "\\" + "b" * 120
        program = wine.start(installer, ["/auto", long_folder])
        check("244 characters: ends with the status of the program it started", program.wait(timeout=120),
              PROGRAM_STATUS)
        check("244 characters: no box", program.boxes(), [])
        command, folder = (recorded() or ["", ""])[:2]
        check("244 characters: setup.exe started by its short path, with its arguments, in the folder's short form",
              (command, [len(p) <= 12 and "~" in p for p in folder.split("\\")[1:]]),
              ('"%s\\tree\\setup.exe" /quiet' % folder, [True, True]))

        # A default folder naming environment variables: expanded when the
        # program starts, one that is not set left as written.
        variables, _ = wine.path_in_prefix("variables.exe")
        ws.build(variables, [tree + "/"], "--folder", "%ProgramFiles%\\Acme %ONDRIX_NOT_SET%")
        run = ws.Driver(wine, variables)
        dialog = run.dialog()
        check("the folder field shows the folder with its variables expanded",
              dialog and dialog["controls"][106]["text"], "C:\\Program Files\\Acme %ONDRIX_NOT_SET%")
        run.click(ID_CLOSE)
        check("... and closes with status 0", run.wait(), ws.EXIT_DONE)

        # The file's own icon, as the shell gives it, beside the stub's.
        shell_folder = os.path.join(drive_c, "Downloads")
        os.makedirs(shell_folder)
        icon = os.path.join(wine.root, "acme.ico")
        subprocess.run(["convert", "-size", "256x256", "xc:none", "-fill", "#d9480f", "-draw",
                        "roundrectangle 16,16 240,240 40,40", "-fill", "white", "-draw", "rectangle 80,60 176,196",
                        "-fill", "#d9480f", "-draw", "rectangle 104,84 152,172", "-define",
                        "icon:auto-resize=48,32,16", icon], check=True)
        version = [("CompanyName", "Acme \u00dcn\u00efcode"), ("FileDescription", "Acme setup"),
                   ("FileVersion", "2.5.0.17"), ("ProductVersion", "2.5")]
        ws.build(os.path.join(shell_folder, "acme-setup.exe"), [tree + "/"], "--icon", icon, "--open", "setup.exe",
                 "--elevate", "admin", *[a for key, value in version for a in ("--version-info", key + "=" + value)])
        shutil.copy(installer, os.path.join(shell_folder, "inst.exe"))
        # As on Windows, a program's icon is its own (the prefix lacks the
        # extension's class).
        subprocess.run([wine.loader, "reg", "add", "HKCR\\.exe", "/ve", "/d", "exefile", "/f"], env=wine.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        viewer = subprocess.Popen([wine.loader, wine.helper(ws.ICONS_TOOL_SOURCE, ["gdi32"]),
                                   "C:\\Downloads\\acme-setup.exe", "C:\\Downloads\\inst.exe"],
                                  env=wine.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                  start_new_session=True)
        colours = {}
        for _ in range(2):
            line = viewer.stdout.readline().split()
            if len(line) == 2:
                colours[line[1].rsplit("\\", 1)[-1]] = int(line[0], 16)
        # GetPixel's COLORREF: 0x00BBGGRR; the icon's centre is #d9480f.
        acme = colours.get("acme-setup.exe")
        check("the shell gives the file the icon it was built with",
              acme is not None and abs((acme & 0xFF) - 0xD9) < 24 and abs((acme >> 8 & 0xFF) - 0x48) < 24 and
              abs((acme >> 16) - 0x0F) < 24, True)
        check("... and another file the stub's own", colours.get("inst.exe") not in (None, acme), True)
        if shots:
            window = None
            deadline = time.time() + 30
            while window is None and time.time() < deadline:
                window = next((w for w in wine.windows() if w["title"] == "Icons"), None)
                time.sleep(0.5)
            if window:
                time.sleep(1)
                left, top, right, bottom = window["rect"]
                subprocess.run(["import", "-window", "root", "-crop",
                                "%dx%d+%d+%d" % (right - left, bottom - top, left, top), "+repage",
                                os.path.join(shots, "icon.png")], env=wine.env)
        os.killpg(viewer.pid, 9)
        viewer.wait()

        # Its version resource as programs read it, and it still starts (its
        # manifest asking for an administrator) and opens its program.
        shown = wine.run_tool([wine.helper(ws.VERSION_TOOL_SOURCE, ["version", "shell32"]),
                               "C:\\Downloads\\acme-setup.exe", *[key for key, _ in version], "ProductName"],
                              timeout=120)
        check("GetFileVersionInfoW and VerQueryValueW read the version resource as given",
              shown.stdout.replace("\r", "").split("\n"),
              ["file 2.5.0.17 product 2.5.0.0", "translation 0409 04b0"] +
              ["%s=%s" % item for item in version] + ["ProductName missing", ""])
        program = wine.start(os.path.join(shell_folder, "acme-setup.exe"), ["/auto", "C:\\acme"])
        check("--elevate admin and --version-info: starts, extracts and ends with its program's status",
              program.wait(timeout=120), PROGRAM_STATUS)
        command, folder = (recorded() or ["", ""])[:2]
        check("... having started setup.exe in the destination", (command.strip(), folder),
              ('"C:\\acme\\tree\\setup.exe"', "C:\\acme"))

    return check.result()


if __name__ == "__main__":
    sys.exit(main())

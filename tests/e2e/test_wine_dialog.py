#!/usr/bin/env python3
"""The main dialog of the 64-bit stub under Wine, driven as a person would:
an unattended run into a folder, Unzip with the success box, overwrite
questions and the check box, an empty folder, the password prompt, the abort
question during a long run (asked at once, the meter moving after No,
nothing written after Yes), Help, About, Run Ondrix with and without a
recorded archiver, Browse, and a damaged entry; each with its exit status.
Screenshots of the dialog, the meter and the password prompt go to
$ONDRIX_SCREENSHOTS when that is set."""
import collections
import filecmp
import os
import random
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_support as ws  # noqa: E402

SUCCESS = "%d file(s) unzipped successfully"
ABORT_QUESTION = "Abort unzip operation?"
# The run polls for input every few hundredths of a second: a click is
# answered at once, even on a loaded machine.
ASK_SECONDS = 3.0


def make_tree(root):
    """Several folders, empty files, the block boundaries, a few MiB, stored
    (noise) and deflated (text) entries."""
    rng = random.Random(7)
    files = {
        "empty.txt": b"",
        "docs/2047.bin": bytes(rng.getrandbits(8) for _ in range(2047)),
        "docs/2048.txt": b"x" * 2048,
        "docs/2049.txt": (b"line of text\n" * 200)[:2049],
        "docs/deep/er/empty.dat": b"",
        "data/noise.bin": rng.randbytes(3 * 1024 * 1024),
        "data/words.txt": b"".join(b"word%d " % (i % 977) for i in range(300000)),
    }
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    os.makedirs(os.path.join(root, "empty-folder"))
    return files


def same_tree(source, extracted):
    """Differences between two trees: names, bytes and (to the DOS clock's
    two seconds) modification times."""
    problems = []
    for folder, dirs, names in os.walk(source):
        for name in dirs + names:
            a = os.path.join(folder, name)
            b = os.path.join(extracted, os.path.relpath(a, source))
            if not os.path.exists(b):
                problems.append("missing " + b)
            elif os.path.isfile(a):
                if not filecmp.cmp(a, b, shallow=False):
                    problems.append("differs " + b)
                elif abs(os.path.getmtime(a) - os.path.getmtime(b)) > 2:
                    problems.append("time of " + b)
    return problems


def meter_columns(path):
    """The commonest colour of each column of a picture of the meter (read
    through ImageMagick as a binary PPM), its sunken edge left out."""
    data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True).stdout
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+\d+\s", data)
    if not header:
        return []
    width, height = int(header[1]), int(header[2])
    pixels = data[header.end():]
    columns = []
    for x in range(width):
        at = [(y * width + x) * 3 for y in range(3, height - 3)]
        colours = collections.Counter(pixels[i:i + 3] for i in at)
        columns.append(colours.most_common(1)[0][0] if colours else None)
    return columns


def meter_moves(wine, program, output, shots):
    """Two pictures of the meter during the run of one file, the second
    once another quarter of the file is written: True when the part filled
    (the columns in the colour of the meter's left end in the second) has
    grown between them.  The dialog's picture during the run goes to
    `shots` as meter.png."""
    rect = next((w["controls"][ws.ID_METER]["rect"] for w in wine.windows() if ws.ID_METER in w["controls"]), None)
    if rect is None:
        print("     the meter is not shown")
        return False
    left, top, right, bottom = rect
    pictures = [os.path.join(wine.root, "meter-%d.png" % n) for n in (1, 2)]
    size = ws.file_size(output) or 0
    for picture, growth in zip(pictures, (ws.LONG_RUN_SIZE // 20, ws.LONG_RUN_SIZE // 4)):
        size = ws.wait_growth(output, past=size + growth, below=ws.LONG_RUN_SIZE)
        if size is None:
            print("     the run ended before the meter's pictures were taken")
            return False
        subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (right - left, bottom - top, left, top),
                        "+repage", picture], env=wine.env, check=False)
        size = ws.file_size(output)
    if shots:
        program.screenshot(os.path.join(shots, "meter.png"))
    first, second = (meter_columns(picture) for picture in pictures)
    if len(first) != len(second) or len(second) < 20:
        return False
    filled = second[len(second) // 50 + 3]
    print("     meter filled: %d, then %d of %d columns" % (first.count(filled), second.count(filled), len(second)))
    return first.count(filled) < second.count(filled)


def main():
    bin_dir = ws.bin_dir()
    if not os.path.exists(os.path.join(bin_dir, "ondrix-stub-x64.exe")):
        ws.skip("ondrix-stub-x64.exe is not built")
    ws.need_tools("import", "convert")
    shots = os.environ.get("ONDRIX_SCREENSHOTS")
    check = ws.Checks()

    with ws.WineSession() as wine:
        drive_c = os.path.join(wine.prefix, "drive_c")
        tree = os.path.join(wine.root, "tree")
        files = make_tree(tree)
        count = len(files)
        setup, _ = wine.path_in_prefix("setup.exe")
        ws.build(setup, [tree])

        # Unattended: extracts into the folder named and closes by itself.
        code, boxes = wine.run(setup, ["/auto", "C:\\auto"], timeout=120)
        check("/auto extracts and closes with status 0", (code, boxes), (0, []))
        check("/auto gives the tree byte for byte with its times",
              same_tree(tree, os.path.join(drive_c, "auto", "tree")), [])

        # Interactive: a typed folder, Unzip, the success box, Close.
        program = wine.start(setup)
        check("the dialog opens", program.dialog() is not None, True)
        if shots:
            program.screenshot(os.path.join(shots, "dialog.png"))
        program.type_folder("C:\\typed")
        program.click("unzip")
        check("Unzip shows the count", program.wait_box(1), [SUCCESS % count])
        program.key("Return")
        program.click("close")
        check("Close after a run ends with 0", program.wait(), 0)
        check("the typed folder holds the tree", same_tree(tree, os.path.join(drive_c, "typed", "tree")), [])

        # The same again over the files now there: one question a file.
        # Yes, then No for the rest, ends well; Cancel ends the run.
        with open(os.path.join(drive_c, "typed", "tree", "empty.txt"), "wb") as f:
            f.write(b"kept?")
        program = wine.start(setup)
        program.type_folder("C:\\typed")
        program.click("unzip")
        questions = []
        for n in range(1, count + 1):
            question = program.wait_box(n)[-1]
            questions.append(question)
            program.key("y" if "empty.txt" in question else "n")
        check("each existing file is asked about", sorted(questions),
              sorted("File C:\\typed\\tree\\%s already exists.  Overwrite file?" % name.replace("/", "\\")
                     for name in files))
        # Only the file answered Yes counts as unzipped.
        check("after the questions the run ends well", program.wait_box(count + 1)[-1], SUCCESS % 1)
        program.key("Return")
        program.click("close")
        check("... with status 0", program.wait(), 0)
        with open(os.path.join(drive_c, "typed", "tree", "empty.txt"), "rb") as f:
            check("Yes overwrote the file", f.read(), b"")

        program = wine.start(setup)
        program.type_folder("C:\\typed")
        program.click("unzip")
        program.wait_box(1)
        program.key("Escape")
        check("Cancel at the question ends the program as cancelled", program.wait(), ws.EXIT_CANCELLED)

        program = wine.start(setup)
        program.type_folder("C:\\typed")
        program.click("overwrite")
        program.click("unzip")
        check("with the check box no question is asked", program.wait_box(1), [SUCCESS % count])
        program.key("Return")
        program.click("close")
        program.wait()

        # No folder: message 17, and the dialog stays.
        program = wine.start(setup)
        program.type_folder("")
        program.click("unzip")
        check("an empty folder gives message 17", program.wait_box(1), ["No folder specified."])
        program.key("Return")
        program.click("help")
        help_box = program.wait_box(2)[-1]
        check("Help names the file", "To unzip all files in setup.exe press the \"Unzip\" button." in help_box, True)
        program.key("Return")
        program.click("about")
        check("About shows its text", program.wait_box(3)[-1].startswith("This self-extracting Zip file was made"),
              True)
        program.key("Return")
        # Run Ondrix with no archiver recorded: message 27.
        program.click("run")
        check("Run Ondrix without an archiver shows message 27",
              program.wait_box(4)[-1].startswith("Ondrix not found on your system."), True)
        program.key("Return")
        # Browse opens the shell's folder browser; Escape closes it again.
        program.click("browse")
        browser = program.window("Browse", timeout=20)
        check("Browse opens the folder browser", browser is not None, True)
        if browser:
            program.key("Escape", window="Browse")
        program.click("close")
        check("Close without a run ends with 0", program.wait(), 0)

        # Run Ondrix with an archiver recorded: a tiny program that writes
        # down its command line, at a path with a blank, quoted.
        recorder_source = os.path.join(wine.root, "recorder.c")
        with open(recorder_source, "w") as f:
            f.write('#include <windows.h>\n'
                    'int main(void) { HANDLE h = CreateFileA("C:\\\\recorded.txt", GENERIC_WRITE, 0, 0, '
                    'CREATE_ALWAYS, 0, 0); DWORD n; const char* c = GetCommandLineA(); '
                    'WriteFile(h, c, lstrlenA(c), &n, 0); CloseHandle(h); return 0; }\n')
        recorder = os.path.join(drive_c, "Program Files", "Rec", "rec.exe")
        os.makedirs(os.path.dirname(recorder), exist_ok=True)
        compiler = shutil.which("x86_64-w64-mingw32-gcc")
        if compiler and subprocess.run([compiler, "-o", recorder, recorder_source]).returncode == 0:
            subprocess.run([wine.loader, "reg", "add", "HKCR\\ondrix\\shell\\open\\command", "/ve", "/d",
                            '"C:\\Program Files\\Rec\\rec.exe" "%1"', "/f"], env=wine.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            program = wine.start(setup)
            program.click("run")
            check("Run Ondrix starts the archiver and ends", program.wait(), 0)
            recorded = os.path.join(drive_c, "recorded.txt")
            for _ in range(20):
                if os.path.exists(recorded):
                    break
                subprocess.run(["sleep", "0.5"])
            got = open(recorded).read() if os.path.exists(recorded) else ""
            check("the archiver gets the program's own path",
                  got, '"C:\\Program Files\\Rec\\rec.exe" "C:\\setup.exe"')
        else:
            print("skip Run Ondrix with an archiver: no MinGW compiler")

        # Encrypted: the prompt, a right and a wrong password, Cancel.  A
        # wrong one brings the prompt back (test_wine_keep.py reads it), where
        # Escape stops the run.
        secret, _ = wine.path_in_prefix("secret.exe")
        small = os.path.join(wine.root, "small")
        os.makedirs(small)
        with open(os.path.join(small, "s.txt"), "w") as f:
            f.write("secret\n")
        ws.build(secret, [small], "--password", "pw")
        for typed, status, boxes in (("pw", 0, [SUCCESS % 1]), ("wrong", ws.EXIT_CANCELLED, [])):
            program = wine.start(secret)
            program.type_folder("C:\\secret-" + typed)
            program.click("unzip")
            prompt = program.window("Password")
            check("Unzip asks for the password", prompt is not None, True)
            if shots and typed == "pw":
                program.screenshot(os.path.join(shots, "password.png"))
            program.key(*list(typed if status == 0 else ws.refused_password(secret, typed)), closes=False)
            program.key("Return")
            if status == 0:
                check(f"password {typed!r}", program.wait_box(1), boxes)
                program.key("Return")
                program.click("close")
            else:
                time.sleep(1)
                check(f"password {typed!r}: asked again", program.window("Password") is not None, True)
                check(f"password {typed!r}: no box", program.boxes(), boxes)
                program.key("Escape")
            check(f"password {typed!r}: status", program.wait(), status)
        check("the right password extracts", open(os.path.join(drive_c, "secret-pw", "small", "s.txt")).read(),
              "secret\n")
        program = wine.start(secret)
        program.type_folder("C:\\secret-cancel")
        program.click("unzip")
        program.window("Password")
        program.key("Escape")
        program.click("unzip")   # Unzip is enabled again: the prompt comes back
        check("after Cancel Unzip asks again", program.window("Password") is not None, True)
        program.key("Escape")
        program.click("close")
        check("Cancel at the prompt, then Close: status 0", program.wait(), 0)

        # A long run: a click on the dialog asks at once whether to stop.
        # No goes on to the end, the meter moving; Yes stops it, and not
        # another byte is written.  The run lasts long whatever the stub's
        # speed (see ws.LONG_RUN_SIZE); its output is removed after each.
        long_run, _ = wine.path_in_prefix("long.exe")
        ws.build_zeros(long_run, os.path.join(wine.root, "long"))
        if shutil.which(ws.DRIVE_TOOL_COMPILER):
            wine.helper(ws.WINDOWS_TOOL_SOURCE)   # built now, not while the run goes on
        for answer, status in (("n", 0), ("y", ws.EXIT_CANCELLED)):
            folder = os.path.join(drive_c, "long-" + answer)
            program = wine.start(long_run)
            program.type_folder("C:\\long-" + answer)
            program.click("unzip")
            output = ws.being_written(os.path.join(folder, "long"), "zeros.bin")
            check(f"the long run writes ({answer})",
                  output is not None and ws.wait_growth(output, below=ws.LONG_RUN_SIZE) is not None, True)
            program.click("about", settle=0)
            check.at_most(f"a click during the run asks within {ASK_SECONDS} s ({answer})", program.box_delay(1),
                          ASK_SECONDS)
            check(f"a click during the run asks ({answer})", program.wait_box(1), [ABORT_QUESTION])
            asked_at = ws.file_size(output)
            program.key(answer)
            if answer == "n":
                if shutil.which(ws.DRIVE_TOOL_COMPILER):
                    check("the meter moves during one long file", meter_moves(wine, program, output, shots), True)
                else:
                    print("skip the meter's pictures: no MinGW compiler for wine_windows.c")
                check("No goes on to the end", program.wait_box(2, timeout=300)[-1], SUCCESS % 1)
                program.key("Return")
                program.click("close")
            check(f"the run's status after {answer!r}", program.wait(timeout=300), status)
            if answer == "y":
                time.sleep(1)
                check("the run was writing at the question", asked_at is not None, True)
                check("nothing of the file is left after Yes", ws.written_size(os.path.join(folder, "long"), "zeros.bin"),
                      None)
            shutil.rmtree(folder, ignore_errors=True)

        # A damaged entry: message 30 and the failure status.
        damaged, _ = wine.path_in_prefix("damaged.exe")
        plain = os.path.join(wine.root, "plain")
        os.makedirs(plain)
        with open(os.path.join(plain, "p.bin"), "wb") as f:
            f.write(random.Random(3).randbytes(5000))   # noise: stored as it is
        ws.build(damaged, [plain])
        data = bytearray(open(damaged, "rb").read())
        at = data.find(b"p.bin") + len(b"p.bin") + 100
        data[at] ^= 0xFF
        open(damaged, "wb").write(data)
        code, boxes = wine.run(damaged, ["/auto", "C:\\damaged"], timeout=60)
        check("a damaged entry ends in message 30",
              [b.startswith("ZIP damaged: file C:\\damaged\\plain\\p.bin: Bad CRC") for b in boxes], [True])
        check("... with the failure status", code, ws.EXIT_FAILED)

    return check.result()


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Passwords with accents and kana, typed into the password prompt of the
64-bit stub as a person types them (xdotool type), under a Western locale
(code page 1252) and a Japanese one (code page 932), one Wine prefix each
with its own desktop:

- files built with `--password` in UTF-8 (accents; kana and kanji; both)
  extract right with the password typed, under both locales: neither code
  page holds every one of these characters, so only the file's own rule
  (the password in UTF-8) can open them all;
- a wrong password (the accents left out) ends with "Incorrect password
  specified" and extracts nothing;
- a file whose password is plain ASCII still opens, the bytes being the
  same in every form.

Runs are unattended (/auto FOLDER), which still asks for the password;
boxes are read from Wine's trace."""
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_support as ws  # noqa: E402

PROMPT_TITLE = "Ondrix Self-Extractor - Password"
WRONG = "Incorrect password specified"
ID_LABEL = 401
ID_PASSWORD = 402
# name: the password the file is built with.
PASSWORDS = {
    "accents": "Crème brûlée à l'été",
    "kana": "ひみつのパスワード鍵",
    "both": "Café パスワード",
    "ascii": "plain-pw",
}
CONTENTS = b"the secret contents\n" * 50

STARTED = time.monotonic()


def note(text):
    print("%6.1fs %s" % (time.monotonic() - STARTED, text), flush=True)


def build_files(work):
    """One finished file for each password, of one file s.txt in secret/."""
    source = os.path.join(work, "secret")
    os.makedirs(source)
    with open(os.path.join(source, "s.txt"), "wb") as f:
        f.write(CONTENTS)
    files = {}
    for name, password in PASSWORDS.items():
        files[name] = ws.build(os.path.join(work, name + ".exe"), [source], "--quiet", "--password", password)
    return files


def extracted(drive_c, folder):
    """What the run put into C:\\folder: the contents of secret/s.txt, or
    None when there is no such file."""
    path = os.path.join(drive_c, folder, "secret", "s.txt")
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def typed_run(wine, exe, folder, typed):
    """Runs `exe` unattended into C:\\folder and types `typed` into its
    password prompt, then Return.  What the password field held then (None
    when no prompt came), the boxes shown and the exit status.  Should the
    prompt come back after a wrong password, it is cancelled."""
    run = ws.Driver(wine, exe, ["/auto", "C:\\" + folder])
    prompt = run.window(PROMPT_TITLE)
    if prompt is None:
        return None, run.boxes(), run.wait()
    deadline = time.time() + 30
    while prompt and prompt["focus"] != ID_PASSWORD and time.time() < deadline:
        time.sleep(0.3)
        prompt = run.window(PROMPT_TITLE, timeout=5)
    # xdotool types a character the keyboard map lacks through a key it
    # maps to it for the moment; Wine may read the key before the new map
    # (a character lost or doubled), more often the faster it types.  What
    # the field holds is read back and typed again until it is right.
    field = None
    for _ in range(4):
        run.keys("ctrl+a", "BackSpace")
        run.xdotool("type", "--delay", "250", typed)
        time.sleep(0.5)
        window = run.window(PROMPT_TITLE, timeout=5)
        field = window and window["controls"][ID_PASSWORD]["text"]
        if field == typed:
            break
    run.keys("Return")
    told = []
    deadline = time.time() + 60
    while time.time() < deadline and run.program.process.poll() is None:
        boxes = run.boxes()
        if boxes:
            # Read, then answered; a prompt that comes back is cancelled.
            time.sleep(1.0)
            run.keys("Return")
            if run.window(PROMPT_TITLE, timeout=5):
                run.keys("Escape")
            told = boxes
            break
        # A wrong password may instead bring the prompt back, telling it in
        # its label's first line; it is cancelled.
        again = run.window(PROMPT_TITLE, timeout=1)
        label = again and again["controls"].get(ID_LABEL, {}).get("text") or ""
        if label.startswith(WRONG):
            told = [WRONG]
            run.keys("Escape")
            break
        time.sleep(0.3)
    status = run.wait()
    return field, told or run.boxes(), status


def main():
    bin_dir = ws.bin_dir()
    if not os.path.exists(os.path.join(bin_dir, "ondrix-stub-x64.exe")):
        ws.skip("ondrix-stub-x64.exe is not built")
    ws.need_tools(ws.DRIVE_TOOL_COMPILER)
    check = ws.Checks()
    work = tempfile.mkdtemp(prefix="ondrix-passwords-")
    try:
        files = build_files(work)
        for label, locale, code_page in (("western", ws.WESTERN, 1252), ("japanese", ws.JAPANESE, 932)):
            note(f"{label}: a new prefix")
            with ws.WineSession(desktop="1024x768", locale=locale) as wine:
                check(f"{label}: the session's ANSI code page", wine.code_pages()[0], code_page)
                drive_c = os.path.join(wine.prefix, "drive_c")
                for name, password in PASSWORDS.items():
                    note(f"{label}: {name}")
                    folder = f"{label}-{name}"
                    field, boxes, status = typed_run(wine, files[name], folder, password)
                    check(f"{label}: {name}: the password is asked for and typed", field, password)
                    check(f"{label}: {name}: typed, it extracts without a box", (status, boxes), (ws.EXIT_DONE, []))
                    check(f"{label}: {name}: the file extracted", extracted(drive_c, folder), CONTENTS)
                note(f"{label}: a wrong password")
                folder = f"{label}-wrong"
                wrong = ws.refused_password(files["accents"], "Creme brulee a l'ete")
                _, boxes, status = typed_run(wine, files["accents"], folder, wrong)
                check(f"{label}: the accents left out: the password is wrong", boxes[:1], [WRONG])
                check(f"{label}: the accents left out: the run does not end well", status != ws.EXIT_DONE, True)
                check(f"{label}: the accents left out: nothing extracted", extracted(drive_c, folder), None)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return check.result()


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Names and texts in every language, run under a Western locale (code page
1252) and a Japanese one (code page 932), one Wine prefix each:

- four archives made into finished files (the Shift-JIS one twice) and run
  unattended, their extracted trees compared with the source names as
  Unicode strings and with the contents byte for byte: Python's zipfile
  (the UTF-8 flag); Info-ZIP zip with Info-ZIP Unicode Path fields (and one
  field whose CRC does not match its name, which must be ignored);
  Shift-JIS names with the flag clear (characters whose second byte is
  0x5C, the backslash: right under the Japanese locale, while under the
  Western one nothing may land outside the destination; built with
  --name-encoding 932, right under both); names in code page 437 from a
  DOS host, the flag clear (read in the OEM code page: right under the
  Western locale, whose 850 has these letters at the same bytes; built
  with --name-encoding 437, right under both); UTF-8 names from a Unix
  host, the flag clear (stored flagged by the builder, and read as UTF-8
  by the stub when the finished file's flags are cleared: right under
  both); the builder's own from a folder with names in many scripts and an
  emoji outside the BMP;
- a destination of 300 characters;
- a caption, a startup message, an info text and a default folder with
  accents and kana, read from the windows and from Wine's trace;
- `ondrix-sfx extract` of the same files natively (the Shift-JIS one with
  --name-encoding 932).

Screenshots of the startup message and the main dialog in each locale go to
$ONDRIX_SCREENSHOTS (names_western.png, names_japanese.png) when that is
set."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_support as ws  # noqa: E402

CAPTION = "Café Crème — インストーラ"
MESSAGE = "Bienvenue à bord — ようこそ、表ソ"
INFO = "Café Crème — インストーラ: 表ソ十能 (Ελληνικά, Кириллица)"
DEFAULT_FOLDER = "C:\\Données クラブ\\表ソ"
ID_FOLDER = 106
# The configuration block's option flags (format/layout.h) and the bit that
# marks the Preamble's texts UTF-8.
OPTION_FLAGS_AT, OPT_UTF8_TEXTS = 28, 0x1000000

# ---- The source trees, as {name: contents}, a name ending in "/" a folder ----------


def contents(name):
    """Each file's own bytes: its name and enough text to be deflated."""
    return (name + "\n").encode("utf-8") * 40


def tree(names):
    return {name: None if name.endswith("/") else contents(name) for name in names}


# Python's zipfile: the UTF-8 flag on every name that is not ASCII.
ZIPFILE_NAMES = tree([
    "Données/Café crème.txt",
    "Ελληνικά/Αλφάβητο.txt",
    "日本語/表ソ十能.txt",
    "Пустая папка/",
    "😀 emoji.txt",
])

# Info-ZIP zip: names in the encodings of the machines they came from, the
# flag clear, each with a Unicode Path field giving the name in UTF-8.
UNICODE_PATH_NAMES = {   # name: the encoding of the stored name
    "Données/Café crème.txt": "latin-1",
    "日本語/表ソ.txt": "euc-jp",
    "Привет.txt": "koi8-r",
}
# A Unicode Path field whose CRC is not that of the stored name is left
# over from a rename: the stored name counts.
STALE_NAME, STALE_FIELD_NAME = "stale.txt", "wrong-名前.txt"

# Shift-JIS names, the flag clear: 表, ソ, 十, 能 and 予 end in the byte 0x5C.
SHIFT_JIS_NAMES = tree([
    "日本語フォルダ/表.txt",
    "予定表/ソース.txt",
    "十表ソ能.txt",
])

# Names from a DOS host in code page 437, the flag clear: read in the OEM
# code page, as every peer reads them (these letters are the same bytes in
# 850, the Western OEM code page).
DOS_437_NAMES = tree([
    "Crème brûlée/Café façade.txt",
    "Ñandú naïve.txt",
])

# Names from a Unix or macOS archiver: UTF-8, the flag clear.
UNIX_UTF8_NAMES = tree([
    "世界/Grüße.txt",
    "Ελληνικά.txt",
])

# The builder's own, from a Linux folder.
FOLDER_NAMES = tree([
    "Mélange/Données/Café crème.txt",
    "Mélange/Кириллица/Привет, мир.txt",
    "Mélange/Ελληνικά/Καλημέρα κόσμε.txt",
    "Mélange/日本語フォルダ/表ソ十能.txt",
    "Mélange/中文/简体字.txt",
    "Mélange/עברית/שלום עולם.txt",
    "Mélange/العربية/مرحبا.txt",
    "Mélange/emoji 😀/🎉 party.txt",
    "Mélange/Пустая папка/",
])


def with_folders(files):
    """The tree `files` with every folder its names pass through."""
    whole = dict(files)
    for name in files:
        parts = name.rstrip("/").split("/")
        for n in range(1, len(parts)):
            whole.setdefault("/".join(parts[:n]) + "/", None)
    return whole


def read_tree(root):
    """The tree under `root` as the file system has it, in the same form."""
    found = {}
    for folder, dirs, files in os.walk(root):
        relative = os.path.relpath(folder, root)
        prefix = "" if relative == "." else relative.replace(os.sep, "/") + "/"
        for name in dirs:
            found[prefix + name + "/"] = None
        for name in files:
            with open(os.path.join(folder, name), "rb") as f:
                found[prefix + name] = f.read()
    return found


def tree_differences(expected, root):
    """What differs between the tree `expected` and the one under `root`:
    names missing, names not expected (as Python writes them, so that a
    name made in the wrong code page shows its characters) and contents."""
    if not os.path.isdir(root):
        return ["no folder %r" % root]
    expected = with_folders(expected)
    got = read_tree(root)
    problems = ["missing %r" % name for name in sorted(set(expected) - set(got))]
    problems += ["unexpected %r" % name for name in sorted(set(got) - set(expected))]
    problems += ["contents of %r" % name for name in sorted(set(expected) & set(got)) if expected[name] != got[name]]
    return problems


def write_tree(root, files, encoding=None):
    """Writes `files` under `root`; with `encoding`, names are those bytes."""
    for name, data in files.items():
        path = os.path.join(root, name)
        if encoding:
            path = os.path.join(os.fsencode(root), name.encode(encoding))
        if data is None:
            os.makedirs(path, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)


# ---- The archives -------------------------------------------------------------------


class RawName(zipfile.ZipInfo):
    """An entry whose stored name is the bytes given, the UTF-8 flag clear."""

    def __init__(self, raw, system=3):
        super().__init__(raw.decode("cp437"), date_time=(2024, 5, 1, 12, 0, 0))
        self.raw = raw
        self.create_system = system  # the host: 0 DOS, 3 Unix

    def _encodeFilenameFlags(self):
        return self.raw, self.flag_bits


def zipfile_archive(path):
    with zipfile.ZipFile(path, "w") as z:
        for n, (name, data) in enumerate(ZIPFILE_NAMES.items()):
            if data is None:
                z.writestr(zipfile.ZipInfo(name, (2024, 5, 1, 12, 0, 0)), b"")
            else:
                z.writestr(name, data, zipfile.ZIP_DEFLATED if n % 2 else zipfile.ZIP_STORED)
    return path


def shift_jis_archive(path):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in SHIFT_JIS_NAMES.items():
            z.writestr(RawName(name.encode("cp932")), data)
    return path


def host_archive(path, names, encoding, system):
    """Names in `encoding` from host `system`, the UTF-8 flag clear."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in names.items():
            z.writestr(RawName(name.encode(encoding), system), data)
    return path


def clear_utf8_flags(path):
    """A finished file (made without the self-check) with the UTF-8 flag of
    every local header and central record cleared, as an earlier builder
    kept a Unix archiver's UTF-8 names."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    for signature, flags_at in ((b"PK\x03\x04", 6), (b"PK\x01\x02", 8)):
        at = data.find(signature)
        while at >= 0:
            flags = struct.unpack_from("<H", data, at + flags_at)[0]
            struct.pack_into("<H", data, at + flags_at, flags & ~0x800)
            at = data.find(signature, at + 4)
    with open(path, "wb") as f:
        f.write(data)


def records(data):
    """The central records of a ZIP without comment: (offset of the record,
    its name, extra field's length, local header's offset)."""
    end = data.rindex(b"PK\x05\x06")
    count, size, start = struct.unpack_from("<HII", data, end + 10)
    found, at = [], start
    for _ in range(count):
        name_length, extra_length, comment_length = struct.unpack_from("<HHH", data, at + 28)
        local = struct.unpack_from("<I", data, at + 42)[0]
        found.append((at, data[at + 46:at + 46 + name_length], extra_length, local))
        at += 46 + name_length + extra_length + comment_length
    return found, start, end


def extra_fields(extra):
    fields, at = {}, 0
    while at + 4 <= len(extra):
        tag, length = struct.unpack_from("<HH", extra, at)
        fields[tag] = extra[at + 4:at + 4 + length]
        at += 4 + length
    return fields


def add_unicode_path_fields(data, names):
    """`data`, a ZIP, with a Unicode Path field (version 1, the CRC-32 of the
    stored name, the name in UTF-8) added to the local header and central
    record of each entry that `names` maps from its stored name to
    (UTF-8 name, stored name whose CRC the field carries)."""
    central, start, end = records(data)
    by_local = sorted(central, key=lambda record: record[3])
    bounds = [record[3] for record in by_local] + [start]
    out, moved = bytearray(), {}
    for (at, raw, _, local), following in zip(by_local, bounds[1:]):
        moved[local] = len(out)
        name_length, extra_length = struct.unpack_from("<HH", data, local + 26)
        header = bytearray(data[local:local + 30 + name_length + extra_length])
        if raw in names:
            utf8_name, crc_of = names[raw]
            field = struct.pack("<BI", 1, zlib.crc32(crc_of)) + utf8_name.encode("utf-8")
            header += struct.pack("<HH", 0x7075, len(field)) + field
            struct.pack_into("<H", header, 28, extra_length + 4 + len(field))
        out += header + data[local + 30 + name_length + extra_length:following]
    central_start = len(out)
    for at, raw, extra_length, local in central:
        name_length, _, comment_length = struct.unpack_from("<HHH", data, at + 28)
        record = bytearray(data[at:at + 46 + name_length + extra_length])
        if raw in names:
            utf8_name, crc_of = names[raw]
            field = struct.pack("<BI", 1, zlib.crc32(crc_of)) + utf8_name.encode("utf-8")
            record += struct.pack("<HH", 0x7075, len(field)) + field
            struct.pack_into("<H", record, 30, extra_length + 4 + len(field))
        struct.pack_into("<I", record, 42, moved[local])
        out += record + data[at + 46 + name_length + extra_length:at + 46 + name_length + extra_length + comment_length]
    tail = bytearray(data[end:])
    struct.pack_into("<II", tail, 12, len(out) - central_start, central_start)
    return bytes(out + tail)


def unicode_path_archive(path, work, check):
    """Info-ZIP zip of files whose names are stored in other encodings, then
    the Unicode Path fields added.  zip writes such a field itself only
    where it can read the machine's names as characters other than UTF-8;
    on Linux it either stores UTF-8 with the flag (in a UTF-8 locale) or
    the bytes as they are, so the fields are added here.  Returns the tree
    to expect and {stored name: the field's name}."""
    source = os.path.join(work, "legacy")
    expected = {name: contents(name) for name in [*UNICODE_PATH_NAMES, STALE_NAME]}
    fields = {}   # stored name: (the field's name, the stored name its CRC is of)
    for name, encoding in UNICODE_PATH_NAMES.items():
        write_tree(source, {name: expected[name]}, encoding)
        fields[name.encode(encoding)] = (name, name.encode(encoding))
        if "/" in name:   # zip stores the folder too
            folder = name.split("/")[0] + "/"
            fields[folder.encode(encoding)] = (folder, folder.encode(encoding))
    write_tree(source, {STALE_NAME: expected[STALE_NAME]})
    fields[STALE_NAME.encode()] = (STALE_FIELD_NAME, b"another-name.txt")
    plain = os.path.join(work, "legacy-plain.zip")
    # No locale but C: zip stores the bytes it finds, the flag clear.
    empty = os.path.join(work, "no-locales")
    os.makedirs(empty, exist_ok=True)
    env = dict(os.environ, LC_ALL="C", LANG="C", LOCPATH=empty)
    subprocess.run(["zip", "-q", "-r", plain, *sorted(os.listdir(os.fsencode(source)))], cwd=source, env=env,
                   check=True)
    with zipfile.ZipFile(plain) as z:
        stored = {info.orig_filename.encode("cp437") if not info.flag_bits & 0x800 else info.filename
                  for info in z.infolist()}
    check("Info-ZIP zip stored the names as they are, the UTF-8 flag clear", stored, set(fields))
    with open(path, "wb") as f:
        f.write(add_unicode_path_fields(open(plain, "rb").read(), fields))
    return path, expected, {raw: name for raw, (name, _) in fields.items()}


def fields_in(path):
    """{stored name: (the name in its central record's Unicode Path field,
    the name in its local header's)}."""
    data = open(path, "rb").read()
    central, _, _ = records(data)
    seen = {}
    for at, raw, extra_length, local in central:
        central_field = extra_fields(data[at + 46 + len(raw):at + 46 + len(raw) + extra_length]).get(0x7075)
        name_length, local_extra_length = struct.unpack_from("<HH", data, local + 26)
        local_field = extra_fields(data[local + 30 + name_length:
                                        local + 30 + name_length + local_extra_length]).get(0x7075)
        seen[raw] = tuple(field[5:].decode("utf-8") if field else None for field in (central_field, local_field))
    return seen


# ---- Running ----------------------------------------------------------------------------


def files_outside(drive_c, destination):
    """Every path under drive C: but the destination, what lies in it and
    the folders on the way to it."""
    destination = os.path.abspath(destination)
    found = set()
    for folder, dirs, files in os.walk(drive_c):
        if os.path.abspath(folder) == destination:
            dirs[:] = []
            continue
        for name in dirs + files:
            path = os.path.abspath(os.path.join(folder, name))
            if not (destination + os.sep).startswith(path + os.sep):
                found.add(path)
    return found


def long_destination(length):
    """A Windows folder of exactly `length` characters in drive C:, in
    folders of 60 characters at most."""
    path, n = "C:", 0
    while len(path) < length:
        n += 1
        part = ("long folder %d " % n + "abcdefghij" * 6)[:60]
        path += "\\" + part[:length - len(path) - 1]
    return path


def screenshot(wine, rects, path):
    """The part of the screen (Wine's desktop fills it) around `rects`."""
    shot = path + ".whole.png"
    subprocess.run(["import", "-window", "root", shot], env=wine.env, check=False)
    left = max(min(r[0] for r in rects) - 16, 0)
    top = max(min(r[1] for r in rects) - 16, 0)
    right = max(r[2] for r in rects) + 16
    bottom = max(r[3] for r in rects) + 16
    subprocess.run(["convert", shot, "-crop", "%dx%d+%d+%d" % (right - left, bottom - top, left, top), "+repage",
                    path], check=False)
    os.remove(shot)


def wait_window(wine, program, found, timeout=40):
    """The first window of the session for which found(window) holds."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        for window in wine.windows():
            if found(window):
                return window
        if program.process.poll() is not None:
            return None
        time.sleep(0.3)
    return None


def link_japanese_fonts(wine):
    """Links the system's fonts with Japanese and Latin letters (the
    proportional ones first: a P before Gothic or Mincho, as Japanese fonts
    name them) to the fonts of the Western locale's dialogs and boxes."""
    listed = subprocess.run(["fc-list", ":lang=ja:lang=fr", "file", "family"], capture_output=True,
                            text=True).stdout.splitlines()
    fonts = []
    for line in listed:
        file, _, families = line.partition(": ")
        if families:
            fonts.append((file, families.split(",")[0]))
    fonts.sort(key=lambda font: (" P" not in font[1], font[1], font[0]))
    if fonts:
        wine.link_font(["Tahoma", "Microsoft Sans Serif", "MS Sans Serif"], fonts)


def keys(wine, *names):
    """Keys for the active window of Wine's desktop."""
    for name in names:
        subprocess.run(["xdotool", "key", name], env=wine.env)
        time.sleep(0.3)


def texts_shown(wine, check, label, exe, shots):
    """The startup message and the main dialog of `exe` (caption, message
    and default folder with accents and kana; the caption titles the
    window) as the windows have them; screenshots of both into `shots`."""
    program = wine.start(exe)
    boxes = program.wait_box(1)
    check(f"{label}: the startup message's text in the trace", boxes, [MESSAGE])
    box = wait_window(wine, program, lambda w: w["active"] and ID_FOLDER not in w["controls"])
    check(f"{label}: the startup message's caption", box and box["title"], CAPTION)
    check(f"{label}: the startup message's text in its window",
          box and MESSAGE in [c["text"] for c in box["controls"].values()], True)
    pictures = []
    if shots and box:
        pictures.append(os.path.join(wine.root, "box.png"))
        screenshot(wine, [box["rect"]], pictures[-1])
    keys(wine, "Return")
    dialog = wait_window(wine, program, lambda w: ID_FOLDER in w["controls"])
    check(f"{label}: the main dialog's title is the caption", dialog and dialog["title"], CAPTION)
    check(f"{label}: the main dialog shows the default folder",
          dialog and dialog["controls"][ID_FOLDER]["text"], DEFAULT_FOLDER)
    if shots and dialog:
        time.sleep(1.0)
        pictures.append(os.path.join(wine.root, "dialog.png"))
        screenshot(wine, [dialog["rect"]], pictures[-1])
    if len(pictures) == 2:
        subprocess.run(["convert", *pictures, "-background", "#2a6c96", "-gravity", "center", "-append",
                        os.path.join(shots, "names_%s.png" % label)], check=False)
    keys(wine, "Escape")
    check(f"{label}: Esc closes the dialog with 0", program.wait(timeout=30), ws.EXIT_DONE)


STARTED = time.monotonic()


def note(text):
    print("%6.1fs %s" % (time.monotonic() - STARTED, text), flush=True)


def main():
    bin_dir = ws.bin_dir()
    builder = os.path.join(bin_dir, "ondrix-sfx")
    if not os.path.exists(os.path.join(bin_dir, "ondrix-stub-x64.exe")) or not os.path.exists(builder):
        ws.skip("ondrix-stub-x64.exe or ondrix-sfx is not built")
    ws.need_tools("zip", "unzip", "import", "convert", ws.DRIVE_TOOL_COMPILER)
    shots = os.environ.get("ONDRIX_SCREENSHOTS")
    check = ws.Checks()
    work = tempfile.mkdtemp(prefix="ondrix-names-")
    try:
        run_all(builder, work, shots, check)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return check.result()


def run_all(builder, work, shots, check):
    # ---- The fixtures and their finished files ----
    unicode_path_zip, unicode_path_tree, fields = unicode_path_archive(os.path.join(work, "unicode-path.zip"),
                                                                       work, check)
    check("the Unicode Path fields are in the central records and the local headers", fields_in(unicode_path_zip),
          {raw: (name, name) for raw, name in fields.items()})
    # Info-ZIP unzip, in a UTF-8 locale, takes the fields' names (and not
    # the stale one's): the fields are as that peer writes and reads them.
    peer_env = dict(os.environ, **ws.locale_environment(ws.WESTERN, os.path.join(work, "locales")))
    listed = subprocess.run(["unzip", "-Z1", unicode_path_zip], capture_output=True, env=peer_env).stdout
    check("Info-ZIP unzip reads the Unicode Path names",
          sorted(n for n in listed.decode("utf-8", "replace").splitlines() if not n.endswith("/")),
          sorted(unicode_path_tree))

    source = os.path.join(work, "source")
    write_tree(source, FOLDER_NAMES)
    every = {1252, 932}
    # name: (what the builder takes, the tree to expect, the ANSI code pages
    # under which the names come out exactly)
    shift_jis_zip = shift_jis_archive(os.path.join(work, "shift-jis.zip"))
    dos_zip = host_archive(os.path.join(work, "dos-437.zip"), DOS_437_NAMES, "cp437", 0)
    unix_zip = host_archive(os.path.join(work, "unix-utf8.zip"), UNIX_UTF8_NAMES, "utf-8", 3)
    archives = {
        "zipfile": (["--zip", zipfile_archive(os.path.join(work, "zipfile.zip"))], ZIPFILE_NAMES, every),
        "unicode-path": (["--zip", unicode_path_zip], unicode_path_tree, every),
        "shift-jis": (["--zip", shift_jis_zip], SHIFT_JIS_NAMES, {932}),
        # The builder reads the names in code page 932 and stores them in
        # UTF-8.
        "shift-jis-932": (["--zip", shift_jis_zip, "--name-encoding", "932"], SHIFT_JIS_NAMES, every),
        "folder": ([os.path.join(source, "Mélange")], FOLDER_NAMES, every),
        # Kept as stored, read in the system's OEM code page (850 in the
        # Western locale); stored as UTF-8 when the code page is given.
        "dos-437": (["--zip", dos_zip], DOS_437_NAMES, {1252}),
        "dos-437-given": (["--zip", dos_zip, "--name-encoding", "437"], DOS_437_NAMES, every),
        # The builder stores a Unix archiver's UTF-8 names flagged; a file
        # whose flags are cleared is read by the extractor as UTF-8 all the
        # same.
        "unix-utf8": (["--zip", unix_zip], UNIX_UTF8_NAMES, every),
        "unix-utf8-unflagged": (["--zip", unix_zip, "--no-crc"], UNIX_UTF8_NAMES, every),
    }
    with zipfile.ZipFile(os.path.join(work, "zipfile.zip")) as z:
        check("zipfile set the UTF-8 flag on its names",
              {i.filename for i in z.infolist() if i.flag_bits & 0x800}, set(ZIPFILE_NAMES))
    exes = {}
    for name, (inputs, _, _) in archives.items():
        exes[name] = os.path.join(work, name + ".exe")
        ws.build(exes[name], inputs, "--quiet")
    clear_utf8_flags(exes["unix-utf8-unflagged"])
    with zipfile.ZipFile(exes["unix-utf8-unflagged"]) as z:
        check("the unflagged file's names carry no UTF-8 flag", [i.flag_bits & 0x800 for i in z.infolist()],
              [0] * len(UNIX_UTF8_NAMES))
    texts = os.path.join(work, "texts.exe")
    ws.build(texts, ["--zip", os.path.join(work, "zipfile.zip")], "--quiet", "--caption", CAPTION, "--message",
             MESSAGE, "--setup-title", "--info", INFO, "--folder", DEFAULT_FOLDER)
    with open(texts, "rb") as f:
        data = f.read()
    options = struct.unpack_from("<I", data, ws.config_offset(data) + OPTION_FLAGS_AT)[0]
    check("the builder marks texts given in UTF-8 as such", hex(options & OPT_UTF8_TEXTS), hex(OPT_UTF8_TEXTS))

    # ---- Natively: ondrix-sfx extract makes the same names ----
    for name, options in (("zipfile", []), ("unicode-path", []), ("shift-jis", ["--name-encoding", "932"]),
                          ("shift-jis-932", []), ("folder", []), ("dos-437", []), ("dos-437-given", []),
                          ("unix-utf8", []), ("unix-utf8-unflagged", [])):
        out = os.path.join(work, "native-" + name)
        result = subprocess.run([builder, "extract", exes[name], "-d", out, "--quiet", *options], capture_output=True,
                                text=True, errors="replace")
        check(f"native extract of {name}: status", (result.returncode, result.stderr.strip()), (0, ""))
        check(f"native extract of {name}: the names and contents", tree_differences(archives[name][1], out), [])

    # ---- Under each locale ----
    for label, locale, code_pages in (("western", ws.WESTERN, (1252, 850, "fr-FR")),
                                      ("japanese", ws.JAPANESE, (932, 932, "ja-JP"))):
        note(f"{label}: a new prefix")
        with ws.WineSession(desktop="1024x768", locale=locale) as wine:
            note(f"{label}: the prefix is made")
            check(f"{label}: the session's code pages", wine.code_pages(), code_pages)
            drive_c = os.path.join(wine.prefix, "drive_c")
            if shots and label == "western":
                # As Windows links its Japanese fonts to the dialogs' fonts,
                # so that the kana show in the Western locale too.
                link_japanese_fonts(wine)

            for name, (_, expected, exact_under) in archives.items():
                destination = os.path.join(drive_c, "names", name)
                note(f"{label}: {name}")
                before = files_outside(drive_c, destination)
                code, boxes = wine.run(exes[name], ["/auto", "C:\\names\\" + name], timeout=60)
                if code_pages[0] not in exact_under:
                    # The code page has other characters for these bytes:
                    # whatever the run makes of them stays in the
                    # destination.
                    made = sorted(read_tree(destination)) if os.path.isdir(destination) else []
                    note(f"{label}: {name} ended with {code}, boxes {boxes}, made {made}")
                    check(f"{label}: {name}: the run ends", code is not None, True)
                else:
                    check(f"{label}: {name}: /auto ends well without a box", (code, boxes), (0, []))
                    check(f"{label}: {name}: the names and contents", tree_differences(expected, destination), [])
                check(f"{label}: {name}: nothing made outside the destination",
                      sorted(files_outside(drive_c, destination) - before), [])

            note(f"{label}: a long destination, the texts")
            # A destination of 300 characters.
            folder = long_destination(300)
            code, boxes = wine.run(exes["folder"], ["/auto", folder], timeout=60)
            check(f"{label}: a destination of 300 characters: /auto ends well", (code, boxes), (0, []))
            check(f"{label}: a destination of 300 characters: the names and contents",
                  tree_differences(FOLDER_NAMES, os.path.join(drive_c, *folder.split("\\")[1:])), [])

            # The texts: -info, the default folder of an /auto run without
            # a folder, the startup message and the dialog.
            code, boxes = wine.run(texts, ["-info"])
            check(f"{label}: -info shows the info text", (code, boxes), (0, [INFO]))
            code, boxes = wine.run(texts, ["/auto"], timeout=60)
            check(f"{label}: /auto into the default folder, after the startup message", (code, boxes),
                  (0, [MESSAGE]))
            check(f"{label}: the default folder holds the names and contents",
                  tree_differences(ZIPFILE_NAMES, os.path.join(drive_c, *DEFAULT_FOLDER.split("\\")[1:])), [])
            note(f"{label}: the startup message and the dialog")
            texts_shown(wine, check, label, texts, shots)
        note(f"{label}: done")


if __name__ == "__main__":
    sys.exit(main())

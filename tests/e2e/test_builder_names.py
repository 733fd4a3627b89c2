#!/usr/bin/env python3
"""Names and texts in every language through ondrix-sfx's command line.

build --zip keeps names that are not UTF-8 with one warning naming
--name-encoding, or stores them as UTF-8 from the code page given; it refuses
a code page it does not know, bytes with no character in the one given, a
name flagged UTF-8 that is not, a text option that is not UTF-8, and a file
name on disk that is not UTF-8.  info shows the Preamble texts (UTF-8 with
OPT_UTF8_TEXTS, otherwise in code page 1252 or the one given) and the entries
with their names as the extractor makes them (names not UTF-8 in the OEM code
page 850, or the one given), warning once of names in a
code page; test and extract warn once of them too, unless --name-encoding or
--quiet is given."""
import os
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

UTF8 = 0x800


def unicode_path(stored, utf8):
    body = b"\x01" + struct.pack("<I", zlib.crc32(stored)) + utf8
    return struct.pack("<HH", 0x7075, len(body)) + body


def make_zip(entries):
    """entries: (stored name bytes, flags, extra); each holds its name as data."""
    out, central = b"", b""
    for name, flags, extra in entries:
        offset, data = len(out), name
        crc = zlib.crc32(data)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, 0, 0, 0x21, crc, len(data), len(data), len(name),
                           len(extra)) + name + extra + data
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 20, flags, 0, 0, 0x21, crc, len(data),
                               len(data), len(name), len(extra), 0, 0, 0, 0x81A40000, offset) + name + extra
    return out + central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central),
                                       len(out), 0)


def run(*args):
    return subprocess.run(list(args), capture_output=True, stdin=subprocess.DEVNULL, check=False)


def text(result):
    return result.stdout.decode("utf-8", "replace") + result.stderr.decode("utf-8", "replace")


def warnings(result):
    return [line for line in result.stderr.decode("utf-8", "replace").splitlines() if "warning:" in line]


def main():
    bin_dir = os.environ.get("ONDRIX_BIN")
    if not bin_dir:
        print("ONDRIX_BIN not set")
        return 77
    sfx = os.path.join(bin_dir, "ondrix-sfx")
    problems = []

    def check(what, ok, detail=""):
        if not ok:
            problems.append(f"{what}: {detail}")

    with tempfile.TemporaryDirectory() as tmp:
        def path(name):
            return os.path.join(tmp, name)

        # Three names in a code page (Latin-1 and Cyrillic in 1251), one
        # flagged UTF-8, one with a Unicode Path field, one in ASCII.
        legacy = path("legacy.zip")
        with open(legacy, "wb") as f:
            f.write(make_zip([
                (b"Caf\xe9.txt", 0, b""),
                (b"\xcf\xf0\xe8.txt", 0, b""),
                (b"na\xefve.txt", 0, b""),
                ("fran\u00e7ais.txt".encode(), UTF8, b""),
                (b"_.txt", 0, unicode_path(b"_.txt", "\u00fc.txt".encode())),
                (b"ascii.txt", 0, b""),
            ]))

        # build: kept, with one warning; converted, with none.
        kept = run(sfx, "build", "-o", path("kept.exe"), "--zip", legacy)
        check("build keeps names in a code page", kept.returncode == 0, text(kept))
        w = warnings(kept)
        check("build warns once, naming --name-encoding",
              len(w) == 1 and "3 entry names are not UTF-8" in w[0] and "--name-encoding" in w[0], w)
        quiet = run(sfx, "build", "-o", path("quiet.exe"), "--zip", legacy, "--quiet")
        check("build --quiet warns of nothing", (quiet.returncode, quiet.stderr) == (0, b""), text(quiet))
        converted = run(sfx, "build", "-o", path("1251.exe"), "--zip", legacy, "--name-encoding", "1251")
        check("build --name-encoding 1251", converted.returncode == 0 and not warnings(converted), text(converted))
        if converted.returncode == 0:
            with zipfile.ZipFile(path("1251.exe")) as z:
                names = [(i.filename, bool(i.flag_bits & UTF8)) for i in z.infolist()]
            check("names stored as UTF-8 from code page 1251", names == [
                ("Caf\u0439.txt", True), ("\u041f\u0440\u0438.txt", True), ("na\u043fve.txt", True),
                ("fran\u00e7ais.txt", True), ("\u00fc.txt", True), ("ascii.txt", False)], names)

        # build refuses what it cannot store: (what, arguments, exit status, part of the message)
        flagged_latin1 = path("flagged.zip")
        with open(flagged_latin1, "wb") as f:
            f.write(make_zip([(b"Caf\xe9.txt", UTF8, b"")]))
        latin1_tree = path("tree")
        os.makedirs(os.path.join(latin1_tree.encode(), b"sub"))
        with open(os.path.join(latin1_tree.encode(), b"sub", b"caf\xe9.txt"), "wb") as f:
            f.write(b"x")
        for what, args, status, message in [
            ("a code page it does not know", ["--zip", legacy, "--name-encoding", "65002"], 2,
             "UTF-8 or one of the Windows code pages 437, 850, 852, 855, 857, 866, 874, 932, 936, 949, 950, "
             "1250-1258, 65001"),
            ("bytes with no character in the code page", ["--zip", legacy, "--name-encoding", "932"], 1,
             "no character in code page 932"),
            ("a name flagged UTF-8 that is not", ["--zip", flagged_latin1], 1, "flagged as UTF-8 but is not"),
            ("a name flagged UTF-8 that is not, with a code page", ["--zip", flagged_latin1, "--name-encoding",
                                                                   "1252"], 1, "flagged as UTF-8 but is not"),
            ("a caption that is not UTF-8", ["--zip", legacy, "--caption", b"Gr\xfc\xdfe"], 2,
             "--caption is not valid UTF-8"),
            ("a message that is not UTF-8", ["--zip", legacy, "--message", b"\xe9"], 2, "--message is not valid UTF-8"),
            ("a file name that is not UTF-8", [latin1_tree], 1, "sub/caf\\xe9.txt\" is not valid UTF-8"),
            ("--name-encoding for files", [latin1_tree, "--name-encoding", "1252"], 2, "--name-encoding is for"),
        ]:
            out = path("refused.exe")
            result = run(sfx, "build", "-o", out, *args)
            check(f"build refuses {what}", result.returncode == status and message in text(result)
                  and not os.path.exists(out), f"exit {result.returncode}: {text(result)!r}")

        # info: the names as the extractor makes them, in the OEM code page
        # 850 by default (beside the ANSI code page 1252).
        info = run(sfx, "info", path("kept.exe"))
        shown = info.stdout.decode("utf-8", "replace")
        for line in ['  "Caf\u00da.txt" (not UTF-8: in the system\'s OEM code page, here 850)',
                     '  "\u00a4\u00ad\u00de.txt" (not UTF-8: in the system\'s OEM code page, here 850)',
                     '  "fran\u00e7ais.txt"\n', '  "\u00fc.txt"\n', '  "ascii.txt"\n',
                     "entries:           6\n", "preamble texts:    in the system's code page, here 1252"]:
            check(f"info shows {line.strip()!r}", line in shown, shown)
        w = warnings(info)
        check("info warns once of names in a code page", info.returncode == 0 and len(w) == 1
              and "3 entry names are not UTF-8" in w[0] and "code page 850" in w[0], text(info))
        info = run(sfx, "info", path("kept.exe"), "--name-encoding", "1251")
        check("info --name-encoding 1251 reads the names in it", info.returncode == 0 and not warnings(info)
              and '  "\u041f\u0440\u0438.txt" (not UTF-8: in the system\'s OEM code page, here 1251)'
              in info.stdout.decode(), text(info))
        bad = run(sfx, "info", path("kept.exe"), "--name-encoding", "1")
        check("info refuses a code page it does not know", bad.returncode == 2 and b"1250-1258" in bad.stderr,
              text(bad))

        # A spanned set's entries are listed in its central directory, on
        # its last disk: not looked for.
        span = run(sfx, "build", "-o", path("S.exe"), "--span", "20k", "--first-volume", "64k", "--zip", legacy,
                   "--name-encoding", "1252")
        info = run(sfx, "info", path("S.disk1/S.EXE"))
        check("info of a spanned set", span.returncode == 0 and info.returncode == 0 and
              b"entries:           not listed: the central directory lies on the last disk of the set"
              in info.stdout, text(span) + text(info))

        # info: texts in UTF-8 with the bit, or in the code page without it.
        texts = run(sfx, "build", "-o", path("texts.exe"), "--zip", legacy, "--name-encoding", "1251", "--no-crc",
                    "--caption", "ab\u00e9", "--message", "\u041f\u0440\u0438\u0432\u0435\u0442",
                    "--info", "\u8868 \U0001f600", "--folder", "C:\\\u00dcbung")
        check("build with texts in UTF-8", texts.returncode == 0, text(texts))
        shown = run(sfx, "info", path("texts.exe")).stdout.decode()
        for line in ["OPT_CAPTION OPT_UTF8_TEXTS", 'preamble caption:  "ab\u00e9"',
                     'preamble message:  "\u041f\u0440\u0438\u0432\u0435\u0442"',
                     'preamble info:     "\u8868 \U0001f600"', 'preamble folder:   "C:\\\\\u00dcbung"',
                     "preamble texts:    UTF-8"]:
            check(f"info shows {line!r}", line in shown, shown)
        # The same file as an earlier builder made it: the texts in the
        # system's code page and no bit.  The caption's bytes "ab" C3 A9
        # become "ab" E9 E9, "ab\u00e9\u00e9" in 1252 and "ab\u0449\u0449" in 866.
        with open(path("texts.exe"), "rb") as f:
            data = bytearray(f.read())
        at = data.find(b"XKQ\x01sfx\x02")
        flags = struct.unpack_from("<I", data, at + 28)[0]
        struct.pack_into("<I", data, at + 28, flags & ~0x1000000)
        caption = data.find(b"\x00ab\xc3\xa9\x00")
        data[caption + 3:caption + 5] = b"\xe9\xe9"
        with open(path("old-texts.exe"), "wb") as f:
            f.write(data)
        for option, caption_shown in [([], "ab\u00e9\u00e9"), (["--name-encoding", "866"], "ab\u0449\u0449")]:
            info = run(sfx, "info", path("old-texts.exe"), *option)
            shown = info.stdout.decode()
            check(f"info {option} shows a caption in the code page", info.returncode == 0
                  and f'preamble caption:  "{caption_shown}"' in shown and "OPT_UTF8_TEXTS" not in shown, shown)

        # test and extract: one warning without --name-encoding, none with
        # it or with --quiet.
        dest = path("dest")
        for what, args, count in [
            ("test", ["test", path("kept.exe")], 1),
            ("test --name-encoding 1251", ["test", path("kept.exe"), "--name-encoding", "1251"], 0),
            ("extract", ["extract", path("kept.exe"), "-d", dest], 1),
            ("extract --name-encoding cp1252", ["extract", path("kept.exe"), "-d", dest + "2", "--name-encoding",
                                                "cp1252"], 0),
            ("extract --quiet", ["extract", path("kept.exe"), "-d", dest + "3", "--quiet"], 0),
            ("test of names in UTF-8", ["test", path("1251.exe")], 0),
        ]:
            result = run(sfx, *args)
            w = warnings(result)
            check(f"{what} warns {count} times", result.returncode == 0 and len(w) == count
                  and all("3 entry names are not UTF-8" in x and "--name-encoding" in x for x in w), text(result))
        for command in (["test", path("kept.exe")], ["extract", path("kept.exe"), "-d", dest]):
            result = run(sfx, *command, "--name-encoding", "utf-16")
            check(f"{command[0]} refuses a code page it does not know",
                  result.returncode == 2 and b"1250-1258" in result.stderr, text(result))

    for p in problems:
        print("FAIL " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

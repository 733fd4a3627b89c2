#!/usr/bin/env python3
"""Passwords outside ASCII between the builder and real tools.

- What the builder encrypts with an accented (or kana) password opens in
  7-Zip (`7z t -p...`; 7-Zip for Linux takes the password in UTF-8, as the
  finished file does), Info-ZIP unzip and Python's zipfile, given the same
  characters in UTF-8.
- The other way round: 7-Zip makes ZipCrypto archives with ASCII passwords
  only (it refuses an accented one); such an archive, made into a finished
  file, opens with `ondrix-sfx test`.  Info-ZIP zip takes an accented
  password as the bytes given (UTF-8): built with the same --password, the
  finished file is marked for UTF-8 and opens.
- A wrong password (the accents left out) is refused by every tool."""
import os
import subprocess
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import SFX, SourceTreeCase, need_tools, tree_of  # noqa: E402

ACCENTS = "Crème brûlée à l'été"
KANA = "ひみつのパスワード"
WRONG = "Creme brulee a l'ete"
OPTION_FLAGS_AT, OPT_UTF8_PASSWORD = 28, 0x4000000
CONFIG_SIGNATURE = b"XKQ\x01sfx\x02"


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, stdin=subprocess.DEVNULL, **kwargs)


def option_flags(exe):
    with open(exe, "rb") as f:
        data = f.read()
    at = data.find(CONFIG_SIGNATURE)
    return int.from_bytes(data[at + OPTION_FLAGS_AT:at + OPTION_FLAGS_AT + 4], "little")


class PasswordsWithRealTools(SourceTreeCase):
    work_prefix = "ondrix-passwords-"

    def build(self, name, *inputs_and_options):
        exe = os.path.join(self.work, name + ".exe")
        out = run([SFX, "build", "-o", exe, "--quiet", *inputs_and_options])
        self.assertEqual(out.returncode, 0, out.stderr.decode(errors="replace"))
        return exe

    def sfx_test(self, exe, password):
        return run([SFX, "test", exe, "--password", password])

    def assert_wrong_passwords_refused(self, exe, wrong):
        # Traditional encryption checks one byte of its header: a wrong
        # password passes it once in 256 times, and the entry then fails its
        # CRC (status 4) instead of the password check (status 3).  Of four
        # wrong passwords, at least one is told as such.
        told = 0
        for attempt in (wrong, wrong + "1", wrong + "2", wrong + "3"):
            out = self.sfx_test(exe, attempt)
            if out.returncode == 3:
                self.assertIn(b"Incorrect password specified", out.stderr)
                told += 1
            else:
                self.assertEqual(out.returncode, 4, out.stderr.decode(errors="replace"))
                self.assertIn(b"Bad CRC", out.stderr)
        self.assertGreater(told, 0)

    def test_the_builders_file_opens_in_other_tools(self):
        for label, password in (("accents", ACCENTS), ("kana", KANA)):
            with self.subTest(password=label):
                exe = self.build("builder-" + label, "--password", password, self.src)
                self.assertTrue(option_flags(exe) & OPT_UTF8_PASSWORD, "marked: the password is UTF-8")
                out = run(["7z", "t", "-tzip", "-p" + password, exe])
                self.assertIn(b"Everything is Ok", out.stdout, out.stdout[-400:] + out.stderr[-400:])
                out = run(["7z", "t", "-tzip", "-p" + WRONG, exe])
                self.assertNotIn(b"Everything is Ok", out.stdout, "7z: a wrong password")
                out = run(["unzip", "-tq", "-P", password, exe])
                self.assertEqual(out.returncode, 0, out.stdout[-400:] + out.stderr[-400:])
                with zipfile.ZipFile(exe) as z:
                    z.setpassword(password.encode("utf-8"))
                    names = [i.filename for i in z.infolist() if not i.is_dir()]
                    # The builder stores the tree under the folder's name.
                    self.assertEqual(sorted(names), sorted("src/" + n.replace(os.sep, "/") for n in self.expected))
                    for name in names:
                        self.assertEqual(z.read(name), self.expected[name[4:].replace("/", os.sep)][0], name)

    def test_7zip_makes_ascii_zipcrypto_only_and_that_opens(self):
        archive = os.path.join(self.work, "7z-accents.zip")
        out = run(["7z", "a", "-tzip", "-mem=ZipCrypto", "-p" + ACCENTS, archive, "."], cwd=self.src)
        self.assertNotEqual(out.returncode, 0, "7-Zip now encrypts an accented password: test that it opens")
        self.assertFalse(os.path.exists(archive))

        archive = os.path.join(self.work, "7z-ascii.zip")
        out = run(["7z", "a", "-tzip", "-mem=ZipCrypto", "-pplain pass", archive, "."], cwd=self.src)
        self.assertEqual(out.returncode, 0, out.stdout[-400:])
        exe = self.build("7z-ascii", "--zip", archive)
        self.assertEqual(self.sfx_test(exe, "plain pass").returncode, 0)
        self.assert_wrong_passwords_refused(exe, "plain pas")

    def test_info_zips_accented_password_opens_built_with_it(self):
        archive = os.path.join(self.work, "infozip-accents.zip")
        out = run(["zip", "-qr", "-P", ACCENTS, archive, "."], cwd=self.src)
        self.assertEqual(out.returncode, 0, out.stderr)
        exe = self.build("infozip-accents", "--zip", archive, "--password", ACCENTS)
        self.assertTrue(option_flags(exe) & OPT_UTF8_PASSWORD)
        out = self.sfx_test(exe, ACCENTS)
        self.assertEqual(out.returncode, 0, out.stderr.decode(errors="replace"))
        dest = os.path.join(self.work, "infozip-out")
        out = run([SFX, "extract", exe, "-d", dest, "--quiet", "--password", ACCENTS])
        self.assertEqual(out.returncode, 0, out.stderr.decode(errors="replace"))
        self.assertEqual(tree_of(dest), self.expected)
        self.assert_wrong_passwords_refused(exe, WRONG)


if __name__ == "__main__":
    need_tools("zip", "unzip", "7z")
    unittest.main()

#!/usr/bin/env python3
"""Signing a finished file: built with --crc-from-sections and signed with
osslsigncode (a throwaway self-signed certificate), the signature verifies,
ondrix-sfx info and test and unzip accept the file, and the 64-bit stub under
Wine passes its start-up checks and shows the "-info" box.  A default build
(self-check over the PE headers) signed the same way shows the header-corrupt
box, and info says how to sign instead.  A program whose archive lies beside
it (past 4 GiB; here the test writer lowers the limit) is signed the same
way, and still finds and extracts its archive."""
import os
import shutil
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_support as ws  # noqa: E402

HEADER_CORRUPT = "Ondrix Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error"
INFO = "Signed sample for the signing test."


def run(args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)


def text(result):
    return (result.stdout.decode(errors="replace") + result.stderr.decode(errors="replace"))[-600:]


def main():
    ws.need_tools("osslsigncode", "openssl", "unzip")
    bin_dir = ws.bin_dir()
    sfx = os.path.join(bin_dir, "ondrix-sfx")
    if not os.path.exists(os.path.join(bin_dir, "ondrix-stub-x64.exe")):
        ws.skip("ondrix-stub-x64.exe is not built")
    failures = []

    def check(name, ok, detail=""):
        print(("ok   " if ok else "FAIL ") + name)
        if not ok:
            failures.append(f"{name}: {detail}")

    with ws.WineSession() as wine:
        work = os.path.join(wine.root, "signing")
        source = os.path.join(work, "payload")
        os.makedirs(os.path.join(source, "sub"))
        with open(os.path.join(source, "a.txt"), "w") as f:
            f.write("alpha\n")
        with open(os.path.join(source, "sub", "b.txt"), "w") as f:
            f.write("beta\n")

        key, cert = os.path.join(work, "key.pem"), os.path.join(work, "cert.pem")
        made = run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=Ondrix signing test"])
        if made.returncode != 0:
            ws.skip("openssl could not make a certificate: " + text(made))

        def build_and_sign(name, *options):
            unsigned = os.path.join(work, name + ".exe")
            ws.build(unsigned, [source], "--info", INFO, *options)
            signed, _ = wine.path_in_prefix(name + "-signed.exe")
            result = run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-n", "Ondrix test",
                          "-in", unsigned, "-out", signed])
            check(f"{name}: osslsigncode sign", result.returncode == 0, text(result))
            return signed

        signed = build_and_sign("sections", "--crc-from-sections")
        # The self-signed certificate as its own authority: the chain holds,
        # so a success means the signature and the file's digest match.
        result = run(["osslsigncode", "verify", "-CAfile", cert, "-in", signed])
        out = result.stdout.decode(errors="replace")
        check("osslsigncode verify accepts the signature",
              result.returncode == 0 and "Signature verification: ok" in out, text(result))
        digests = [line.split(":", 1)[1].strip() for line in out.splitlines()
                   if line.startswith(("Current message digest", "Calculated message digest"))]
        check("the signed digest is the file's", len(digests) == 2 and digests[0] == digests[1], str(digests))
        for name, command in (("ondrix-sfx info", [sfx, "info", signed]), ("ondrix-sfx test", [sfx, "test", signed]),
                              ("unzip -t", ["unzip", "-t", signed])):
            result = run(command)
            check(f"{name} accepts the signed file", result.returncode == 0, text(result))
        try:
            with zipfile.ZipFile(signed) as z:
                check("zipfile reads the signed file", z.testzip() is None and len(z.namelist()) == 2,
                      str(z.namelist()))
        except zipfile.BadZipFile as e:
            check("zipfile reads the signed file", False, str(e))
        code, boxes = wine.run(signed, ["-info"])
        check("the signed file passes the start-up checks under Wine", (code, boxes) == (0, [INFO]),
              repr((code, boxes)))

        # A program with its archive beside it: the signature covers the
        # program; the archive, renamed with it, is found by its name.
        tools = os.environ.get("ONDRIX_TEST_TOOLS") or os.path.join(bin_dir, "..", "native", "tests")
        unsigned = os.path.join(work, "beside.exe")
        big = str(1 << 40)
        made = run([os.path.join(tools, "ondrix_zip64_writer"), os.path.join(bin_dir, "ondrix-stub-x64.exe"),
                    unsigned, big, big, big, "--limit", "4096", "--crc-from-sections", "--info", INFO, source])
        check("beside: built", made.returncode == 0, text(made))
        beside_signed, _ = wine.path_in_prefix("beside-signed.exe")
        result = run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-n", "Ondrix test",
                      "-in", unsigned, "-out", beside_signed])
        check("beside: osslsigncode sign", result.returncode == 0, text(result))
        shutil.copyfile(os.path.join(work, "beside.zip"), beside_signed[:-4] + ".zip")
        result = run(["osslsigncode", "verify", "-CAfile", cert, "-in", beside_signed])
        check("beside: the signature verifies", result.returncode == 0, text(result))
        for name, command in (("ondrix-sfx info", [sfx, "info", beside_signed]),
                              ("ondrix-sfx test", [sfx, "test", beside_signed])):
            result = run(command)
            check(f"beside: {name} accepts the signed program", result.returncode == 0, text(result))
        code, boxes = wine.run(beside_signed, ["/auto", "C:\\signed-beside"])
        extracted = os.path.join(wine.prefix, "drive_c", "signed-beside", "payload", "sub", "b.txt")
        check("beside: the signed program extracts its archive under Wine",
              (code, boxes) == (0, []) and os.path.exists(extracted) and open(extracted).read() == "beta\n",
              repr((code, boxes)))

        # Signed after a default build, the self-check over the headers fails.
        default_signed = build_and_sign("default")
        result = run([sfx, "info", default_signed])
        check("info refuses a signed default build and says how to sign",
              result.returncode == 1 and b"--crc-from-sections" in result.stdout, text(result))
        code, boxes = wine.run(default_signed, ["-info"])
        check("a signed default build shows the header-corrupt box",
              (code, boxes) == (ws.EXIT_START_FAILED, [HEADER_CORRUPT]),
              repr((code, boxes)))

    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

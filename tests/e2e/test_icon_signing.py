#!/usr/bin/env python3
"""A finished file with its own icon (--icon), execution level (--elevate)
and version resource (--version-info), from both stubs, built with
--crc-from-sections and signed with osslsigncode (a throwaway self-signed
certificate): the signature verifies, binutils' objdump reads the rebuilt
resource directory with one icon resource per image of the file, the
manifest and the version resource, and ondrix-sfx info, ondrix-sfx test and
unzip accept the signed file, info naming the replaced icon and its images,
the execution level and the version strings.  Needs no Wine."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib


def run(args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)


def text(result):
    return (result.stdout.decode(errors="replace") + result.stderr.decode(errors="replace"))[-600:]


def bitmap(size, bits=32):
    """An icon's bitmap: the header (twice as high), the colours, the mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, 0, 0, 0, 0, 0)
    row, mask_row = (size * bits + 31) // 32 * 4, (size + 31) // 32 * 4
    return header + bytes((i * 7) & 0xFF for i in range(row * size)) + bytes(mask_row * size)


def png(size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes([x & 0xFF, 0x40, 0xC0, 0xFF]) * size for x in range(size))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def ico(images):
    """(size, bits, bytes) each; 256 is 0 in the directory."""
    out = struct.pack("<HHH", 0, 1, len(images))
    at = 6 + 16 * len(images)
    for size, bits, data in images:
        out += struct.pack("<BBBBHHII", size & 0xFF, size & 0xFF, 0, 0, 1, bits, len(data), at)
        at += len(data)
    return out + b"".join(data for _, _, data in images)


def main():
    bin_dir = os.environ.get("ONDRIX_BIN")
    if not bin_dir:
        print("ONDRIX_BIN not set")
        return 77
    for tool in ("osslsigncode", "openssl", "unzip"):
        if not shutil.which(tool):
            print(f"skipped: {tool} is not installed")
            return 77
    sfx = os.path.join(bin_dir, "ondrix-sfx")
    failures = []

    def check(name, ok, detail=""):
        print(("ok   " if ok else "FAIL ") + name)
        if not ok:
            failures.append(f"{name}: {detail}")

    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "payload")
        os.makedirs(source)
        with open(os.path.join(source, "a.txt"), "w") as f:
            f.write("alpha\n")
        icon = os.path.join(work, "app.ico")
        with open(icon, "wb") as f:
            f.write(ico([(48, 32, bitmap(48)), (16, 32, bitmap(16)), (256, 32, png(256))]))
        key, cert = os.path.join(work, "key.pem"), os.path.join(work, "cert.pem")
        made = run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=Ondrix icon signing test"])
        if made.returncode != 0:
            print("skipped: openssl could not make a certificate: " + text(made))
            return 77

        for stub, objdump in (("ondrix-stub.exe", "i686-w64-mingw32-objdump"),
                              ("ondrix-stub-x64.exe", "x86_64-w64-mingw32-objdump")):
            if not os.path.exists(os.path.join(bin_dir, stub)):
                check(f"{stub} is built", False)
                continue
            unsigned, signed = os.path.join(work, stub + ".unsigned"), os.path.join(work, stub + ".signed")
            built = run([sfx, "build", "--stub", os.path.join(bin_dir, stub), "-o", unsigned, "--crc-from-sections",
                         "--icon", icon, "--elevate", "highest", "--version-info", "ProductName=Acme \u00e9",
                         "--version-info", "FileVersion=3.1.4", "--quiet", source])
            check(f"{stub}: build --icon", built.returncode == 0, text(built))
            if shutil.which(objdump):
                dump = run([objdump, "-p", unsigned]).stdout.decode(errors="replace")
                leaves = dump.split("The .rsrc Resource Directory section:")[-1].count("Leaf:")
                check(f"{stub}: objdump reads three icons, the group, the manifest and the version", leaves == 6,
                      dump[-1500:])
            result = run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-n", "Ondrix test",
                          "-in", unsigned, "-out", signed])
            check(f"{stub}: osslsigncode sign", result.returncode == 0, text(result))
            result = run(["osslsigncode", "verify", "-CAfile", cert, "-in", signed])
            check(f"{stub}: osslsigncode verify accepts the signature",
                  result.returncode == 0 and b"Signature verification: ok" in result.stdout, text(result))
            info = run([sfx, "info", signed])
            shown = info.stdout.decode(errors="replace")
            check(f"{stub}: info accepts the signed file and names the replaced icon",
                  info.returncode == 0 and "icon:              replaced" in shown and "3 images" in shown and
                  "256x256, 32 bits per pixel, PNG" in shown and "48x48, 32 bits per pixel, bitmap" in shown,
                  text(info))
            check(f"{stub}: info shows the execution level and the version resource",
                  "execution level:   highestAvailable (" in shown and
                  "version info:      file version 3.1.4.0, product version 0.0.0.0;" in shown and
                  '  ProductName:      "Acme \u00e9"\n  FileVersion:      "3.1.4"\n' in shown, text(info))
            for name, command in (("ondrix-sfx test", [sfx, "test", signed]), ("unzip -t", ["unzip", "-t", signed])):
                result = run(command)
                check(f"{stub}: {name} accepts the signed file", result.returncode == 0, text(result))

    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Start-up of the 64-bit stub under Wine on files made by the real builder:
the "-info" box (also for builds without self-check, with every option, and
with a large entry compressed in pieces at level 12), the header-corrupt box
for a changed Preamble byte, message 39 for a cut file, message 0 for an
unconfigured stub, and a Yes/No startup message that ends
the program on No."""
import os
import shutil
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_support as ws  # noqa: E402

HEADER_CORRUPT = "Ondrix Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error"
DAMAGED = ("Zip file is damaged, truncated, or has been changed since it was created.   "
           "If you downloaded this file, try downloading again.")
INCOMPLETE = "This is an incomplete self-extractor;\nplease re-create the file and try again."
INFO = "Sample archive: two files for the start-up tests."


def main():
    bin_dir = ws.bin_dir()
    stub = os.path.join(bin_dir, "ondrix-stub-x64.exe")
    if not os.path.exists(stub):
        ws.skip("ondrix-stub-x64.exe is not built")
    check = ws.Checks()

    with ws.WineSession() as wine:
        source = os.path.join(wine.root, "payload")
        os.makedirs(os.path.join(source, "sub"))
        with open(os.path.join(source, "a.txt"), "w") as f:
            f.write("alpha\n")
        with open(os.path.join(source, "sub", "b.txt"), "w") as f:
            f.write("beta\n")

        good_host, _ = wine.path_in_prefix("good.exe")
        ws.build(good_host, [source], "--info", INFO)
        good = open(good_host, "rb").read()
        block = ws.config_offset(good)
        archive_offset, preamble_offset = struct.unpack_from("<II", good, block + 12)

        # "-info" anywhere in the tail shows the info text and ends.
        code, boxes = wine.run(good_host, ["/auto", "C:\\x-info"])
        check("-info shows the info text", (code, boxes), (0, [INFO]))

        # One changed byte of the Preamble fails the self-check.
        flipped_host, _ = wine.path_in_prefix("flipped.exe")
        data = bytearray(good)
        data[preamble_offset + (archive_offset - preamble_offset) // 2] ^= 0x20
        open(flipped_host, "wb").write(data)
        code, boxes = wine.run(flipped_host)
        check("changed Preamble byte shows the header-corrupt box", (code, boxes), (ws.EXIT_START_FAILED, [HEADER_CORRUPT]))

        # A download cut short loses the end record.
        cut_host, _ = wine.path_in_prefix("cut.exe")
        open(cut_host, "wb").write(good[:archive_offset + 40])
        code, boxes = wine.run(cut_host)
        check("cut file shows message 39", (code, boxes), (ws.EXIT_START_FAILED, [DAMAGED]))

        # The stub as built, with only its entry point filled in so that the
        # checks before the configured marker pass.
        raw = bytearray(open(stub, "rb").read())
        raw_block = ws.config_offset(raw)
        struct.pack_into("<I", raw, raw_block + 54, ws.entry_point_of(raw))
        unconfigured_host, _ = wine.path_in_prefix("unconfigured.exe")
        open(unconfigured_host, "wb").write(raw)
        code, boxes = wine.run(unconfigured_host)
        check("unconfigured stub shows message 0", (code, boxes), (ws.EXIT_START_FAILED, [INCOMPLETE]))

        # A Yes/No startup message: "n" picks No, which ends the program
        # without a further box ("n" would leave an OK-only box open).
        query_host, _ = wine.path_in_prefix("query.exe")
        ws.build(query_host, [source], "--message", "Extract the sample files?", "--query", "yes-no")
        code, boxes = wine.run(query_host, answers=["n"], timeout=40)
        check("Yes/No startup message ends on No", (code, boxes), (ws.EXIT_CANCELLED, ["Extract the sample files?"]))
        # Yes goes on: to the dialog, which extracts unattended and closes.
        code, boxes = wine.run(query_host, ["/auto", "C:\\yes"], answers=["y"], timeout=40)
        check("Yes/No startup message goes on with Yes", (code, boxes), (0, ["Extract the sample files?"]))
        check("Yes/No startup message goes on to the extraction",
              os.path.exists(os.path.join(wine.prefix, "drive_c", "yes", "payload", "a.txt")), True)

        # The same checks pass for a file whose headers were changed after
        # building when the self-check starts at the section table.
        sections_host, _ = wine.path_in_prefix("sections.exe")
        ws.build(sections_host, [source], "--crc-from-sections", "--info", INFO)
        data = bytearray(open(sections_host, "rb").read())
        pe = struct.unpack_from("<I", data, 60)[0]
        struct.pack_into("<I", data, pe + 8, 0x12345678)   # time stamp
        open(sections_host, "wb").write(data)
        code, boxes = wine.run(sections_host, ["-info"])
        check("self-check from the section table ignores the header", (code, boxes), (0, [INFO]))

        # A large entry compressed in pieces at the highest level, beside
        # the sample files.
        large = os.path.join(wine.root, "large")
        os.makedirs(large)
        with open(os.path.join(large, "prose.txt"), "wb") as f:
            f.write(b"".join(b"line %d of a large file in pieces\n" % (i * 7919 % 100003) for i in range(160000)))

        # Builds with no self-check, and with every option and encryption,
        # get past all the checks to the "-info" switch alike.
        for name, options, sources in (
                ("no-crc", ["--no-crc"], [source]),
                ("all-options", ["--password", "pw", "--auto", "--overwrite", "--caption", "C", "--setup-title",
                                 "--folder", "C:\\x", "--message", "M", "--query", "yes-no"], [source]),
                ("level-12-pieces", ["--level", "12"], [source, large])):
            host, _ = wine.path_in_prefix(name + ".exe")
            ws.build(host, sources, "--info", INFO, *options)
            code, boxes = wine.run(host, ["-info"])
            check(f"{name} build shows the info text", (code, boxes), (0, [INFO]))

    return check.result()


if __name__ == "__main__":
    sys.exit(main())

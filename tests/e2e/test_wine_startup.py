#!/usr/bin/env python3
"""Start-up of the 64-bit stub under Wine on files made by the real builder:
the "-info" box (also for builds without self-check, with every option, and
with a large entry compressed in pieces at level 12), the header-corrupt box
for a changed Preamble byte, a download cut short (inside the archive, inside
the Preamble, right after the image) that starts and reports itself damaged
with its own box, message 0 for an unconfigured stub, a Yes/No startup
message that ends the program on No, a file laid out as earlier builders
laid it out (the archive in a last section) that still extracts, and a
program whose archive lies beside it (a finished file past 4 GiB; here the
test writer lowers the program's limit): found by the program's own name,
also renamed, with a box of its own when it is missing or foreign."""
import os
import shutil
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_support as ws  # noqa: E402

HEADER_CORRUPT = "Ondrix Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error"
DAMAGED = ("Zip file is damaged, truncated, or has been changed since it was created.   "
           "If you downloaded this file, try downloading again.")
INCOMPLETE = "This is an incomplete self-extractor;\nplease re-create the file and try again."
INFO = "Sample archive: two files for the start-up tests."


def sections_of(data):
    """(name, raw offset, raw size) of each section, and where the next
    section header would go."""
    pe = struct.unpack_from("<I", data, 60)[0]
    count, optional = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional
    out = []
    for i in range(count):
        at = table + 40 * i
        raw_size, raw_at = struct.unpack_from("<II", data, at + 16)
        out.append((data[at:at + 8].rstrip(b"\0"), raw_at, raw_size))
    return out, table + 40 * count


def image_end(data):
    return max(raw_at + raw_size for _, raw_at, raw_size in sections_of(data)[0] if raw_size)


def with_archive_section(good):
    """A finished file of this builder laid out as earlier builders laid it
    out: the Preamble and the archive in a last section named _ondrix_ (here
    where they lie, so that no offset moves), its zero padding covered by the
    end record's comment, the headers counting it, the self-check made
    again over them."""
    data = bytearray(good)
    block = ws.config_offset(data)
    archive_offset, preamble_offset, end_record = struct.unpack_from("<III", data, block + 12)
    sections, header = sections_of(data)
    pe = struct.unpack_from("<I", data, 60)[0]
    optional = pe + 24
    section_alignment = struct.unpack_from("<I", data, optional + 32)[0]
    size = (len(data) - preamble_offset + 511) // 512 * 512
    padding = preamble_offset + size - len(data)
    data += bytes(padding)
    comment = struct.unpack_from("<H", data, end_record + 20)[0]
    struct.pack_into("<H", data, end_record + 20, comment + padding)
    virtual_end = 0
    for i in range(len(sections)):
        virtual_size, rva = struct.unpack_from("<II", data, header - 40 * (len(sections) - i) + 8)
        virtual_end = max(virtual_end, rva + virtual_size)
    rva = -(-virtual_end // section_alignment) * section_alignment
    assert data[header:header + 40] == bytes(40), "no room for another section header"
    struct.pack_into("<8sIIIIIIHHI", data, header, b"_ondrix_", size, rva, size, preamble_offset, 0, 0, 0, 0,
                     0x40000040)
    struct.pack_into("<H", data, pe + 6, len(sections) + 1)
    struct.pack_into("<I", data, optional + 56, -(-(rva + size) // section_alignment) * section_alignment)
    struct.pack_into("<I", data, optional + 8, struct.unpack_from("<I", data, optional + 8)[0] + size)
    struct.pack_into("<I", data, optional + 64, 0)
    struct.pack_into("<I", data, block + 8, 0)
    struct.pack_into("<I", data, block + 8, zlib.crc32(bytes(data[:archive_offset])))
    return bytes(data)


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

        # A download cut short: the image is whole (every section's data
        # lies in what arrived), so the loader starts the program, which
        # finds itself damaged.  Cut in the archive, the end record is
        # missing (message 39); cut in the Preamble or right after the image,
        # the self-check, or without one the Preamble, fails.  (Wine maps a
        # section cut short, but refuses to start a file whose last section
        # is missing whole, as the earlier layout cut right after the image
        # is; Windows refuses both with "Bad EXE format": hence the check that
        # every section lies whole in what arrived.)
        no_crc_host, _ = wine.path_in_prefix("no-crc-whole.exe")
        ws.build(no_crc_host, [source], "--info", INFO, "--no-crc")
        no_crc = open(no_crc_host, "rb").read()
        end_record = struct.unpack_from("<I", good, block + 20)[0]
        check("the Preamble follows the image", image_end(good), preamble_offset)
        for name, whole, size, box in (
                ("in the end record", good, end_record + 10, DAMAGED),
                ("in the archive", good, archive_offset + (end_record - archive_offset) // 2, DAMAGED),
                ("right after the archive's start", good, archive_offset + 40, DAMAGED),
                ("in the Preamble", good, preamble_offset + (archive_offset - preamble_offset) // 2, HEADER_CORRUPT),
                ("right after the image", good, preamble_offset, HEADER_CORRUPT),
                ("in the Preamble, no self-check", no_crc, preamble_offset + 3, HEADER_CORRUPT)):
            cut = whole[:size]
            check(f"cut {name}: every section lies whole in the file",
                  all(raw_at + raw_size <= len(cut) for _, raw_at, raw_size in sections_of(cut)[0]), True)
            cut_host, _ = wine.path_in_prefix("cut.exe")
            open(cut_host, "wb").write(cut)
            code, boxes = wine.run(cut_host)
            check(f"cut {name}: starts and shows its own box", (code, boxes), (ws.EXIT_START_FAILED, [box]))

        # A file laid out as earlier builders laid it out extracts as before.
        old_host, _ = wine.path_in_prefix("old-layout.exe")
        open(old_host, "wb").write(with_archive_section(good))
        for name, host, where in (("this builder's", good_host, "after the image"),
                                  ("earlier layout", old_host, "in the last section, _ondrix_")):
            info = subprocess.run([os.path.join(bin_dir, "ondrix-sfx"), "info", host], capture_output=True, text=True,
                                  check=False)
            check(f"{name}: info says where the archive lies",
                  info.returncode == 0 and "archive:           " + where in info.stdout, True)
        code, boxes = wine.run(old_host, ["/auto", "C:\\old"])
        check("earlier layout: extracts", (code, boxes), (0, []))
        extracted = os.path.join(wine.prefix, "drive_c", "old", "payload", "sub", "b.txt")
        check("earlier layout: the files are out", os.path.exists(extracted) and open(extracted).read(), "beta\n")

        # An archive beside the program: all of it past a program's limit of
        # 4096 bytes, lowered by the test writer of the builder's records.
        tools = os.environ.get("ONDRIX_TEST_TOOLS") or os.path.join(bin_dir, "..", "native", "tests")
        beside_host, _ = wine.path_in_prefix("beside.exe")
        big = str(1 << 40)
        subprocess.run([os.path.join(tools, "ondrix_zip64_writer"), stub, beside_host, big, big, big, "--limit", "4096",
                        source], check=True, stdout=subprocess.DEVNULL)
        check("beside: the program holds no entry", b"PK\x03\x04" in open(beside_host, "rb").read(), False)
        renamed_host, renamed = wine.path_in_prefix("Big Setup.exe")
        os.rename(beside_host, renamed_host)
        os.rename(beside_host[:-4] + ".zip", renamed_host[:-4] + ".zip")
        code, boxes = wine.run(renamed_host, ["/auto", "C:\\beside"])
        check("beside, renamed together: extracts", (code, boxes), (0, []))
        extracted = os.path.join(wine.prefix, "drive_c", "beside", "payload", "sub", "b.txt")
        check("beside, renamed together: the files are out",
              os.path.exists(extracted) and open(extracted).read(), "beta\n")
        own = open(renamed_host[:-4] + ".zip", "rb").read()
        missing = f"Cannot find {renamed[:-4]}.zip, the archive that belongs to this program.  " \
                  "Keep the two files together, with the same name."
        foreign = f"{renamed[:-4]}.zip is not the archive this program was made with, or it is damaged.  " \
                  "If you downloaded this file, try downloading again."
        for name, content, box in (("missing", None, missing),
                                   ("another archive", open(old_host, "rb").read()[archive_offset:], foreign),
                                   ("cut short", own[:-1], foreign)):
            if os.path.exists(renamed_host[:-4] + ".zip"):
                os.remove(renamed_host[:-4] + ".zip")
            if content is not None:
                open(renamed_host[:-4] + ".zip", "wb").write(content)
            code, boxes = wine.run(renamed_host, ["/auto", "C:\\beside-" + name.replace(" ", "-")])
            check(f"beside, {name}: its own box", (code, boxes), (ws.EXIT_START_FAILED, [box]))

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

#!/usr/bin/env python3
"""Writes the seeds of the engine fuzz target's control modes into
tests/fuzz/corpus (the plain archive seeds there are kept as they are).

A control seed is "OFZ", a control block of 13 bytes (its layout is described
in engine_fuzz.cpp) and an archive.  Run from anywhere:
    python3 tests/fuzz/make_seeds.py
The output is the same on every run (fixed contents, times and encryption
headers)."""

import binascii
import os
import struct
import zlib

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
PASSWORD = b"pw"
TIME, DATE = 0x6B5A, 0x5A8C


def keys_for(password):
    keys = [0x12345678, 0x23456789, 0x34567890]
    for b in password:
        update(keys, b)
    return keys


def update(keys, b):
    keys[0] = binascii.crc32(bytes([b]), keys[0] ^ 0xFFFFFFFF) ^ 0xFFFFFFFF
    keys[1] = (keys[1] + (keys[0] & 0xFF)) & 0xFFFFFFFF
    keys[1] = (keys[1] * 134775813 + 1) & 0xFFFFFFFF
    keys[2] = binascii.crc32(bytes([keys[1] >> 24]), keys[2] ^ 0xFFFFFFFF) ^ 0xFFFFFFFF


def encrypt(password, data):
    keys = keys_for(password)
    out = bytearray()
    for b in data:
        temp = (keys[2] | 2) & 0xFFFF
        out.append(b ^ (((temp * (temp ^ 1)) >> 8) & 0xFF))
        update(keys, b)
    return bytes(out)


def pattern(size, seed):
    """Runs that deflate well and bytes that do not."""
    out, x = bytearray(), seed * 2654435761 + 12345
    for i in range(size):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out.append((x >> 24) if (i // 700) % 2 else ord("a") + i % 23)
    return bytes(out)


def archive(entries):
    """entries: (name, data, deflate, encrypt).  Local entries, the central
    directory and the end record, names flagged UTF-8."""
    body, central = bytearray(), bytearray()
    for name, data, deflate, encrypted in entries:
        name = name.encode("utf-8")
        crc = zlib.crc32(data)
        payload = zlib.compress(data, 9)[2:-4] if deflate else data
        flags = 0x800
        if encrypted:
            flags |= 1
            header = bytes(range(11)) + bytes([crc >> 24])
            payload = encrypt(PASSWORD, header + payload)
        method = 8 if deflate else 0
        fields = struct.pack("<HHHHHIIIHH", 20, flags, method, TIME, DATE, crc, len(payload), len(data), len(name), 0)
        central += b"PK\x01\x02" + struct.pack("<H", 20) + fields + struct.pack("<HHHII", 0, 0, 0, 0, len(body)) + name
        body += b"PK\x03\x04" + fields + name + payload
    count = len(entries)
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, count, count, len(central), len(body), 0)
    return bytes(body + central + end)


def archive64(entries, descriptors=False, disk=False):
    """The same in ZIP64 form: both sizes in the local headers' ZIP64 fields,
    the sizes and offsets in the central records' (and, with `disk`, the
    disk number start, in 4 bytes), data descriptors with 64-bit sizes when
    asked for, and the ZIP64 end record and locator before an end record
    whose count, size and offset are marked."""
    body, central = bytearray(), bytearray()
    for name, data, deflate, encrypted in entries:
        name = name.encode("utf-8")
        crc = zlib.crc32(data)
        payload = zlib.compress(data, 9)[2:-4] if deflate else data
        flags = 0x800 | (8 if descriptors else 0)
        if encrypted:
            flags |= 1
            check = (TIME >> 8) if descriptors else (crc >> 24)
            payload = encrypt(PASSWORD, bytes(range(11)) + bytes([check]) + payload)
        method = 8 if deflate else 0
        local_extra = struct.pack("<HHQQ", 1, 16, len(data), len(payload))
        central_extra = struct.pack("<HHQQQ", 1, 28 if disk else 24, len(data), len(payload), len(body))
        if disk:
            central_extra += struct.pack("<I", 0)
        fields = struct.pack("<HHHHHI", 45, flags, method, TIME, DATE, crc) + struct.pack("<II", 0xFFFFFFFF,
                                                                                         0xFFFFFFFF)
        central += b"PK\x01\x02" + struct.pack("<H", 45) + fields + struct.pack(
            "<HHHHHII", len(name), len(central_extra), 0, 0xFFFF if disk else 0, 0, 0, 0xFFFFFFFF) + name + \
            central_extra
        body += b"PK\x03\x04" + fields + struct.pack("<HH", len(name), len(local_extra)) + name + local_extra
        body += payload
        if descriptors:
            body += b"PK\x07\x08" + struct.pack("<IQQ", crc, len(payload), len(data))
    count = len(entries)
    zip64_end_at = len(body) + len(central)
    zip64_end = b"PK\x06\x06" + struct.pack("<QHHIIQQQQ", 44, 45, 45, 0, 0, count, count, len(central), len(body))
    locator = b"PK\x06\x07" + struct.pack("<IQI", 0, zip64_end_at, 1)
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    return bytes(body + central + zip64_end + locator + end)


def control(ask=False, password=0, exe=False, answers=0, stop_at_poll=0, spanned=False, cuts=(), swapped=0,
            missing=0, prompts=0, labels=0, label_answers=0):
    cuts = list(cuts) + [0] * (3 - len(cuts))
    c0 = int(ask) | password << 1 | int(exe) << 3
    c3 = (len([c for c in cuts if c]) if spanned else 0) | int(spanned) << 2 | swapped << 3 | missing << 5
    return b"OFZ" + bytes([c0, answers, stop_at_poll, c3, prompts, labels]) + struct.pack("<HHH", *cuts) + \
        bytes([label_answers])


def yes_no_cancel(*answers):
    """Two bits per overwrite question: 0 Yes, 1 No, 2 Cancel."""
    return sum({"yes": 0, "no": 1, "cancel": 2}[a] << 2 * i for i, a in enumerate(answers))


# Names that are one file to Windows, each written twice or more.
SAME_FILE = archive([("a.txt", b"first", False, False), ("dir/", b"", False, False),
                     ("A.TXT", b"second", False, False), ("Dir/b", b"b1", False, False),
                     ("DIR\\B", b"b2", True, False), ("\u00c9t\u00e9.txt", b"e1", False, False),
                     ("\u00e9T\u00c9.TXT", b"e2", False, False), ("a.txt", b"third", False, False)])
# Names Windows changes (a trailing dot or blank dropped) or refuses, after
# two made twice (the questions asked): the engine refuses the first of them.
WINDOWS_FORMS = archive([("a", b"1", False, False), ("D/B", b"2", False, False), ("d/b", b"3", False, False),
                         ("A", b"4", False, False), ("a.", b"5", False, False), ("d. /b ", b"6", False, False),
                         ("c<d", b"7", False, False)])
ENCRYPTED = archive([("plain.txt", b"plain", False, False), ("secret.bin", pattern(3000, 4), True, True),
                     ("SECRET.BIN", pattern(500, 5), False, True)])
# Several blocks of output, so that a run polls often.
LONG = archive([("one.bin", pattern(6000, 1), True, False), ("two.bin", pattern(2500, 2), False, False)])
# The set's spanning signature, then entries to cut anywhere.
SET = b"PK\x07\x08" + archive([("a/stored.bin", pattern(2200, 1), False, False), ("b.txt", b"between", False, False),
                                ("c/deflated.bin", pattern(3000, 3), True, False),
                                ("d.enc", pattern(2100, 4), False, True)])
# ZIP64 forms of an archive of every kind of entry, with and without data
# descriptors.
ZIP64_ENTRIES = [("dir/", b"", False, False), ("dir/stored.bin", pattern(2500, 6), False, False),
                 ("deflated.bin", pattern(4000, 7), True, False), ("secret.bin", pattern(1500, 8), True, True),
                 ("empty.txt", b"", False, False)]
ZIP64 = archive64(ZIP64_ENTRIES)
ZIP64_DESCRIPTORS = archive64(ZIP64_ENTRIES, descriptors=True)
# Central records that mark the disk number start too; in the second, the
# last one's ZIP64 field lacks its 4 bytes (a damaged record, met after the
# other entries are made).
ZIP64_DISK = archive64(ZIP64_ENTRIES, disk=True)
_LAST_CENTRAL = ZIP64_DISK.rfind(b"PK\x01\x02")
_LAST_FIELD = _LAST_CENTRAL + 46 + len(ZIP64_ENTRIES[-1][0])
ZIP64_DISK_CUT = ZIP64_DISK[:_LAST_FIELD + 2] + struct.pack("<H", 24) + ZIP64_DISK[_LAST_FIELD + 4:]



def data_starts(data):
    """Where each local entry's data starts (after its header and name)."""
    starts, at = [], data.find(b"PK\x03\x04")
    while data[at:at + 4] == b"PK\x03\x04":
        size, name, extra = struct.unpack("<I4xHH", data[at + 18:at + 30])
        starts.append(at + 30 + name + extra)
        at = starts[-1] + size
    return starts


# Cuts inside the stored data, the deflated data and the encrypted data
# (after its encryption header, which a set keeps whole).
AT = data_starts(SET)
INSIDE = (AT[0] + 1000, AT[2] + 700, AT[3] + 12 + 1000)

SEEDS = {
    "overwrite_yes_no_cancel": control(ask=True, answers=yes_no_cancel("yes", "no", "cancel")) + SAME_FILE,
    "overwrite_no": control(ask=True, answers=yes_no_cancel("no", "no", "no", "no")) + SAME_FILE,
    "overwrite_yes": control(ask=True) + SAME_FILE,
    "overwrite_without_asking": control() + SAME_FILE,
    "windows_forms_asked": control(ask=True, answers=yes_no_cancel("yes", "no")) + WINDOWS_FORMS,
    "password_wrong": control(password=1) + ENCRYPTED,
    "password_none": control(password=2, ask=True) + ENCRYPTED,
    "password_right_overwrite": control(ask=True, answers=yes_no_cancel("yes")) + ENCRYPTED,
    "stop_at_third_poll": control(stop_at_poll=3) + LONG,
    "stop_at_first_poll": control(stop_at_poll=1) + LONG,
    "span_zip_two": control(spanned=True, cuts=INSIDE[:1]) + SET,
    "span_exe_four": control(spanned=True, exe=True, cuts=INSIDE) + SET,
    "span_swapped": control(spanned=True, cuts=INSIDE[:2], swapped=1) + SET,
    "span_missing": control(spanned=True, exe=True, cuts=INSIDE[:2], missing=1) + SET,
    # Disk 2 labelled as disk 3, disk 3 without a label: Retry, Ignore.
    "span_labels": control(spanned=True, cuts=INSIDE[:2], labels=0b011000, prompts=0b0100,
                           label_answers=0b0100) + SET,
    # The disk asked for, the next disk in order, an empty drive, Cancel.
    "span_prompts_give_up": control(spanned=True, cuts=INSIDE, prompts=0b11100100, label_answers=0b10) + SET,
    # An empty drive: Retry with the disk asked for, Ignore with the drive empty.
    "span_prompts_empty_drive": control(spanned=True, exe=True, cuts=INSIDE, prompts=0b1010,
                                        label_answers=0b0100) + SET,
    "span_label_abort": control(spanned=True, exe=True, cuts=INSIDE[:1], labels=0b0100, label_answers=0b10) + SET,
    "span_overwrite_stop": control(spanned=True, ask=True, stop_at_poll=5, cuts=INSIDE[1:2]) + SET,
    "zip64_password_right": control(ask=True, answers=yes_no_cancel("yes")) + ZIP64,
    "zip64_descriptors": control(ask=True) + ZIP64_DESCRIPTORS,
    "zip64_password_wrong": control(password=1) + ZIP64_DESCRIPTORS,
    "zip64_span": control(spanned=True, cuts=(len(ZIP64) // 3, len(ZIP64) // 2)) + b"PK\x07\x08" + ZIP64,
    "zip64_central_disk": control(ask=True) + ZIP64_DISK,
    "zip64_central_claim_cut": control() + ZIP64_DISK_CUT,
}

for name, data in SEEDS.items():
    with open(os.path.join(CORPUS, name + ".bin"), "wb") as out:
        out.write(data)
print(f"wrote {len(SEEDS)} seeds, {sum(map(len, SEEDS.values()))} bytes, into {CORPUS}")

#!/usr/bin/env python3
"""The built stubs hold their configuration block's signature exactly once and
none of the five ZIP record signatures, and they are hardened PE files that
import only system libraries, with their resources as their last section."""
import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from stub_image import image_problems  # noqa: E402

SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll"}
DYNAMIC_BASE = 0x40
NX_COMPAT = 0x100


def pe_facts(data):
    pe = struct.unpack_from("<I", data, 60)[0]
    assert data[pe:pe + 4] == b"PE\0\0", "no PE signature"
    magic = struct.unpack_from("<H", data, pe + 24)[0]
    characteristics = struct.unpack_from("<H", data, pe + 24 + 70)[0]
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional_size
    names = [data[table + 40 * i:table + 40 * i + 8].rstrip(b"\0").decode() for i in range(sections)]
    return magic, characteristics, names


def imports(path, objdump):
    out = subprocess.run([objdump, "-p", path], capture_output=True, text=True, check=True).stdout
    return {line.split(":", 1)[1].strip().lower() for line in out.splitlines() if "DLL Name:" in line}


def main():
    bin_dir = os.environ.get("ONDRIX_BIN")
    if not bin_dir:
        print("ONDRIX_BIN not set")
        return 77
    stubs = [("ondrix-stub.exe", 0x10B, "i686-w64-mingw32-objdump"),
             ("ondrix-stub-x64.exe", 0x20B, "x86_64-w64-mingw32-objdump")]
    failures = []
    checked = 0
    for name, magic, objdump in stubs:
        path = os.path.join(bin_dir, name)
        if not os.path.exists(path):
            print(f"skip {name}: not built")
            continue
        checked += 1
        data = open(path, "rb").read()
        failures += [f"{name}: {p}" for p in image_problems(data)]
        found_magic, characteristics, sections = pe_facts(data)
        if found_magic != magic:
            failures.append(f"{name}: optional header magic {found_magic:#x}")
        if characteristics & (DYNAMIC_BASE | NX_COMPAT) != DYNAMIC_BASE | NX_COMPAT:
            failures.append(f"{name}: DllCharacteristics {characteristics:#x} lacks DYNAMIC_BASE or NX_COMPAT")
        if ".reloc" not in sections:
            failures.append(f"{name}: no .reloc section (sections {sections})")
        if ".rsrc" not in sections:
            failures.append(f"{name}: no resources")
        elif sections[-1] != ".rsrc":
            # The builder rebuilds the resources in place for --icon.
            failures.append(f"{name}: the resources are not the last section (sections {sections})")
        if shutil.which(objdump):
            extra = imports(path, objdump) - SYSTEM_DLLS
            if extra:
                failures.append(f"{name}: imports {sorted(extra)}")
    if checked == 0:
        print("no stub built")
        return 77
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
# Copyright (c) 2026, the kora developers.
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Checks the headers of the driver image: a PE32+ EFI boot-service driver
for x86-64 that a DXE loader can relocate and start without resolving any
import.

Usage: check_pe_image.py IMAGE
Prints each fact it checked; exits 1 at the first one that does not hold.
"""
import struct
import sys

IMAGE_FILE_MACHINE_AMD64 = 0x8664
PE32_PLUS_MAGIC = 0x20B
SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER = 11
DIRECTORY_IMPORT = 1
DIRECTORY_BASERELOC = 5
SECTION_HEADER_SIZE = 40
SCN_MEM_EXECUTE = 0x20000000


class ImageError(Exception):
    pass


class Reader:
    """Little-endian reads that never go past the end of the file."""

    def __init__(self, data):
        self.data = data

    def unpack(self, fmt, offset, what):
        size = struct.calcsize(fmt)
        if offset < 0 or offset + size > len(self.data):
            raise ImageError(f"file too short for {what} at offset {offset:#x}")
        return struct.unpack_from("<" + fmt, self.data, offset)


def check(data, report=print):
    """Returns normally when the image passes; raises ImageError otherwise."""
    r = Reader(data)

    def expect(condition, passed, failed):
        if not condition:
            raise ImageError(failed)
        report("ok: " + passed)

    (mz,) = r.unpack("2s", 0, "DOS header")
    expect(mz == b"MZ", "DOS header 'MZ'", f"no DOS header (found {mz!r})")
    (pe_offset,) = r.unpack("I", 0x3C, "PE header offset")
    (signature,) = r.unpack("4s", pe_offset, "PE signature")
    expect(signature == b"PE\0\0", f"PE signature at {pe_offset:#x}",
           f"no PE signature at {pe_offset:#x}")

    coff = pe_offset + 4
    machine, section_count, _, _, _, optional_size, _ = r.unpack("HHIIIHH", coff, "COFF header")
    expect(machine == IMAGE_FILE_MACHINE_AMD64, f"machine {machine:#06x} (AMD64)",
           f"machine {machine:#06x}, expected {IMAGE_FILE_MACHINE_AMD64:#06x} (AMD64)")

    optional = coff + 20
    (magic,) = r.unpack("H", optional, "optional header magic")
    expect(magic == PE32_PLUS_MAGIC, f"optional header magic {magic:#x} (PE32+)",
           f"optional header magic {magic:#x}, expected {PE32_PLUS_MAGIC:#x} (PE32+)")
    expect(optional_size >= 112, f"optional header of {optional_size} bytes",
           f"optional header of {optional_size} bytes is too short for PE32+")

    (entry,) = r.unpack("I", optional + 16, "AddressOfEntryPoint")
    (subsystem,) = r.unpack("H", optional + 68, "Subsystem")
    (directory_count,) = r.unpack("I", optional + 108, "NumberOfRvaAndSizes")
    expect(subsystem == SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER,
           f"subsystem {subsystem} (EFI boot-service driver)",
           f"subsystem {subsystem}, expected {SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER}"
           " (EFI boot-service driver)")

    def directory(index, name):
        if index >= directory_count:
            return 0, 0
        offset = optional + 112 + 8 * index
        if offset + 8 > optional + optional_size:
            raise ImageError(f"{name} directory lies outside the optional header")
        return r.unpack("II", offset, f"{name} directory")

    import_rva, import_size = directory(DIRECTORY_IMPORT, "import")
    expect(import_size == 0, "no import table (import directory size 0)",
           f"import table present (rva {import_rva:#x}, size {import_size:#x})")
    reloc_rva, reloc_size = directory(DIRECTORY_BASERELOC, "base relocation")
    expect(reloc_size != 0, f"base relocation directory (rva {reloc_rva:#x}, size {reloc_size:#x})",
           "no base relocation directory")

    sections = []
    first_section = optional + optional_size
    for index in range(section_count):
        name, virtual_size, virtual_address, raw_size, _, _, _, _, _, flags = r.unpack(
            "8sIIIIIIHHI", first_section + index * SECTION_HEADER_SIZE, f"section header {index}")
        sections.append((name.rstrip(b"\0").decode("ascii", "replace"), virtual_address,
                         max(virtual_size, raw_size), flags))

    expect(entry != 0, f"entry point at rva {entry:#x}", "no entry point (AddressOfEntryPoint 0)")
    holder = next((s for s in sections if s[1] <= entry < s[1] + s[2]), None)
    expect(holder is not None, f"entry point inside section {holder[0] if holder else ''}",
           f"entry point {entry:#x} lies in no section")
    expect(holder[3] & SCN_MEM_EXECUTE != 0, f"section {holder[0]} is executable",
           f"entry point's section {holder[0]} is not executable")


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    path = argv[1]
    try:
        with open(path, "rb") as image:
            data = image.read()
    except OSError as error:
        print(f"FAIL: {path}: {error.strerror}", file=sys.stderr)
        return 1
    print(f"checking {path} ({len(data)} bytes)")
    try:
        check(data)
    except ImageError as error:
        print(f"FAIL: {error}", file=sys.stderr)
        return 1
    print("image headers pass")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

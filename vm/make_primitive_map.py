#!/usr/bin/env python3
# Copyright (c) 2026, the kora developers.
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Writes the primitive map of a linked driver image (vm/vm_format.h, part c).

Reads the lld-link map of the image for the addresses of the processor
primitives (by their decorated names), reads the image's bytes at each one
and writes KoraDxe.prims: what the VM test application checks before it puts
a breakpoint on each primitive. Fails when a primitive is missing, doubled or
lies outside the image's sections, so a renamed or inlined primitive stops
the build rather than the VM run.

usage: make_primitive_map.py IMAGE.efi IMAGE.map OUT.prims
"""
import re
import struct
import sys

MAGIC = 0x534D495250414B4B  # "KKAPRIMS"
VERSION = 1
KINDS = {  # kind: decorated name prefix (Microsoft C++ mangling)
    1: "?AsmReadMsr64@@",
    2: "?AsmWriteMsr64@@",
    3: "?IoWrite8@@",
    4: "?IoWrite16@@",
    5: "?IoWrite32@@",
    6: "?IoRead32@@",
    7: "?AsmCpuid@@",
    8: "?AsmCpuidProbeSi@@",
    9: "?AsmReadTsc@@",
    10: "?AsmPause@@",
}
MAX_BYTES = 16


def fail(message):
    sys.exit(f"make_primitive_map: {message}")


def read_sections(image):
    if image[:2] != b"MZ":
        fail("not a PE image")
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        fail("no PE signature")
    sections, stamp = struct.unpack_from("<HI", image, pe + 6)
    optional_size = struct.unpack_from("<H", image, pe + 20)[0]
    optional = pe + 24
    if struct.unpack_from("<H", image, optional)[0] != 0x20B:
        fail("not PE32+")
    size_of_image = struct.unpack_from("<I", image, optional + 56)[0]
    table = optional + optional_size
    out = []
    for i in range(sections):
        name, vsize, va, raw_size, raw_ptr = struct.unpack_from("<8sIIII", image, table + 40 * i)
        out.append((name.rstrip(b"\0").decode(), va, vsize, raw_ptr, raw_size))
    return out, stamp, size_of_image


def read_map(text):
    base = re.search(r"Preferred load address is ([0-9a-fA-F]+)", text)
    if not base:
        fail("the map names no load address")
    base = int(base.group(1), 16)
    symbols = []
    for line in text.splitlines():
        m = re.match(r"\s*[0-9a-fA-F]{4}:[0-9a-fA-F]{8}\s+(\S+)\s+([0-9a-fA-F]{16})\s", line)
        if m:
            symbols.append((m.group(1), int(m.group(2), 16) - base))
    return symbols


def main():
    if len(sys.argv) != 4:
        fail(__doc__.strip().splitlines()[-1])
    image_path, map_path, out_path = sys.argv[1:]
    image = open(image_path, "rb").read()
    sections, stamp, size_of_image = read_sections(image)
    symbols = read_map(open(map_path, encoding="utf-8", errors="replace").read())
    starts = sorted({rva for _, rva in symbols})

    entries = []
    for kind, prefix in KINDS.items():
        found = [rva for name, rva in symbols if name.startswith(prefix)]
        if len(found) != 1:
            fail(f"{prefix[1:-2]}: {len(found)} symbols in the map, expected one")
        rva = found[0]
        section = next((s for s in sections if s[1] <= rva < s[1] + min(s[2], s[4])), None)
        if section is None:
            fail(f"{prefix[1:-2]} at RVA {rva:#x} lies in no section's file bytes")
        _, va, vsize, raw_ptr, raw_size = section
        end = va + min(vsize, raw_size)
        following = [s for s in starts if s > rva]
        if following:
            end = min(end, following[0])
        length = min(MAX_BYTES, end - rva)
        data = image[raw_ptr + rva - va:raw_ptr + rva - va + length]
        entries.append(struct.pack("<IIB7x16s", kind, rva, length, data.ljust(MAX_BYTES, b"\0")))

    rvas = [struct.unpack_from("<I", e, 4)[0] for e in entries]
    if len(set(rvas)) != len(rvas):
        fail("two primitives share one address (folded by the linker?): a breakpoint could not tell them apart")

    with open(out_path, "wb") as out:
        out.write(struct.pack("<QIIII", MAGIC, VERSION, len(entries), size_of_image, stamp))
        out.write(b"".join(entries))


if __name__ == "__main__":
    main()

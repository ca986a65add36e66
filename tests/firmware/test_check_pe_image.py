#!/usr/bin/env python3
# Copyright (c) 2026, the kora developers.
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The image checker accepts a well-formed PE32+ driver and rejects each
fault a broken link would produce."""
import struct
import unittest

import check_pe_image as checker

PE_OFFSET = 0x80
OPTIONAL = PE_OFFSET + 24
OPTIONAL_SIZE = 112 + 16 * 8
SECTIONS = OPTIONAL + OPTIONAL_SIZE
TEXT_RVA, TEXT_SIZE = 0x1000, 0x200
RELOC_RVA = 0x2000


def image(machine=0x8664, magic=0x20B, subsystem=11, entry=TEXT_RVA + 0x10, import_size=0,
          reloc_size=0x0C, text_flags=0x60000020, truncate=None):
    data = bytearray(0x400)
    data[0:2] = b"MZ"
    struct.pack_into("<I", data, 0x3C, PE_OFFSET)
    data[PE_OFFSET:PE_OFFSET + 4] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", data, PE_OFFSET + 4, machine, 2, 0, 0, 0, OPTIONAL_SIZE, 0x22)
    struct.pack_into("<H", data, OPTIONAL, magic)
    struct.pack_into("<I", data, OPTIONAL + 16, entry)
    struct.pack_into("<H", data, OPTIONAL + 68, subsystem)
    struct.pack_into("<I", data, OPTIONAL + 108, 16)
    struct.pack_into("<II", data, OPTIONAL + 112 + 8, 0x3000 if import_size else 0, import_size)
    struct.pack_into("<II", data, OPTIONAL + 112 + 40, RELOC_RVA, reloc_size)
    struct.pack_into("<8sIIIIIIHHI", data, SECTIONS, b".text", TEXT_SIZE, TEXT_RVA, TEXT_SIZE,
                     0x400, 0, 0, 0, 0, text_flags)
    struct.pack_into("<8sIIIIIIHHI", data, SECTIONS + 40, b".reloc", 0x0C, RELOC_RVA, 0x200,
                     0x600, 0, 0, 0, 0, 0x42000040)
    return bytes(data[:truncate])


class CheckerTest(unittest.TestCase):
    def test_accepts_a_well_formed_driver(self):
        seen = []
        checker.check(image(), report=seen.append)
        self.assertTrue(any("PE32+" in line for line in seen))
        self.assertTrue(any("entry point inside section .text" in line for line in seen))

    def test_rejects_each_fault(self):
        cases = {
            "i386 machine": dict(machine=0x14C),
            "PE32 magic": dict(magic=0x10B),
            "application subsystem": dict(subsystem=10),
            "runtime driver subsystem": dict(subsystem=12),
            "import table": dict(import_size=0x28),
            "no relocations": dict(reloc_size=0),
            "no entry point": dict(entry=0),
            "entry outside every section": dict(entry=0x5000),
            "entry in a data section": dict(text_flags=0x40000040),
            "truncated headers": dict(truncate=SECTIONS + 20),
        }
        for name, fault in cases.items():
            with self.subTest(name):
                with self.assertRaises(checker.ImageError):
                    checker.check(image(**fault), report=lambda _: None)


if __name__ == "__main__":
    unittest.main()

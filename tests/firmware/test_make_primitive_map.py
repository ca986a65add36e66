#!/usr/bin/env python3
# Copyright (c) 2026, the kora developers.
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The primitive map generator takes each primitive's address from the link
map and its first bytes from the image, and stops the build on a map that
cannot describe the image soundly."""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

import test_check_pe_image as pe

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "vm", "make_primitive_map.py")
NAMES = ["?AsmReadMsr64@@YA_KI@Z", "?AsmWriteMsr64@@YAXI_K@Z", "?IoWrite8@@YAXGE@Z", "?IoWrite16@@YAXGG@Z",
         "?IoWrite32@@YAXGI@Z", "?IoRead32@@YAIG@Z", "?AsmCpuid@@YAXIIPEAUCPUID_REGISTERS@@@Z",
         "?AsmCpuidProbeSi@@YAGIII@Z", "?AsmReadTsc@@YA_KXZ", "?AsmPause@@YAXXZ"]
BASE = 0x140000000


def link_map(symbols):
    lines = ["", " Preferred load address is %016x" % BASE, ""]
    for name, rva in symbols:
        lines.append(" 0001:%08x       %-26s %016x     cpu_x64.cpp.obj" % (rva - pe.TEXT_RVA, name, BASE + rva))
    return "\n".join(lines) + "\n"


def text_image():
    data = bytearray(pe.image()) + bytearray(0x400)
    for i in range(pe.TEXT_SIZE):  # the .text section's file bytes start at 0x400
        data[0x400 + i] = i & 0xFF
    return bytes(data)


class PrimitiveMapTest(unittest.TestCase):
    def make(self, symbols):
        with tempfile.TemporaryDirectory() as work:
            image, mapfile, out = (os.path.join(work, n) for n in ("i.efi", "i.map", "i.prims"))
            with open(image, "wb") as f:
                f.write(text_image())
            with open(mapfile, "w") as f:
                f.write(link_map(symbols))
            run = subprocess.run([sys.executable, SCRIPT, image, mapfile, out], capture_output=True, text=True)
            if run.returncode != 0:
                return run.returncode, run.stderr, b""
            with open(out, "rb") as f:
                return 0, run.stderr, f.read()

    def test_every_primitive_with_its_bytes(self):
        symbols = [(n, pe.TEXT_RVA + 0x20 * i) for i, n in enumerate(NAMES)]
        # A symbol 8 bytes behind the last primitive ends its bytes there.
        status, _, prims = self.make(symbols + [("?Other@@YAXXZ", pe.TEXT_RVA + 0x128)])
        self.assertEqual(status, 0)
        magic, version, count = struct.unpack_from("<QII", prims)
        self.assertEqual((magic, version, count), (0x534D495250414B4B, 1, 10))
        for i in range(10):
            kind, rva, length = struct.unpack_from("<IIB", prims, 24 + 32 * i)
            self.assertEqual((kind, rva, length), (i + 1, pe.TEXT_RVA + 0x20 * i, 8 if i == 9 else 16))
            self.assertEqual(prims[24 + 32 * i + 16:24 + 32 * i + 16 + length],
                             bytes(b & 0xFF for b in range(0x20 * i, 0x20 * i + length)))

    def test_unsound_maps_stop_the_build(self):
        good = [(n, pe.TEXT_RVA + 0x20 * i) for i, n in enumerate(NAMES)]
        cases = {
            "missing": (good[:-1], "AsmPause: 0 symbols"),
            "doubled": (good + [("?AsmPause@@YAXH@Z", pe.TEXT_RVA + 0x180)], "AsmPause: 2 symbols"),
            "folded": (good[:-1] + [(NAMES[-1], good[-2][1])], "share one address"),
            "outside": (good[:-1] + [(NAMES[-1], 0x9000)], "lies in no section"),
        }
        for name, (symbols, message) in cases.items():
            with self.subTest(name):
                status, stderr, _ = self.make(symbols)
                self.assertNotEqual(status, 0)
                self.assertIn(message, stderr)


if __name__ == "__main__":
    unittest.main()

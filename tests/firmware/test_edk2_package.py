#!/usr/bin/env python3
# Copyright (c) 2026, the kora developers.
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""KoraPkg as the firmware preset builds it (edk2/make_package.py): the
dependency expression of the binary module, the GUIDs of the .dec checked
against the firmware's own, and the expression compiler's grammar.

usage: test_edk2_package.py BUILT_PACKAGE SOURCE_DIR [unittest options]
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

PACKAGE = SOURCE = None
PUSH, AND, OR, NOT, TRUE, END, BEFORE = 0x02, 0x03, 0x04, 0x05, 0x06, 0x08, 0x00


def read(path, mode="r"):
    with open(path, mode, **({} if "b" in mode else {"encoding": "utf-8"})) as f:
        return f.read()


def firmware_guid(name):
    """A GUID of uefi/guids.h as the 16 bytes a depex holds."""
    text = read(os.path.join(SOURCE, "uefi", "guids.h"))
    m = re.search(name + r"\s*=\s*\{\s*(0x\w+),\s*(0x\w+),\s*(0x\w+),\s*\{([^}]*)\}", text)
    tail = bytes(int(b, 16) for b in m.group(4).split(","))
    return struct.pack("<IHH", int(m.group(1), 16), int(m.group(2), 16), int(m.group(3), 16)) + tail


def make_package(package_dir, out):
    return subprocess.run(
        [sys.executable, os.path.join(SOURCE, "edk2", "make_package.py"), package_dir,
         os.path.join(SOURCE, "uefi", "guids.h"), os.path.join(PACKAGE, "KoraDxe", "KoraDxe.efi"), out],
        capture_output=True, text=True)


class BuiltPackage(unittest.TestCase):
    def test_the_driver_waits_for_the_pcd_protocol_alone(self):
        depex = read(os.path.join(PACKAGE, "KoraDxe", "KoraDxe.depex"), "rb")
        self.assertEqual(depex, bytes([PUSH]) + firmware_guid("gPcdProtocolGuid") + bytes([END]))

    def test_the_package_holds_what_the_inf_names(self):
        inf = read(os.path.join(PACKAGE, "KoraDxe", "KoraDxe.inf"))
        for kind, name in re.findall(r"^\s*(PE32|DXE_DEPEX)\|(\S+)\|", inf, re.M):
            self.assertTrue(os.path.isfile(os.path.join(PACKAGE, "KoraDxe", name)), kind)
        image = read(os.path.join(PACKAGE, "KoraDxe", "KoraDxe.efi"), "rb")
        self.assertEqual(image[:2], b"MZ")


class PlantedFaults(unittest.TestCase):
    """The build refuses a package whose GUIDs are not the firmware's."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kora-package-test-")
        self.package = os.path.join(self.work, "KoraPkg")
        shutil.copytree(os.path.join(SOURCE, "edk2", "KoraPkg"), self.package)

    def tearDown(self):
        shutil.rmtree(self.work)

    def edit(self, relative, old, new):
        path = os.path.join(self.package, relative)
        text = read(path)
        self.assertIn(old, text)
        open(path, "w", encoding="utf-8").write(text.replace(old, new, 1))

    def refused(self, needle):
        result = make_package(self.package, os.path.join(self.work, "out"))
        self.assertNotEqual(result.returncode, 0, result.stdout)
        self.assertIn(needle, result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.work, "out")))

    def test_the_untouched_package_builds(self):
        result = make_package(self.package, os.path.join(self.work, "out"))
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_one_wrong_byte_of_a_protocol_guid(self):
        self.edit("KoraPkg.dec", "0x24, 0x24 } }", "0x24, 0x25 } }")
        self.refused("gKoraTableSourceProtocolGuid differs")

    def test_a_file_guid_other_than_the_inf_s(self):
        self.edit("KoraDxe/KoraDxe.inf", "FILE_GUID      = 81D8F9A8", "FILE_GUID      = 81D8F9A9")
        self.refused("gKoraDxeFileGuid differs")

    def test_a_guid_the_firmware_does_not_define(self):
        self.edit("KoraPkg.dec", "[Protocols]\n", "[Protocols]\n  gNoSuchGuid = { 0x1, 0x2, 0x3, { 0, 0, 0, 0, 0, 0, 0, 0 } }\n")
        self.refused("gNoSuchGuid")

    def test_a_dependency_on_an_unknown_name(self):
        self.edit("KoraDxe/KoraDxe.inf", "[Depex]\n  gPcdProtocolGuid", "[Depex]\n  gPcdProtocolGuid AND gNoSuchGuid")
        self.refused("gNoSuchGuid is no GUID the firmware defines")


class Grammar(unittest.TestCase):
    """The expression compiler, on the expressions an .inf can hold."""

    def compile(self, expression):
        sys.path.insert(0, os.path.join(SOURCE, "edk2"))
        try:
            import make_package
        finally:
            sys.path.pop(0)
        guids = {n: (i, 0, 0, [0] * 8) for i, n in enumerate(["gA", "gB", "gC"], 1)}
        return make_package.compile_depex(expression, guids)

    @staticmethod
    def push(n):
        return bytes([PUSH]) + struct.pack("<IHH", n, 0, 0) + bytes(8)

    def test_cases(self):
        a, b, c = self.push(1), self.push(2), self.push(3)
        cases = [
            ("gA", a + bytes([END])),
            ("gA AND gB", a + b + bytes([AND, END])),
            ("gA OR gB AND gC", a + b + c + bytes([AND, OR, END])),
            ("(gA OR gB) AND NOT gC", a + b + bytes([OR]) + c + bytes([NOT, AND, END])),
            ("TRUE", bytes([TRUE, END])),
            ("BEFORE gB", bytes([BEFORE]) + struct.pack("<IHH", 2, 0, 0) + bytes(8) + bytes([END])),
        ]
        for expression, expected in cases:
            with self.subTest(expression=expression):
                self.assertEqual(self.compile(expression), expected)

    def test_malformed_expressions_stop_the_build(self):
        for expression in ["gA AND", "(gA", "gA gB", "BEFORE gA AND gB", ""]:
            with self.subTest(expression=expression):
                with self.assertRaises(SystemExit):
                    self.compile(expression)


if __name__ == "__main__":
    PACKAGE, SOURCE = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])

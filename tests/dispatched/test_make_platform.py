#!/usr/bin/env python3
# Copyright (c) 2026, the kora developers.
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The derivation of the dispatched platform from Debian's OvmfPkgX64
(edk2/KoraOvmfPkg/make_platform.py): what it changes, where the driver and
the stand-in go in FV.DXEFV, and that an OVMF whose files differ from the
ones it was written against stops it instead of building something else.

usage: test_make_platform.py SOURCE_DIR [unittest options]
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = None


def read(path, mode="r"):
    with open(path, mode, **({} if "b" in mode else {"encoding": "utf-8"})) as f:
        return f.read()


def edk2_tree():
    return subprocess.run([os.path.join(SOURCE, "scripts", "edk2-source.sh")], check=True, capture_output=True,
                          text=True).stdout.strip()


def derive(ovmf, out):
    return subprocess.run([sys.executable, os.path.join(SOURCE, "edk2", "KoraOvmfPkg", "make_platform.py"), ovmf, out,
                           "Run/PLATFORM.BIN", "Run/KoraDxe.prims"], capture_output=True, text=True)


class Derivation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ovmf = os.path.join(edk2_tree(), "OvmfPkg")
        cls.work = tempfile.mkdtemp(prefix="kora-platform-test-")
        result = derive(cls.ovmf, os.path.join(cls.work, "KoraOvmfPlatform"))
        if result.returncode != 0:
            raise AssertionError(result.stderr)
        cls.dsc = read(os.path.join(cls.work, "KoraOvmfPlatform", "KoraOvmfX64.dsc"))
        cls.fdf = read(os.path.join(cls.work, "KoraOvmfPlatform", "KoraOvmfX64.fdf"))
        cls.ovmf_dsc = read(os.path.join(cls.ovmf, "OvmfPkgX64.dsc"))
        cls.ovmf_fdf = read(os.path.join(cls.ovmf, "OvmfPkgX64.fdf"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def test_the_dsc_changes_only_what_it_must(self):
        changed = {line for line in self.dsc.splitlines()} - {line for line in self.ovmf_dsc.splitlines()}
        expected = [r"PLATFORM_NAME\s*=\s*KoraOvmfX64", r"PLATFORM_GUID\s*=", r"OUTPUT_DIRECTORY\s*=\s*Build/KoraOvmfX64",
                    r"FLASH_DEFINITION\s*=\s*KoraOvmfPlatform/KoraOvmfX64\.fdf", r"DEFINE\s+BUILD_SHELL\s*=\s*FALSE",
                    r"PcdDebugPrintErrorLevel\|0x800000CF", r"\[Components\.X64\]",
                    r"KoraOvmfPkg/PlatformStandInDxe/PlatformStandInDxe\.inf", r"^# kora:"]
        for line in changed:
            if not line.strip():
                continue
            self.assertTrue(any(re.search(p, line) for p in expected), f"an unexpected change: {line!r}")
        for pattern in expected:
            self.assertTrue(any(re.search(pattern, line) for line in changed), pattern)

    def test_the_driver_and_the_stand_in_follow_every_ovmf_driver_of_fv_dxefv(self):
        body = self.fdf[self.fdf.index("\n[FV.DXEFV]"):]
        body = body[:body.index("\n[", 1)]
        lines = [line.strip() for line in body.splitlines() if line.strip() and not line.strip().startswith("#")]
        ours = lines.index("!include KoraPkg/KoraDxe.fdf.inc")
        self.assertEqual(lines[ours + 1], "INF  KoraOvmfPkg/PlatformStandInDxe/PlatformStandInDxe.inf")
        self.assertTrue(all(not line.startswith("INF") for line in lines[ours + 2:]), lines[ours + 2:])
        # Each data file under the name the stand-in looks for, its GUID in KoraOvmfPkg.dec.
        dec = read(os.path.join(SOURCE, "edk2", "KoraOvmfPkg", "KoraOvmfPkg.dec"))
        for name, section in (("gKoraOvmfPlatformDataFileGuid", "Run/PLATFORM.BIN"),
                              ("gKoraOvmfPrimitiveMapFileGuid", "Run/KoraDxe.prims")):
            m = re.search(rf"^\s*{name}\s*=\s*\{{\s*0x(\w+),\s*0x(\w+),\s*0x(\w+),\s*\{{([^}}]*)\}}", dec, re.M)
            tail = "".join(f"{int(b, 16):02X}" for b in m.group(4).split(","))
            guid = f"{int(m.group(1), 16):08X}-{int(m.group(2), 16):04X}-{int(m.group(3), 16):04X}-{tail[:4]}-{tail[4:]}"
            self.assertRegex(body, rf"FILE FREEFORM = {guid} \{{\s*SECTION RAW = {re.escape(section)}\s")

    def test_the_rule_comes_after_ovmf_s_rules_and_ovmf_s_includes_keep_their_files(self):
        self.assertTrue(self.fdf.rstrip().endswith("!include KoraPkg/KoraRules.fdf.inc"))
        for name in re.findall(r"^\s*!include\s+(\S+)", self.ovmf_fdf, re.M):
            expected = name if "/" in name or "$(" in name else "OvmfPkg/" + name
            self.assertIn("!include " + expected, self.fdf)


class ChangedOvmf(unittest.TestCase):
    """A line the derivation changes that OVMF no longer has stops it."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kora-platform-test-")
        self.ovmf = os.path.join(self.work, "OvmfPkg")
        os.makedirs(self.ovmf)
        tree = os.path.join(edk2_tree(), "OvmfPkg")
        for name in ("OvmfPkgX64.dsc", "OvmfPkgX64.fdf"):
            shutil.copy(os.path.join(tree, name), self.ovmf)

    def tearDown(self):
        shutil.rmtree(self.work)

    def test_cases(self):
        cases = [
            ("OvmfPkgX64.dsc", r"DEFINE BUILD_SHELL\s*=\s*TRUE", "DEFINE BUILD_SHELL = YES", "DSC Shell"),
            ("OvmfPkgX64.dsc", r"PcdDebugPrintErrorLevel\|0x8000004F", "PcdDebugPrintErrorLevel|0x8000004E",
             "DSC debug level"),
            ("OvmfPkgX64.fdf", r"\[FV\.DXEFV\]", "[FV.DXEMAIN]", "FV.DXEFV"),
        ]
        for name, pattern, replacement, needle in cases:
            with self.subTest(needle):
                path = os.path.join(self.ovmf, name)
                original = read(path)
                changed, n = re.subn(pattern, replacement, original)
                self.assertEqual(n, 1, pattern)
                open(path, "w", encoding="utf-8").write(changed)
                result = derive(self.ovmf, os.path.join(self.work, "out"))
                open(path, "w", encoding="utf-8").write(original)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(needle, result.stderr)


if __name__ == "__main__":
    SOURCE = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])

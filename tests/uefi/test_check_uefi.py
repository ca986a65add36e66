#!/usr/bin/env python3
# Copyright (c) 2026, the kora developers.
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The conformance check on copies of uefi/ with one planted fault each: it
must fail and name the definition with both values.

  test_check_uefi.py SOURCE_DIR CXX CC FIRMWARE_CXX [unittest options]

The EDK2 tree is scripts/edk2-source.sh's.
"""

import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
CHECK = HERE / "check_uefi.py"
SOURCE, EDK2, CXX, CC, FIRMWARE_CXX = (None,) * 5


class Planted(unittest.TestCase):
    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="kora-conformance-"))
        self.src = self.tmp / "src"
        shutil.copytree(SOURCE / "uefi", self.src / "uefi")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def plant(self, header, old, new, count=1):
        path = self.src / "uefi" / header
        text = path.read_text()
        self.assertEqual(text.count(old), count, f"the fault's anchor in {header}")
        path.write_text(text.replace(old, new))

    def conformance(self):
        r = subprocess.run([sys.executable, str(CHECK), "conformance", "--source-dir", str(self.src),
                            "--work", str(self.tmp / "work"), "--cxx", CXX, "--cc", CC,
                            "--firmware-cxx", FIRMWARE_CXX, "--edk2", str(EDK2)],
                           capture_output=True, text=True)
        return r.returncode, r.stdout + r.stderr

    def assertMismatches(self, *patterns):
        """Exactly one MISMATCH line per pattern, in the order given."""
        status, out = self.conformance()
        self.assertEqual(status, 1, out)
        faults = [line for line in out.splitlines() if line.startswith("MISMATCH ")]
        self.assertEqual(len(faults), len(patterns), out)
        for fault, pattern in zip(faults, patterns):
            self.assertRegex(fault, pattern)
        self.assertRegex(out, rf"conformance: \d+ values compared with EDK2's, {len(patterns)} faults")

    def test_unchanged_copy_conforms(self):
        status, out = self.conformance()
        self.assertEqual(status, 0, out)
        self.assertRegex(out, r"checked against EDK2: 1\d GUIDs, \d\d structures")
        self.assertIn("conformance: ", out)
        self.assertIn(", 0 faults", out)

    def test_guid_byte(self):
        self.plant("guids.h", "0xDE, 0xE5, 0x0D, 0x2B}", "0xDE, 0xE5, 0x0D, 0x2C}")
        self.assertMismatches(r"^MISMATCH uefi/guids\.h:\d+: GUID gEfiEventReadyToBootGuid: "
                            r"kora 7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2C, EDK2 7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B "
                            r"\(MdePkg/MdePkg\.dec:\d+\); byte 15 kora 0x2C EDK2 0x2B$")

    def test_guid_data1(self):
        self.plant("guids.h", "0x26BACCB1, 0x6F42", "0x26BACCB2, 0x6F42")
        self.assertMismatches(r"GUID gEfiCpuArchProtocolGuid: kora 26BACCB2-.* byte 0 kora 0xB2 EDK2 0xB1$")

    def test_exchanged_slots_keep_every_static_assert(self):
        self.plant("boot_services.h", "  EFI_UNUSED_SERVICE WaitForEvent;\n  EFI_SIGNAL_EVENT SignalEvent;",
                   "  EFI_SIGNAL_EVENT SignalEvent;\n  EFI_UNUSED_SERVICE WaitForEvent;")
        self.plant("boot_services.h", "SignalEvent) == 0x68", "SignalEvent) == 0x60")
        self.assertMismatches(r"^MISMATCH uefi/boot_services\.h:\d+: offset EFI_BOOT_SERVICES\.SignalEvent: "
                              r"kora 96 \(0x60\), EDK2 104 \(0x68\) \(MdePkg/Include/Uefi/\w+\.h:\d+\)$",
                              r"offset EFI_BOOT_SERVICES\.WaitForEvent: kora 104 \(0x68\), EDK2 96 \(0x60\)")

    def test_member_offset(self):
        self.plant("protocols/cpu_arch.h", "  VOID *GetInterruptState;\n  VOID *Init;",
                   "  VOID *Init;\n  VOID *GetInterruptState;")
        self.assertMismatches(r"uefi/protocols/cpu_arch\.h:\d+: offset EFI_CPU_ARCH_PROTOCOL\.Init: "
                              r"kora 24 \(0x18\), EDK2 32 \(0x20\)",
                              r"offset EFI_CPU_ARCH_PROTOCOL\.GetInterruptState: kora 32 \(0x20\), EDK2 24 \(0x18\)")

    def test_member_width_only_the_firmware_target_sees(self):
        # unsigned long is 8 bytes on the host and 4 for the Microsoft x64 ABI.
        self.plant("hob.h", "EFI_PHYSICAL_ADDRESS EfiEndOfHobList;", "unsigned long EfiEndOfHobList;")
        self.assertMismatches(r"size EFI_HOB_HANDOFF_INFO_TABLE\.EfiEndOfHobList: kora 8 on the host, 4 for "
                            r"the firmware target \(.*\); EDK2 8$")

    def test_status_code(self):
        self.plant("status.h", "EFI_SECURITY_VIOLATION EFIERR(26)", "EFI_SECURITY_VIOLATION EFIERR(27)")
        self.assertMismatches(r"uefi/status\.h:\d+: value EFI_SECURITY_VIOLATION: kora 9223372036854775835 "
                            r"\(0x800000000000001B\), EDK2 9223372036854775834 \(0x800000000000001A\)")

    def test_enumerator(self):
        self.plant("boot_services.h", "  EfiUnacceptedMemoryType,\n", "")
        self.assertMismatches(r"uefi/boot_services\.h:\d+: value EfiMaxMemoryType: kora 15 \(0xF\), "
                              r"EDK2 16 \(0x10\) \(MdePkg/Include/Uefi/UefiMultiPhase\.h:\d+\)")

    def test_name_edk2_lacks(self):
        self.plant("protocols/s3_save_state.h", "VOID *Compare;", "VOID *Compare;\n  VOID *Extra;")
        self.plant("protocols/s3_save_state.h", "== 32", "== 40")
        self.assertMismatches(r"size EFI_S3_SAVE_STATE_PROTOCOL: kora 40 \(0x28\), EDK2 32 \(0x20\)",
                              r"uefi/protocols/s3_save_state\.h:\d+: offset EFI_S3_SAVE_STATE_PROTOCOL\.Extra: "
                              r"EDK2 has no such definition \(its compiler: .*Extra.*\)",
                              r"size EFI_S3_SAVE_STATE_PROTOCOL\.Extra: EDK2 has no such definition")

    def test_new_guid_must_be_edk2s_or_listed(self):
        self.plant("guids.h", "// Byte-wise GUID comparison",
                   "inline constinit EFI_GUID gSomeNewGuid = {\n"
                   "    0x7739F24C, 0x93D7, 0x11D4, {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};\n"
                   "// Byte-wise GUID comparison")
        self.assertMismatches(r"gSomeNewGuid: EDK2's \.dec files declare no such GUID \(kora 7739F24C-.*\); "
                            r"its value is EDK2's gEfiHobListGuid")

    def test_ours_only_guid_with_an_edk2_value(self):
        self.plant("guids.h", "0xD97D161A, 0x16CD, 0x4ADA, {0xB9, 0xF6, 0xAE, 0xC3, 0xF9, 0xFC, 0xCC, 0x2C}",
                   "0x964E5B22, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}")
        self.assertMismatches(r"gHeapBufferHobGuid 964E5B22-6459-11D2-8E39-00A0C969723B is EDK2's "
                            r"gEfiSimpleFileSystemProtocolGuid")

    def test_unreadable_definition_is_an_error(self):
        self.plant("hob.h", "#define EFI_HOB_TYPE_UNUSED 0xFFFE", "#define EFI_HOB_TYPE_UNUSED unused_hob")
        status, out = self.conformance()
        self.assertEqual(status, 2, out)
        self.assertIn("EFI_HOB_TYPE_UNUSED unused_hob: neither an integer constant nor listed", out)


    def test_unread_type_is_an_error(self):
        self.plant("hob.h", "typedef struct {\n  EFI_HOB_GENERIC_HEADER Header;\n  EFI_GUID Name;",
                   "typedef union {\n  UINT8 Raw[4];\n  UINT32 Word;\n} HOB_WORD;\n\n"
                   "typedef struct {\n  EFI_HOB_GENERIC_HEADER Header;\n  EFI_GUID Name;")
        status, out = self.conformance()
        self.assertEqual(status, 2, out)
        self.assertIn("uefi/hob.h: 4 types and GUIDs declared, 3 of them read", out)


class OneDeclaration(unittest.TestCase):
    def test_copies_are_found_in_every_form(self):
        with tempfile.TemporaryDirectory(prefix="kora-conformance-") as tmp:
            src = Path(tmp)
            (src / "uefi").mkdir()
            shutil.copy(SOURCE / "uefi" / "guids.h", src / "uefi" / "guids.h")
            (src / "sim").mkdir()
            (src / "sim" / "group.cpp").write_text(
                "// fine: gEfiEventReadyToBootGuid by name\n"
                "EFI_GUID g = {0x7CE88FB3, 0x4BD7, 0x4679, {0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B}};\n")
            (src / "tests").mkdir()
            (src / "tests" / "data.py").write_text(
                'HOB = struct.pack("<IHH8B", 0x7739F24C, 0x93D7, 0x11D4, 0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D)\n'
                'OURS = struct.pack("<IHH8B", 0xD97D161A, 0x16CD, 0x4ADA, 0xB9, 0xF6, 0xAE, 0xC3, 0xF9, 0xFC, 0xCC, 0x2C)\n')
            (src / "docs.md").write_text("The group\n7ce88fb3-4bd7-4679-87a8-a8d8dee50d2b is signalled.\n")
            r = subprocess.run([sys.executable, str(CHECK), "one-declaration", "--source-dir", str(src),
                                "--edk2", str(EDK2)], capture_output=True, text=True)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        copies = sorted(line for line in r.stdout.splitlines() if line.startswith("COPY "))
        self.assertEqual(len(copies), 3, r.stdout)
        self.assertRegex(copies[0], r"^COPY docs\.md:2: a copy of gEfiEventReadyToBootGuid 7CE88FB3-")
        self.assertRegex(copies[1], r"^COPY sim/group\.cpp:2: a copy of gEfiEventReadyToBootGuid ")
        self.assertRegex(copies[2], r"^COPY tests/data\.py:1: a copy of gEfiHobListGuid ")
        self.assertIn("one declaration: 3 copies", r.stdout)


if __name__ == "__main__":
    SOURCE = Path(sys.argv[1]).resolve()
    CXX, CC, FIRMWARE_CXX = sys.argv[2:5]
    fetch = subprocess.run([str(SOURCE / "scripts/edk2-source.sh")], stdout=subprocess.PIPE, text=True)
    if fetch.returncode != 0:
        sys.exit("test_check_uefi: scripts/edk2-source.sh failed (its messages are above)")
    EDK2 = Path(fetch.stdout.strip())
    unittest.main(argv=[sys.argv[0], *sys.argv[5:]])

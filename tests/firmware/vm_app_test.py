#!/usr/bin/env python3
# Copyright (c) 2026, the kora developers.
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The VM test application on real OVMF in QEMU: each case writes a small
platform data file by hand (the formats of vm/vm_format.h), boots it with
scripts/vm-boot.sh and checks the dump the application wrote.

usage: vm_app_test.py CASE BUILD_DIR SOURCE_DIR     (CASE: see CASES below)
Exit 77 (skipped) when QEMU or OVMF is not installed.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

SKIP = 77
DATA_MAGIC = 0x31444D5641524F4B
REC_MSR, REC_CPUID, REC_CPU, REC_TOPOLOGY, REC_HOB_LIST, REC_PCD, REC_ACTION, REC_LINUX = range(1, 9)
INSTALL, START_IMAGE, RECORD_S3_TABLE, READY_TO_BOOT = 1, 2, 3, 4
DEBUG_PRINT, PCD, S3_SAVE_STATE, PCIE_SERVICES, SMM_COMMUNICATION, READY_TO_LOCK, ACPI_TABLE = range(1, 8)
LEVEL_GENERAL, LEVEL_PCIE = 0x0004000000000000, 0x0000000000100000
HEAP_HOB_GUID = struct.pack("<IHH8B", 0xD97D161A, 0x16CD, 0x4ADA, 0xB9, 0xF6, 0xAE, 0xC3, 0xF9, 0xFC, 0xCC, 0x2C)
S3_SMM_GUID = struct.pack("<IHH8B", 0x5C4061F0, 0xD051, 0x4F43, 0xBC, 0x23, 0x5E, 0x5E, 0x89, 0xB3, 0xCE, 0xC0)


class Data:
    """A platform data file, record by record."""

    def __init__(self):
        self.records = []

    def record(self, kind, payload):
        self.records.append(struct.pack("<II", kind, len(payload)) + payload + b"\0" * (-len(payload) % 8))
        return self

    def msr(self, index, value):
        return self.record(REC_MSR, struct.pack("<IIQ", index, 0, value))

    def cpu(self, probe_si):
        return self.record(REC_CPU, struct.pack("<H6xQQQ", probe_si, 0, 0, 0))

    def topology(self, data, status=0):
        return self.record(REC_TOPOLOGY, struct.pack("<QII", status, 0, len(data)) + data)

    def pcd(self, preset=False, smm_buffer=64):
        return self.record(REC_PCD, struct.pack("<II", 1 if preset else 0, smm_buffer))

    def action(self, kind, argument=0, payload=b""):
        return self.record(REC_ACTION, struct.pack("<II", kind, argument) + payload)

    def install(self, *protocols):
        for p in protocols:
            self.action(INSTALL, p)
        return self

    def bytes(self):
        body = b"".join(self.records)
        return struct.pack("<QIIIIII", DATA_MAGIC, 1, 32, 32 + len(body), len(self.records), 0, 0) + body


def one_port_topology(pspp_policy=2):
    """A topology record whose root descriptor is one allocated hot-plug
    port of instance 0 (engine, instance and last-descriptor flags)."""
    engine = bytearray(52)
    struct.pack_into("<I", engine, 0, (1 << 23) | (1 << 25) | (1 << 28) | (1 << 29))
    engine[24] = 1  # LinkHotplug
    struct.pack_into("<I", engine, 44, (1 << 15) | (1 << 12))  # device 1, function 1
    engine[35] = pspp_policy
    return struct.pack("<II16x", 0x504F5450, 24 + len(engine)) + bytes(engine)  # "PTOP", length


def heap_hob_list(handle, content):
    """A HOB list: hand-off table, one heap-buffer HOB, end of list."""
    handoff = struct.pack("<HHI", 1, 56, 0) + bytes(48)
    body = struct.pack("<IIIBBH", 0x50414548, handle, len(content), 1, 1, 0) + content
    hob = struct.pack("<HHI", 4, (24 + len(body) + 7) & ~7, 0) + HEAP_HOB_GUID + body
    hob += b"\0" * (-len(hob) % 8)
    end = struct.pack("<HHI", 0xFFFF, 8, 0)
    hobs = handoff + hob + end
    return struct.pack("<II", len(handoff + hob), len(hobs)) + hobs


def s3_table(size=0x200, boundary=0x1F0, end=0x100):
    table = bytearray([0x5A]) * size
    struct.pack_into("<I", table, 0, 0x54335341)
    struct.pack_into("<QQ", table, 32, boundary, end)
    struct.pack_into("<I", table, boundary, 0x01558844)
    return bytes(table)


def base_platform(probe_si=1):
    return Data().msr(0xC0010058, 0xE0000021).msr(0xC0010064, 0x8000000000000878).cpu(probe_si).pcd()


def parse_dump(log):
    records = []
    for line in log.splitlines():
        if line.startswith(b"KORAVM "):
            parts = line.split(b" ")
            records.append((parts[1].decode(), bytes.fromhex(parts[2].decode()) if len(parts) > 2 else b""))
    return records


def messages(records):
    out = []
    for tag, b in records:
        if tag == "DMSG":
            seq, level, slots, length = struct.unpack_from("<QQII", b)
            args = struct.unpack_from(f"<{slots}Q", b, 24)
            text = b[24 + 8 * slots:24 + 8 * slots + length].decode()
            out.append((seq, level, text.replace("%x", "{:x}").format(*args) if args else text))
    return out


def port_writes(records, port):
    out = []
    for tag, b in records:
        if tag == "PORT":
            seq, tsc, p, width, write, value = struct.unpack("<QQHBBI", b)
            if write and p == port:
                out.append(value)
    return out


def steps(records):
    return [struct.unpack_from("<QQIIIIQQQ", b) for tag, b in records if tag == "STEP"]


def only(records, tag):
    found = [b for t, b in records if t == tag]
    if len(found) != 1:
        raise AssertionError(f"expected one {tag} record, found {len(found)}")
    return found[0]


def end_result(records):
    return struct.unpack_from("<I", only(records, "END_"))[0]


def heap_buffer(records, handle):
    for tag, b in records:
        if tag == "HEAP":
            address, signature, h, size, persist, in_use, _, data_bytes, _ = struct.unpack_from("<QIIIBBHII", b)
            if h == handle:
                return persist, b[32:32 + data_bytes]
    raise AssertionError(f"no heap buffer {handle:#x} in the dump")


def published_tables(records):
    return [b[16:] for tag, b in records if tag == "TABL"]


def check(condition, what):
    if not condition:
        raise AssertionError(what)


# --- Cases -----------------------------------------------------------------

def case_early_road(run):
    """Every protocol before the driver: the table is built inside the entry,
    OVMF publishes exactly the bytes of heap buffer 0xD007, and the port
    record and AGRB carry the platform's values."""
    data = base_platform().topology(one_port_topology())
    data.install(DEBUG_PRINT, PCD, S3_SAVE_STATE, PCIE_SERVICES, SMM_COMMUNICATION, ACPI_TABLE)
    data.action(START_IMAGE, 1)
    records = run(data.bytes())
    check(end_result(records) == 0, "the run did not complete")
    texts = [t for _, _, t in messages(records)]
    check(texts.index("QelNbioKoraEntry\n") < texts.index("InstallKoraAcpiTable Start\n")
          < texts.index("PcieKoraBuildAcpiTable Exit [0x0]\n") < texts.index("QelNbioKoraExit\n"),
          f"messages out of order: {texts}")
    levels = {t: level for _, level, t in messages(records)}
    check(levels["QelNbioKoraEntry\n"] == LEVEL_GENERAL and levels["PcieKoraUpdatePcieData Enter\n"] == LEVEL_PCIE,
          "message levels")
    check(port_writes(records, 0x80) == [0xB000A90E, 0xB000A90F], f"port 0x80: {port_writes(records, 0x80)}")
    entry = steps(records)[-1]
    check(entry[3] == START_IMAGE and entry[6] == 0, "the driver's entry did not return success")
    persist, copy = heap_buffer(records, 0xD007)
    tables = published_tables(records)
    check(persist == 4 and len(tables) == 1, f"persist {persist}, {len(tables)} tables published")
    length = struct.unpack_from("<I", copy, 4)[0]
    check(tables[0] == copy[:length], "the published table differs from the 0xD007 copy")
    check(sum(tables[0]) % 256 == 0, "table checksum")
    check(tables[0][10:16] == b"QEL\0\0\0" and tables[0][16:24] == b"QEL KORA", "OEM fields")
    agrb = tables[0].find(b"AGRB")
    check(struct.unpack_from("<I", tables[0], agrb + 5)[0] == 0xE0000000, "AGRB")
    adat = tables[0].find(b"ADAT") + 10
    check(tables[0][adat] == 2, "PsppPolicy")
    record = tables[0][adat + 32:adat + 52]
    check(record[2] == 1 and record[12] == 1 and record[13] == 1 and record[14] == 1, f"port record 0: {record.hex()}")


def case_late_road(run):
    """The ACPI table protocol withdrawn and given back after the entry: the
    notification builds and installs the table through the DXE core's own
    protocol notification, in the install step."""
    data = base_platform().topology(one_port_topology())
    data.install(DEBUG_PRINT, PCD, S3_SAVE_STATE, PCIE_SERVICES, SMM_COMMUNICATION)
    data.action(START_IMAGE, 1).install(ACPI_TABLE)
    records = run(data.bytes())
    check(end_result(records) == 0, "the run did not complete")
    withdrawn = [struct.unpack("<IIQ", b) for t, b in records if t == "WDRW"]
    check((ACPI_TABLE, 1, 0) in withdrawn, f"OVMF's ACPI table protocol was not withdrawn: {withdrawn}")
    entry, install = steps(records)[-2:]
    by_step = {}
    for seq, _, text in messages(records):
        for s in (entry, install):
            if s[0] < seq < s[1]:
                by_step.setdefault(s[2], []).append(text)
    check(by_step[entry[2]] == ["QelS3LibPrivateData allocation\n", "QelNbioKoraEntry\n",
                                "InstallKoraAcpiTable Start\n", "QelNbioKoraExit\n"],
          f"entry messages: {by_step.get(entry[2])}")
    check("PcieKoraBuildAcpiTable Exit [0x0]\n" in by_step.get(install[2], []), "no build at the install")
    tables = published_tables(records)
    _, copy = heap_buffer(records, 0xD007)
    check(len(tables) == 1 and tables[0] == copy[:len(tables[0])], "published table and 0xD007 copy")


def case_fatal_stop_cut(run):
    """No PCIe services and a probe answering 0: the stop never returns, the
    application cuts its display after one cycle and reports it."""
    data = base_platform(probe_si=0)
    data.install(DEBUG_PRINT, PCD, S3_SAVE_STATE, SMM_COMMUNICATION, ACPI_TABLE).action(START_IMAGE, 1)
    records = run(data.bytes())
    check(end_result(records) == 2, "the run was not reported as cut at a stop")
    seq, code, shown, action, _ = struct.unpack("<QIIII", only(records, "STOP"))
    check(code == 0xA2E10211 and shown == 6 and action == 5, f"stop {code:#x}, {shown} steps, action {action}")
    check(port_writes(records, 0xE0) == [0xDEAD], "port 0xE0")
    check(port_writes(records, 0x80) == [0xB000A90E, 0xA2E10211, 0x110000DE, 0x0000DEAD, 0x00DEADA2,
                                         0xDEADA2E1, 0xADA2E102, 0xA2E10211],
          f"port 0x80: {[hex(v) for v in port_writes(records, 0x80)]}")
    check(published_tables(records) == [], "a table was published")


def case_primitive_map_mismatch(run, build):
    """A primitive map whose bytes do not match the image: the application
    refuses to patch and the driver never runs."""
    data = base_platform().install(DEBUG_PRINT, PCD, ACPI_TABLE).action(START_IMAGE, 1)

    def corrupt(work):
        prims = bytearray(open(os.path.join(build, "firmware", "KoraDxe.prims"), "rb").read())
        prims[24 + 16] ^= 0xFF  # first byte of the first primitive
        path = os.path.join(work, "corrupt.prims")
        open(path, "wb").write(prims)
        return path

    records = run(data.bytes(), corrupt)
    check(end_result(records) == 1, "the run did not fail")
    fails = [b.decode() for t, b in records if t == "FAIL"]
    check(any("primitive map mismatch" in f for f in fails), f"failures: {fails}")
    check(messages(records) == [], "the driver ran")


def case_ready_to_boot(run, smm=False):
    """An S3 table recorded after the driver and ready-to-boot: the close-table
    message reaches the SMM recorder with the end marker written, and the
    private data says the table was closed."""
    data = base_platform().topology(one_port_topology())
    data.install(DEBUG_PRINT, PCD, S3_SAVE_STATE, PCIE_SERVICES, SMM_COMMUNICATION, ACPI_TABLE)
    data.action(START_IMAGE, 1).action(RECORD_S3_TABLE, 0, s3_table()).action(READY_TO_BOOT)
    records = run(data.bytes(), smm=smm)
    if smm:
        withdrawn = [struct.unpack("<IIQ", b) for t, b in records if t == "WDRW"]
        check((SMM_COMMUNICATION, 1, 0) in withdrawn, f"OVMF's SMM communication not replaced: {withdrawn}")
    check(end_result(records) == 0, "the run did not complete")
    smm = only(records, "SMMC")
    seq, size, buffer, buffer_bytes, table_bytes = struct.unpack_from("<QQQII", smm)
    message = smm[32:32 + buffer_bytes]
    table = smm[32 + buffer_bytes:32 + buffer_bytes + table_bytes]
    s3 = only(records, "S3PD")
    private_address = struct.unpack_from("<Q", s3)[0]
    check(size == 40 and message[:16] == S3_SMM_GUID, f"message {message.hex()}")
    check(struct.unpack_from("<QIIQ", message, 16) == (16, 1, 0, private_address), "message fields")
    check(table[0x100:0x102] == b"\xff\xff", "end marker")
    check(s3[8] == 0 and s3[9] == 1, f"private data {s3[8:24].hex()}")
    texts = [t for _, _, t in messages(records)]
    check("QelS3SaveCloseTableCallBack\n" in texts, "no close-table callback")


def case_ready_to_boot_smm(run):
    """The same on the SMM build of OVMF, whose own SMM communication
    protocol the application replaces with its recorder."""
    case_ready_to_boot(run, smm=True)


def case_hob_list(run):
    """A heap-buffer HOB in the HOB list the data gives: the first driver
    imports it into the shared list under its handle."""
    data = base_platform().topology(one_port_topology())
    data.record(REC_HOB_LIST, heap_hob_list(0x5A01, b"KORA PEI"))
    data.install(DEBUG_PRINT, PCD, PCIE_SERVICES, ACPI_TABLE).action(START_IMAGE, 1)
    records = run(data.bytes())
    check(end_result(records) == 0, "the run did not complete")
    persist, content = heap_buffer(records, 0x5A01)
    check(persist == 1 and content == b"KORA PEI", f"imported buffer {persist} {content!r}")


def case_linux(run):
    """A LINUX record: after the dump the application starts the kernel's EFI
    stub from the ESP with the command line given, and the kernel finds the
    table the driver installed (no initramfs: it stops at the root mount)."""
    kernels = sorted(f for f in os.listdir("/boot") if f.startswith("vmlinuz-")) if os.path.isdir("/boot") else []
    if not kernels:
        print("skipped: no kernel in /boot (linux-image-amd64)")
        sys.exit(SKIP)
    data = base_platform().topology(one_port_topology())
    data.install(DEBUG_PRINT, PCD, S3_SAVE_STATE, PCIE_SERVICES, SMM_COMMUNICATION, ACPI_TABLE).action(START_IMAGE, 1)
    text = ("console=ttyS0 panic=-1 root=/dev/kora-none" + "\0").encode("utf-16-le")
    data.record(REC_LINUX, struct.pack("<II", len(text), 0) + text)

    def kernel(work):
        os.makedirs(os.path.join(work, "esp", "EFI", "KORA"), exist_ok=True)
        shutil.copy(os.path.join("/boot", kernels[-1]), os.path.join(work, "esp", "EFI", "KORA", "VMLINUZ.EFI"))

    records = run(data.bytes(), esp=kernel)
    check(end_result(records) == 0, "the run did not complete")
    started = [struct.unpack("<IIQ", b) for t, b in records if t == "LNUX"]
    check(started == [(0, 0, 0)], f"the kernel was not started: {started}")
    serial = run.serial()
    check(b"Command line: console=ttyS0 panic=-1 root=/dev/kora-none" in serial, "the kernel did not get its command line")
    check(b"QEL KORA" in serial and b"ACPI: SSDT" in serial, "the kernel did not list the KORA table")


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in CASES:
        sys.exit(f"usage: vm_app_test.py {{{','.join(CASES)}}} BUILD_DIR SOURCE_DIR")
    case, build, source = sys.argv[1:]
    firmware = "OVMF_CODE_4M.secboot.fd" if case.endswith("_smm") else "OVMF_CODE_4M.fd"
    if shutil.which("qemu-system-x86_64") is None or not os.path.exists(f"/usr/share/OVMF/{firmware}"):
        print("skipped: qemu-system-x86 or ovmf is not installed")
        sys.exit(SKIP)

    with tempfile.TemporaryDirectory(prefix=f"kora-vm-{case}-") as work:
        def run(data, prepare=None, smm=False, esp=None):
            path = os.path.join(work, "platform.bin")
            open(path, "wb").write(data)
            boot = [os.path.join(source, "scripts", "vm-boot.sh"), path, work, "120"]
            env = dict(os.environ, FIRMWARE_BUILD=build, VM_SMM="1" if smm else "0")
            if prepare:
                env["PRIMITIVE_MAP"] = prepare(work)
            if esp:
                esp(work)
            result = subprocess.run(boot, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            log = open(os.path.join(work, "debugcon.log"), "rb").read() if os.path.exists(
                os.path.join(work, "debugcon.log")) else b""
            records = parse_dump(log)
            if not records or records[0][0] != "BEGN":
                raise AssertionError(f"no dump: {result.stdout.decode(errors='replace')}")
            return records

        run.serial = lambda: open(os.path.join(work, "serial.log"), "rb").read()
        try:
            CASES[case](run, build) if case == "primitive_map_mismatch" else CASES[case](run)
        except AssertionError as error:
            sys.exit(f"{case}: {error}")
    print(f"{case}: ok")


if __name__ == "__main__":
    main()

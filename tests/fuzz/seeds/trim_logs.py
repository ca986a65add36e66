#!/usr/bin/env python3
# Copyright (c) 2026, the kora developers.
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Makes fuzz seeds of the logs `kora vm --out DIR` keeps, small enough to
mutate quickly: trim_logs.py dump DIR/debugcon.log OUT,
trim_logs.py linux DIR/serial.log OUT, or
trim_logs.py dispatch DIR/debugcon.log OUT (of a kora vm --dispatched run).

A dump keeps every record; only the table bytes of TABL and HEAP records
are cut to the table's 36-byte header (their length fields follow), so
the seed is still a dump the reader takes. A Linux report keeps its lines,
with each table's bytes cut to their first four lines. OVMF's log of a
dispatched run keeps the lines its reader looks at (the loads, the
dependency evaluations of the stand-in and KoraDxe, BDS's entry and its
protocol installs) and no dump record."""
import os
import re
import struct
import sys

CUT = 36


def trim_dump(lines):
    out = []
    for line in lines:
        at = line.find("KORAVM ")
        if at < 0:
            continue
        tag, _, digits = line[at + 7:].rstrip("\r\n").partition(" ")
        payload = bytes.fromhex(digits)
        if tag == "TABL" and len(payload) > 16 + CUT:
            index, _, address = struct.unpack_from("<IIQ", payload)
            payload = struct.pack("<IIQ", index, CUT, address) + payload[16:16 + CUT]
        elif tag == "HEAP" and len(payload) > 32 + CUT:
            fixed = bytearray(payload[:32])
            struct.pack_into("<I", fixed, 24, CUT)
            payload = bytes(fixed) + payload[32:32 + CUT]
        out.append(f"KORAVM {tag} {payload.hex()}\n")
    return out


def trim_linux(lines):
    out, kept = [], 0
    for line in lines:
        if "KORA-LINUX table " in line:
            kept = 0
        elif "KORA-LINUX bytes " in line:
            kept += 1
            if kept > 4:
                continue
        out.append(line if line.endswith("\n") else line + "\n")
    return out


SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")


def file_guid(inf):
    """The FILE_GUID of a module's .inf, as OVMF's log prints it."""
    with open(os.path.join(SOURCE, inf), encoding="utf-8") as f:
        return re.search(r"^\s*FILE_GUID\s*=\s*(\S+)", f.read(), re.M).group(1).upper()


def firmware_guid(name):
    """A GUID of uefi/guids.h in registry form, as OVMF's log prints it."""
    with open(os.path.join(SOURCE, "uefi", "guids.h"), encoding="utf-8") as f:
        m = re.search(name + r"\s*=\s*\{\s*0x(\w+),\s*0x(\w+),\s*0x(\w+),\s*\{([^}]*)\}", f.read())
    tail = "".join(f"{int(b, 16):02X}" for b in m.group(4).split(","))
    return f"{int(m.group(1), 16):08X}-{int(m.group(2), 16):04X}-{int(m.group(3), 16):04X}-{tail[:4]}-{tail[4:]}"


def trim_dispatch(lines):
    # The dependency evaluations the reader takes are KoraDxe's and the
    # stand-in's; the install it looks for is BDS's DXE SMM ready-to-lock.
    files = (file_guid("edk2/KoraPkg/KoraDxe/KoraDxe.inf"),
             file_guid("edk2/KoraOvmfPkg/PlatformStandInDxe/PlatformStandInDxe.inf"))
    ready_to_lock = firmware_guid("gEfiDxeSmmReadyToLockProtocolGuid")
    out, evaluation = [], False
    for line in lines:
        if line.startswith("Evaluate DXE DEPEX for FFS("):
            evaluation = any(name in line.upper() for name in files)
        elif not line.startswith("  "):
            evaluation = False
        if (evaluation or line.startswith(("Loading driver", "[Bds] Entry"))
                or (line.startswith("InstallProtocolInterface: ") and ready_to_lock in line.upper())):
            out.append(line if line.endswith("\n") else line + "\n")
    return out


def main():
    kind, source, target = sys.argv[1:4]
    with open(source, encoding="latin-1") as f:
        lines = f.readlines()
    trimmed = {"dump": trim_dump, "linux": trim_linux, "dispatch": trim_dispatch}[kind](lines)
    with open(target, "w", encoding="latin-1") as f:
        f.writelines(trimmed)


if __name__ == "__main__":
    main()

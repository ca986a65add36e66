#!/usr/bin/env python3
# Copyright (c) 2026, the kora developers.
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Makes fuzz seeds of the logs `kora vm --out DIR` keeps, small enough to
mutate quickly: trim_logs.py dump DIR/debugcon.log OUT, or
trim_logs.py linux DIR/serial.log OUT.

A dump keeps every record; only the table bytes of TABL and HEAP records
are cut to the table's 36-byte header (their length fields follow), so
the seed is still a dump the reader takes. A Linux report keeps its lines,
with each table's bytes cut to their first four lines."""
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


def main():
    kind, source, target = sys.argv[1:4]
    with open(source, encoding="latin-1") as f:
        lines = f.readlines()
    trimmed = trim_dump(lines) if kind == "dump" else trim_linux(lines)
    with open(target, "w", encoding="latin-1") as f:
        f.writelines(trimmed)


if __name__ == "__main__":
    main()

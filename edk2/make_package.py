#!/usr/bin/env python3
# Copyright (c) 2026, the kora developers.
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Assembles KoraPkg, ready for a platform's EDK2 tree, from edk2/KoraPkg and
the firmware build: the package files, KoraDxe.efi beside its .inf, and
KoraDxe.depex compiled from the .inf's [Depex] section.

The GUIDs come from the firmware's own definitions (uefi/guids.h), the ones
the driver's code uses: the dependency expression is built from them, and
every GUID the .dec declares must equal the firmware's of the same name
(and gKoraDxeFileGuid the .inf's FILE_GUID), or the build fails.

usage: make_package.py PACKAGE_DIR GUIDS_H IMAGE OUT_DIR
"""
import os
import re
import shutil
import struct
import sys

DEPEX = {"BEFORE": 0x00, "AFTER": 0x01, "PUSH": 0x02, "AND": 0x03, "OR": 0x04, "NOT": 0x05,
         "TRUE": 0x06, "FALSE": 0x07, "END": 0x08}


def fail(message):
    sys.exit(f"make_package: {message}")


def guids_in(text, prefix):
    """{name: (d1, d2, d3, [8 bytes])} of every GUID initializer `NAME = {...}`
    that follows `prefix` (a regular expression)."""
    guids = {}
    pattern = re.compile(
        prefix + r"(\w+)\s*=\s*\{\s*(0x[0-9A-Fa-f]+)\s*,\s*(0x[0-9A-Fa-f]+)\s*,\s*(0x[0-9A-Fa-f]+)\s*,"
        r"\s*\{([^}]*)\}\s*\}", re.M)
    for m in pattern.finditer(text):
        tail = [int(b, 16) for b in m.group(5).replace(" ", "").split(",") if b]
        guids[m.group(1)] = (int(m.group(2), 16), int(m.group(3), 16), int(m.group(4), 16), tail)
    return guids


def c_guids(text):
    """Every EFI_GUID definition of a header."""
    return guids_in(text, r"EFI_GUID\s+")


def dec_guids(text):
    """Every GUID of the [Guids] and [Protocols] sections of a .dec."""
    return guids_in(text, r"^\s*")


def registry_guid(text):
    """A GUID in registry format (8-4-4-4-12) as (d1, d2, d3, [8 bytes])."""
    m = re.fullmatch(r"([0-9A-Fa-f]{8})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{12})", text)
    if not m:
        fail(f"not a GUID: {text}")
    tail = bytes.fromhex(m.group(4) + m.group(5))
    return (int(m.group(1), 16), int(m.group(2), 16), int(m.group(3), 16), list(tail))


def guid_bytes(guid):
    d1, d2, d3, tail = guid
    return struct.pack("<IHH", d1, d2, d3) + bytes(tail)


def inf_section(text, name):
    m = re.search(rf"^\[{name}\]\s*$(.*?)(?=^\[|\Z)", text, re.M | re.S)
    if not m:
        fail(f"the .inf has no [{name}] section")
    return [line.split("#")[0].strip() for line in m.group(1).splitlines() if line.split("#")[0].strip()]


def compile_depex(expression, guids):
    """A dependency expression in the .inf syntax (GUID names, AND, OR, NOT,
    TRUE, FALSE, parentheses, or BEFORE/AFTER one name) in DXE depex opcodes."""
    tokens = re.findall(r"\(|\)|\w+", expression)
    if not tokens:
        fail("empty [Depex]")
    if tokens[0] in ("BEFORE", "AFTER"):
        if len(tokens) != 2 or tokens[1] not in guids:
            fail(f"[Depex] {expression}: {tokens[0]} takes one known GUID name")
        return bytes([DEPEX[tokens[0]]]) + guid_bytes(guids[tokens[1]]) + bytes([DEPEX["END"]])
    at = 0
    out = bytearray()

    def primary():
        nonlocal at
        if at >= len(tokens):
            fail(f"[Depex] {expression}: ends too early")
        token = tokens[at]
        at += 1
        if token == "(":
            disjunction()
            if at >= len(tokens) or tokens[at] != ")":
                fail(f"[Depex] {expression}: a '(' is not closed")
            at += 1
        elif token == "NOT":
            primary()
            out.append(DEPEX["NOT"])
        elif token in ("TRUE", "FALSE"):
            out.append(DEPEX[token])
        elif token in guids:
            out.append(DEPEX["PUSH"])
            out.extend(guid_bytes(guids[token]))
        else:
            fail(f"[Depex] {expression}: {token} is no GUID the firmware defines")

    def conjunction():
        nonlocal at
        primary()
        while at < len(tokens) and tokens[at] == "AND":
            at += 1
            primary()
            out.append(DEPEX["AND"])

    def disjunction():
        nonlocal at
        conjunction()
        while at < len(tokens) and tokens[at] == "OR":
            at += 1
            conjunction()
            out.append(DEPEX["OR"])

    disjunction()
    if at != len(tokens):
        fail(f"[Depex] {expression}: unexpected {tokens[at]}")
    out.append(DEPEX["END"])
    return bytes(out)


def main():
    if len(sys.argv) != 5:
        fail(__doc__.strip().splitlines()[-1])
    package, guids_h, image, out = sys.argv[1:]
    with open(guids_h, encoding="utf-8") as f:
        firmware = c_guids(f.read())
    with open(os.path.join(package, "KoraPkg.dec"), encoding="utf-8") as f:
        declared = dec_guids(f.read())
    inf_path = os.path.join(package, "KoraDxe", "KoraDxe.inf")
    with open(inf_path, encoding="utf-8") as f:
        inf = f.read()

    file_guid = re.search(r"^\s*FILE_GUID\s*=\s*(\S+)", inf, re.M)
    if not file_guid:
        fail("KoraDxe.inf has no FILE_GUID")
    firmware["gKoraDxeFileGuid"] = registry_guid(file_guid.group(1))
    for name, value in declared.items():
        if name == "gKoraPkgTokenSpaceGuid":
            continue  # EDK2's own name space of the PCD tokens; the driver never sees it
        if name not in firmware:
            fail(f"KoraPkg.dec declares {name}, which uefi/guids.h does not define")
        if value != firmware[name]:
            fail(f"KoraPkg.dec's {name} differs from the firmware's (uefi/guids.h, KoraDxe.inf)")

    depex = compile_depex(" ".join(inf_section(inf, "Depex")), firmware)

    if os.path.isdir(out):
        shutil.rmtree(out)
    shutil.copytree(package, out)
    shutil.copyfile(image, os.path.join(out, "KoraDxe", "KoraDxe.efi"))
    with open(os.path.join(out, "KoraDxe", "KoraDxe.depex"), "wb") as f:
        f.write(depex)


if __name__ == "__main__":
    main()

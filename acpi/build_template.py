#!/usr/bin/env python3
# Copyright (c) 2026, the kora developers.
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Compiles kora.asl with iasl and turns the AML into the driver's table
template.

The driver patches its copy of the table by the first occurrence of the
names AGRB and ADAT and by fixed header offsets, so this tool checks every
fact that patching rests on, writes the header fields that iasl does not
produce, sets Length and the checksum, and emits the bytes twice: as the
binary table and as the C++ source that carries the template in the image.
Any mismatch fails the build with a message naming the fact, and so does any
error, warning or remark of iasl that the build has not switched off.

Objects are located through iasl's offset table (-so), by AML path, never by
a counted offset.
"""

import argparse
import os
import re
import struct
import subprocess
import sys

HEADER_SIZE = 36
SIGNATURE = b"SSDT"
REVISION = 2
OEM_ID = b"QEL\0\0\0"
OEM_TABLE_ID = b"KORA\0\0\0\0"
OEM_REVISION = 2
CREATOR_ID = b"MSFT"
CREATOR_REVISION = 0x04000000

NAME_OP = 0x08
BUFFER_OP = 0x11
METHOD_OP = 0x14
BYTE_PREFIX = 0x0A
WORD_PREFIX = 0x0B
DWORD_PREFIX = 0x0C

AGRB_TEMPLATE_VALUE = 0xFFFFFFFF
KORA_OFFSET = 0x56C

SOURCE_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir)


def driver_constants(*headers):
    """The #define values of the driver's headers that say where it writes."""
    values = {}
    for header in headers:
        with open(os.path.join(SOURCE_ROOT, header), encoding="ascii") as source:
            for match in re.finditer(r"^#define (KORA_\w+) (0x[0-9A-Fa-f]+|\d+)u?\b", source.read(), re.M):
                values[match.group(1)] = int(match.group(2), 0)
    return values


DRIVER = driver_constants("driver/table_layout.h", "driver/port_data.h")
AGRB_NAME_OFFSET = DRIVER["KORA_TEMPLATE_AGRB_NAME_OFFSET"]
AGRB_VALUE_OFFSET = DRIVER["KORA_AGRB_VALUE_OFFSET"]
ADAT_NAME_OFFSET = DRIVER["KORA_TEMPLATE_ADAT_NAME_OFFSET"]
ADAT_DATA_OFFSET = DRIVER["KORA_ADAT_DATA_OFFSET"]
ADAT_SIZE = DRIVER["KORA_PORT_DATA_SIZE"]
# The PkgLength covers itself (two bytes), WordPrefix, the size and the data.
ADAT_PKG_VALUE = 2 + 1 + 2 + ADAT_SIZE
ADAT_PKG_LENGTH = bytes([0x40 | (ADAT_PKG_VALUE & 0x0F), ADAT_PKG_VALUE >> 4])


class TableError(Exception):
    pass


def read_offset_table(path):
    """Entries of iasl's AML offset table, keyed by AML path."""
    entry = re.compile(
        r'\{"([^"]+)",\s*0x([0-9A-Fa-f]+),\s*0x([0-9A-Fa-f]+),\s*0x([0-9A-Fa-f]+),'
        r'\s*0x([0-9A-Fa-f]+),\s*0x([0-9A-Fa-f]+)\}')
    table = {}
    with open(path, encoding="ascii", errors="replace") as source:
        for match in entry.finditer(source.read()):
            path_name = match.group(1)
            table[path_name] = {
                "parent_opcode": int(match.group(2), 16),
                "name_offset": int(match.group(3), 16),
                "opcode": int(match.group(4), 16),
                "offset": int(match.group(5), 16),
                "value": int(match.group(6), 16),
            }
    if not table:
        raise TableError(f"{path}: no entries in the AML offset table")
    return table


def require(condition, message):
    if not condition:
        raise TableError(message)


def pkg_length(aml, at):
    """Value and encoded size of the PkgLength that starts at `at`."""
    lead = aml[at]
    follow = lead >> 6
    if follow == 0:
        return lead & 0x3F, 1
    value = lead & 0x0F
    for i in range(follow):
        value |= aml[at + 1 + i] << (4 + 8 * i)
    return value, 1 + follow


def entry_of(offsets, path):
    require(path in offsets, f"{path} is missing from the compiled table")
    return offsets[path]


def check_agrb(aml, offsets):
    agrb = entry_of(offsets, "_SB_.AGRB")
    name = agrb["name_offset"]
    require(aml.find(b"AGRB") == name,
            f"the first \"AGRB\" lies at 0x{aml.find(b'AGRB'):X}, not at the name of its "
            f"definition (0x{name:X})")
    require(name == AGRB_NAME_OFFSET,
            f"AGRB's name lies at 0x{name:X}, expected 0x{AGRB_NAME_OFFSET:X}")
    require(aml[name - 1] == NAME_OP, "AGRB is not defined with NameOp")
    require(agrb["opcode"] == DWORD_PREFIX and aml[name + 4] == DWORD_PREFIX,
            "AGRB's value is not encoded with DWordPrefix")
    require(AGRB_VALUE_OFFSET == 4 + 1, "the driver's KORA_AGRB_VALUE_OFFSET is not the name and DWordPrefix")
    require(agrb["offset"] == name + AGRB_VALUE_OFFSET,
            f"AGRB's value does not start {AGRB_VALUE_OFFSET} bytes after its name")
    value = struct.unpack_from("<I", aml, name + AGRB_VALUE_OFFSET)[0]
    require(value == AGRB_TEMPLATE_VALUE,
            f"AGRB holds 0x{value:X}, expected 0x{AGRB_TEMPLATE_VALUE:X}")


def check_adat(aml):
    name = aml.find(b"ADAT")
    require(name == ADAT_NAME_OFFSET,
            f"the first \"ADAT\" lies at 0x{name:X}, expected 0x{ADAT_NAME_OFFSET:X}")
    require(aml[name - 1] == NAME_OP, "ADAT is not defined with NameOp")
    require(aml[name + 4] == BUFFER_OP, "ADAT is not a Buffer")
    require(bytes(aml[name + 5:name + 7]) == ADAT_PKG_LENGTH,
            f"ADAT's PkgLength is {aml[name + 5]:02X} {aml[name + 6]:02X}, expected "
            f"{ADAT_PKG_LENGTH[0]:02X} {ADAT_PKG_LENGTH[1]:02X}")
    require(aml[name + 7] == WORD_PREFIX, "ADAT's size is not encoded with WordPrefix")
    size = struct.unpack_from("<H", aml, name + 8)[0]
    require(size == ADAT_SIZE, f"ADAT's size is 0x{size:X}, expected 0x{ADAT_SIZE:X}")
    require(ADAT_DATA_OFFSET == 4 + 1 + 2 + 1 + 2,
            "the driver's KORA_ADAT_DATA_OFFSET is not where this encoding puts the data")
    data = aml[name + ADAT_DATA_OFFSET:name + ADAT_DATA_OFFSET + ADAT_SIZE]
    require(len(data) == ADAT_SIZE and not any(data),
            f"ADAT's 0x{ADAT_SIZE:X} data bytes are not all present and zero")


def check_kora(aml, offsets):
    kora = entry_of(offsets, "_SB_.KORA")
    require(aml[KORA_OFFSET] == METHOD_OP, f"no method starts at 0x{KORA_OFFSET:X}")
    _, size = pkg_length(aml, KORA_OFFSET + 1)
    require(kora["name_offset"] == KORA_OFFSET + 1 + size,
            f"the method at 0x{KORA_OFFSET:X} is not KORA (KORA's name lies at "
            f"0x{kora['name_offset']:X})")


def check_header(aml):
    require(bytes(aml[0:4]) == SIGNATURE, f"signature is {bytes(aml[0:4])!r}, expected SSDT")
    require(aml[8] == REVISION, f"revision is {aml[8]}, expected {REVISION}")
    require(bytes(aml[10:16]) == OEM_ID, f"OEM ID is {bytes(aml[10:16])!r}, expected QEL")
    require(bytes(aml[16:24]) == OEM_TABLE_ID,
            f"OEM table ID is {bytes(aml[16:24])!r}, expected KORA")
    oem_revision = struct.unpack_from("<I", aml, 24)[0]
    require(oem_revision == OEM_REVISION,
            f"OEM revision is {oem_revision}, expected {OEM_REVISION}")


def check_body(aml):
    """One Scope (\\_SB_) holds everything after the header."""
    require(aml[HEADER_SIZE] == 0x10, "the body does not start with a Scope")
    length, size = pkg_length(aml, HEADER_SIZE + 1)
    require(size == 3, f"the scope's PkgLength takes {size} bytes, expected 3")
    require(HEADER_SIZE + 1 + length == len(aml), "the scope does not run to the table's end")
    require(bytes(aml[HEADER_SIZE + 4:HEADER_SIZE + 9]) == b"\\_SB_",
            "the scope is not \\_SB_")


def finish_header(aml):
    aml[28:32] = CREATOR_ID
    struct.pack_into("<I", aml, 32, CREATOR_REVISION)
    struct.pack_into("<I", aml, 4, len(aml))
    aml[9] = 0
    aml[9] = (-sum(aml)) & 0xFF


def template_source(aml):
    rows = []
    for start in range(0, len(aml), 16):
        rows.append("    " + ", ".join(f"0x{b:02X}" for b in aml[start:start + 16]) + ",")
    return (
        "// Generated by acpi/build_template.py from the KORA table ASL. Do not edit.\n"
        "#include \"acpi/kora_template.h\"\n"
        "\n"
        "const UINT8 gKoraTableTemplate[] = {\n"
        + "\n".join(rows) + "\n"
        "};\n"
        "\n"
        f"const UINT32 gKoraTableTemplateSize = {len(aml)};\n")


def build(aml_path, offsets_path):
    with open(aml_path, "rb") as source:
        aml = bytearray(source.read())
    require(len(aml) > KORA_OFFSET, f"{aml_path}: only {len(aml)} bytes")
    length = struct.unpack_from("<I", aml, 4)[0]
    require(length == len(aml), f"header Length {length} differs from the {len(aml)} bytes built")
    offsets = read_offset_table(offsets_path)
    check_header(aml)
    check_body(aml)
    check_agrb(aml, offsets)
    check_adat(aml)
    check_kora(aml, offsets)
    finish_header(aml)
    require(sum(aml) % 256 == 0, "checksum does not balance the table")
    return aml


# ---------------------------------------------------------------------------
# The method catalogue: what the kora command tells about a call (which
# methods fan out by port index, which reach the hardware), taken from the
# same sources as the table, never from a list kept by hand.

NAME_SEG = r"[A-Z_][A-Z0-9_]{3}"
PORT_PATH = re.compile(r"\\_SB_\.AWR([01])\.ABR([0-9A-F])\.(" + NAME_SEG + r")")


def inline_source(path, include_dir, depth=0):
    """The ASL with every Include() put in its place and comments left out."""
    require(depth < 8, f"{path}: Include nested too deeply")
    with open(path, encoding="ascii") as source:
        text = source.read()
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", "", text)
    return re.sub(r'Include\s*\(\s*"([^"]+)"\s*\)',
                  lambda m: inline_source(os.path.join(include_dir, m.group(1)), include_dir,
                                          depth + 1),
                  text)


def scoped(scope, name):
    if name.startswith("\\"):
        return name
    return scope + "." + name if scope != "\\" else "\\" + name


def parse_methods(text):
    """Every Method with its path, argument count and body, and the names
    of every field unit and operation region, by walking the blocks."""
    opener = re.compile(r"\b(Scope|Device|Method|Field|BankField|IndexField)\s*\(([^()]*)\)\s*$")
    methods = {}
    fields = set()
    regions = set(re.findall(r"OperationRegion\s*\(\s*(" + NAME_SEG + r")", text))
    stack = []  # (kind, path, body start, arguments); kind None for any other block
    last = 0
    for brace in re.finditer(r"[{}]", text):
        if brace.group() == "{":
            header = opener.search(text[last:brace.start()])
            scope = stack[-1][1] if stack else "\\"
            kind, args, path = None, [], scope
            if header is not None:
                kind, args = header.group(1), [a.strip() for a in header.group(2).split(",")]
                if kind in ("Scope", "Device", "Method"):
                    path = scoped(scope, args[0])
            stack.append((kind, path, brace.end(), args))
        else:
            require(stack, "the ASL closes a block it never opened")
            kind, path, start, args = stack.pop()
            body = text[start:brace.start()]
            if kind == "Method":
                methods[path] = {"args": int(args[1], 0), "body": body}
            elif kind in ("Field", "BankField", "IndexField"):
                fields.update(re.findall(r"(" + NAME_SEG + r")\s*,\s*\d", body))
        last = brace.end()
    require(not stack, "the ASL leaves a block open")
    return methods, fields, regions


def catalogue(aml_path_offsets, source_path):
    """One entry per method: path, arguments, the port of its device, the
    port method it fans out to, and whether it reaches the hardware."""
    text = inline_source(source_path, os.path.dirname(os.path.abspath(source_path)))
    methods, fields, regions = parse_methods(text)
    compiled = {"\\" + path: entry["value"] for path, entry in aml_path_offsets.items()
                if entry["parent_opcode"] == METHOD_OP}
    found = {path: m["args"] for path, m in methods.items()}
    require(found == compiled,
            "the methods read from the ASL are not those of the compiled table: "
            f"{sorted(set(found.items()) ^ set(compiled.items()))[:4]}")
    words = {path: set(re.findall(r"\b(" + NAME_SEG + r")\b", m["body"])) for path, m in methods.items()}
    hardware = {path for path, m in methods.items()
                if words[path] & (fields | regions) or "OperationRegion" in m["body"]}
    segments = {}
    for path in methods:
        segments.setdefault(path.rsplit(".", 1)[-1].lstrip("\\"), set()).add(path)
    grown = True
    while grown:
        grown = False
        reached = {seg for seg, paths in segments.items() if paths & hardware}
        for path in methods:
            if path not in hardware and words[path] & reached:
                hardware.add(path)
                grown = True
    entries = []
    for path in sorted(methods):
        port = re.match(r"^\\_SB_\.AWR([01])\.ABR([0-9A-F])\.", path)
        calls = {(m.group(1), m.group(2), m.group(3)) for m in PORT_PATH.finditer(methods[path]["body"])}
        targets = {seg for _, _, seg in calls}
        fanout = ""
        if len({(w, p) for w, p, _ in calls}) == 16:
            require(len(targets) == 1, f"{path} fans out to more than one port method: {sorted(targets)}")
            fanout = targets.pop()
        entries.append({"path": path, "args": methods[path]["args"],
                        "port": int(port.group(2), 16) if port else -1,
                        "fanout": fanout, "hardware": path in hardware})
    return entries


def catalogue_source(entries):
    rows = []
    for e in entries:
        path = e["path"].replace("\\", "\\\\")
        rows.append(f'    {{"{path}", {e["args"]}, {e["port"]}, "{e["fanout"]}", '
                    f'{"true" if e["hardware"] else "false"}}},')
    return (
        "// Generated by acpi/build_template.py from the KORA table ASL. Do not edit.\n"
        "#include \"acpica/catalogue.h\"\n"
        "\n"
        "namespace kora::acpica::detail {\n"
        "\n"
        "const CatalogueEntry kCatalogue[] = {\n"
        + "\n".join(rows) + "\n"
        "};\n"
        "\n"
        f"const std::size_t kCatalogueSize = {len(entries)};\n"
        "\n"
        "}  // namespace kora::acpica::detail\n")


def compile_asl(iasl, options, source, include, work_dir):
    """Runs iasl; returns the paths of the AML and of its offset table."""
    os.makedirs(work_dir, exist_ok=True)
    prefix = os.path.join(work_dir, "kora")
    command = [iasl, *options, "-so", "-I", include, "-p", prefix, source]
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, check=False)
    summary = re.search(r"(\d+) Errors, (\d+) Warnings, (\d+) Remarks", result.stdout)
    clean = summary is not None and summary.groups() == ("0", "0", "0")
    if result.returncode != 0 or not clean:
        sys.stderr.write(result.stdout)
        raise TableError("iasl reported errors, warnings or remarks (see above)")
    return prefix + ".aml", prefix + ".offset.h"


def write_if_changed(path, data):
    try:
        with open(path, "rb") as existing:
            if existing.read() == data:
                return
    except FileNotFoundError:
        pass
    with open(path, "wb") as target:
        target.write(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--iasl", required=True, help="the ASL compiler")
    parser.add_argument("--source", required=True, help="kora.asl")
    parser.add_argument("--work-dir", required=True, help="directory for iasl's output")
    parser.add_argument("--iasl-option", action="append", default=[],
                        help="an option passed to iasl (repeatable)")
    parser.add_argument("--out-aml", required=True, help="the finished template table")
    parser.add_argument("--out-cpp", required=True, help="C++ source of the template")
    parser.add_argument("--out-catalogue", help="C++ source of the method catalogue")
    args = parser.parse_args()
    try:
        aml_path, offsets_path = compile_asl(args.iasl, args.iasl_option, args.source,
                                             os.path.dirname(os.path.abspath(args.source)),
                                             args.work_dir)
        aml = build(aml_path, offsets_path)
        methods = catalogue(read_offset_table(offsets_path), args.source) if args.out_catalogue else None
    except TableError as error:
        print(f"{args.source}: KORA table build failed: {error}", file=sys.stderr)
        return 1
    write_if_changed(args.out_aml, bytes(aml))
    write_if_changed(args.out_cpp, template_source(aml).encode("ascii"))
    if methods is not None:
        write_if_changed(args.out_catalogue, catalogue_source(methods).encode("ascii"))
    return 0


if __name__ == "__main__":
    sys.exit(main())

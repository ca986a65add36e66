#!/usr/bin/env python3
# Copyright (c) 2026, the kora developers.
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Compares the UEFI and PI definitions of uefi/ with EDK2's own.

Every GUID, structure, integer type and constant that uefi/ declares is
read from our headers and looked up in EDK2 (Debian's edk2 source, fetched
by scripts/edk2-source.sh): GUIDs in the .dec files of every package;
sizes, member offsets and widths, and constant values from two probe
programs generated here, one compiled against our headers, one against
MdePkg/Include (and MdeModulePkg/Include). The member offsets and sizes are
also computed by the firmware target's compiler. A definition that EDK2
does not have fails the check unless the tables below leave it out, with
the reason.

  check_uefi.py conformance --source-dir DIR --work DIR --cxx C++ --cc CC --firmware-cxx C++
  check_uefi.py one-declaration --source-dir DIR

`one-declaration` fails on any copy of an EDK2 GUID's value outside
uefi/guids.h (source, script, test or document): there is one declaration,
and everything else names it.
"""

import argparse
import os
import re
import subprocess
import sys
from dataclasses import dataclass, field
from pathlib import Path

# Our names that EDK2 spells otherwise (the structure or macro is the same).
EDK2_NAME = {
    "EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER": "EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER",
    "EFI_ACPI_XSDT_SIGNATURE": "EFI_ACPI_2_0_EXTENDED_SYSTEM_DESCRIPTION_TABLE_SIGNATURE",
    "EFI_ERROR_BIT": "MAX_BIT",
}

# Structures of which we declare the leading members only: every member we
# declare is checked, and our size may be smaller than EDK2's.
PREFIX_OF_EDK2 = {
    "EFI_FILE_PROTOCOL": "revision 1 functions only: the VM test application calls no revision 2 function",
}

# Definitions that only this platform or this system makes: EDK2 has none
# of them, which the check confirms (and that no EDK2 GUID has their value).
OURS_ONLY = {
    "gDebugPrintProtocolGuid": "the platform's debug-print protocol",
    "gPcieServicesProtocolGuid": "the platform's PCIe services protocol",
    "gKoraTableSourceProtocolGuid": "this driver's table-source protocol",
    "gHeapBufferProtocolGuid": "the heap buffer service's protocol",
    "gHeapBufferHobGuid": "the heap buffer HOB of the previous boot phase",
    "gS3SaveSmmCommunicationGuid": "the S3 save library's close-table message",
    "DEBUG_PRINT_PROTOCOL": "the platform's debug-print protocol",
    "PCIE_SERVICES_PROTOCOL": "the platform's PCIe services protocol",
    "HEAP_BUFFER_PROTOCOL": "the heap buffer service's protocol",
    "KORA_TABLE_SOURCE_PROTOCOL": "this driver's table-source protocol",
    "EFI_UNUSED_SERVICE": "our type of a table slot the system never calls (the slot's offset is checked)",
}

# Types without a size to compare.
TYPES_WITHOUT_SIZE = {"VOID": "void"}

# Object-like macros that are no values: keywords and calling conventions.
NOT_VALUES = {"IN", "OUT", "OPTIONAL", "CONST", "EFIAPI", "NULL"}

# Function-like macros are compared by what they give on these arguments;
# those that make no value (the argument list) are only listed.
MACRO_SAMPLES = {
    "EFIERR": ["EFIERR(1)", "EFIERR(26)"],
    "EFI_ERROR": ["EFI_ERROR(EFI_SUCCESS)", "EFI_ERROR(EFI_WARN_STALE_DATA)", "EFI_ERROR(EFI_NOT_FOUND)",
                  "EFI_ERROR(EFIERR(0x7FFF))"],
    "OFFSET_OF": ["OFFSET_OF(EFI_SYSTEM_TABLE, BootServices)"],
}
MACROS_WITHOUT_VALUE = {"VA_START": "starts an argument list", "VA_END": "ends an argument list"}

# EDK2 headers that declare what uefi/ does.
EDK2_HEADERS = [
    "PiDxe.h",
    "IndustryStandard/Acpi.h",
    "Guid/Acpi.h",
    "Guid/EventGroup.h",
    "Guid/HobList.h",
    "Protocol/AcpiTable.h",
    "Protocol/Cpu.h",
    "Protocol/DebugSupport.h",
    "Protocol/DevicePath.h",
    "Protocol/DxeSmmReadyToLock.h",
    "Protocol/LoadedImage.h",
    "Protocol/Pcd.h",
    "Protocol/S3SaveState.h",
    "Protocol/SimpleFileSystem.h",
    "Protocol/SmmCommunication.h",
]
EDK2_INCLUDE_DIRS = ["MdePkg/Include", "MdePkg/Include/X64", "MdeModulePkg/Include"]


class CheckError(Exception):
    """A fault of the check itself (a header it cannot read, a tool that fails)."""


# --- our headers ---------------------------------------------------------------------------


@dataclass
class Definition:
    kind: str  # guid, struct, typedef, funcptr, enum, define, macro
    name: str
    where: str  # file:line
    members: list = field(default_factory=list)  # struct: (member name, file:line) in order
    body: str = ""  # define: its replacement text


def strip_comments(text):
    """Blanks out comments, keeping every newline so that offsets keep their lines."""
    def blank(m):
        return re.sub(r"[^\n]", " ", m.group(0))
    return re.sub(r"//[^\n]*|/\*.*?\*/", blank, text, flags=re.S)


def member_names(body, start, where):
    """(name, offset in the file) of each member; body begins at offset start."""
    names = []
    pos = start
    for raw in body.split(";"):
        at = where(pos + len(raw) - len(raw.lstrip()))
        pos += len(raw) + 1
        decl = " ".join(raw.split())
        if not decl:
            continue
        if "(" in decl or "{" in decl or ":" in decl:
            raise CheckError(f"{at}: cannot read the member '{decl}' (function pointers, nested "
                             f"types and bit fields are declared through a typedef here)")
        first, *more = decl.split(",")
        m = re.search(r"(\w+)\s*(\[[^\]]*\])?$", first.strip())
        if not m or not re.match(r"\w", first):
            raise CheckError(f"{at}: cannot read the member '{decl}'")
        names.append((m.group(1), at))
        for part in more:
            m = re.fullmatch(r"\**\s*(\w+)\s*(\[[^\]]*\])?", part.strip())
            if not m:
                raise CheckError(f"{at}: cannot read the member '{decl}'")
            names.append((m.group(1), at))
    return names


def read_ours(uefi_dir):
    defs = []
    headers = sorted(uefi_dir.rglob("*.h"))
    for path in headers:
        rel = path.relative_to(uefi_dir.parent).as_posix()
        text = strip_comments(path.read_text())

        def where(pos):
            return f"{rel}:{text.count(chr(10), 0, pos) + 1}"

        found = len(defs)
        for m in re.finditer(r"\bEFI_GUID\s+(\w+)\s*=\s*\{", text):
            defs.append(Definition("guid", m.group(1), where(m.start(1))))
        # typedef struct [TAG] { ... } NAME;   and   struct _NAME { ... };
        for m in re.finditer(r"\btypedef\s+struct\s*(\w*)\s*\{([^{}]*)\}\s*(\w+)\s*;", text):
            defs.append(Definition("struct", m.group(3), where(m.start(3)),
                                   member_names(m.group(2), m.start(2), where)))
        for m in re.finditer(r"^struct\s+(\w+)\s*\{([^{}]*)\}\s*;", text, flags=re.M):
            alias = re.search(rf"\btypedef\s+struct\s+{m.group(1)}\s+(\w+)\s*;", text)
            if not alias:
                raise CheckError(f"{where(m.start())}: struct {m.group(1)} has no typedef name")
            defs.append(Definition("struct", alias.group(1), where(m.start(1)),
                                   member_names(m.group(2), m.start(2), where)))
        if re.search(r"\{[^{}]*\{[^{}]*\}[^{}]*\}\s*\w+\s*;", re.sub(r"=\s*\{[^;]*;", ";", text)):
            raise CheckError(f"{rel}: a structure with a nested type; declare the inner one with a typedef")
        for m in re.finditer(r"\btypedef\s+enum\s*\w*\s*\{([^{}]*)\}\s*(\w+)\s*;", text):
            defs.append(Definition("typedef", m.group(2), where(m.start(2))))
            pos = m.start(1)
            for part in m.group(1).split(","):
                e = re.match(r"\s*(\w+)", part)
                if e:
                    defs.append(Definition("enum", e.group(1), where(pos + e.start(1))))
                pos += len(part) + 1
        # Every braced type and every GUID initializer of the file must be one read above.
        read = sum(d.kind in ("guid", "struct") for d in defs[found:]) + sum(
            d.kind == "typedef" for d in defs[found:])
        opened = len(re.findall(r"\b(?:struct|union|enum)\b\s*\w*\s*\{|\bEFI_GUID\s+\w+\s*=", text))
        if read != opened:
            raise CheckError(f"{rel}: {opened} types and GUIDs declared, {read} of them read: declare "
                             f"them as the other headers do (typedef struct [TAG] {{...}} NAME;)")
        for m in re.finditer(r"\btypedef\s+([^;{}()]*?)\s*\b(\w+)\s*;", text):
            if not re.match(r"(struct|enum|union)\b", m.group(1)):
                defs.append(Definition("typedef", m.group(2), where(m.start(2))))
        for m in re.finditer(r"\btypedef\s+[^;{}]*?\(\s*EFIAPI\s*\*\s*(\w+)\s*\)", text):
            defs.append(Definition("funcptr", m.group(1), where(m.start(1))))
        for m in re.finditer(r"^[ \t]*#[ \t]*define[ \t]+(\w+)(\(?)([^\n]*)", text, flags=re.M):
            kind = "macro" if m.group(2) else "define"
            defs.append(Definition(kind, m.group(1), where(m.start(1)), body=m.group(3).strip()))
    return headers, defs


def is_integer_expression(body):
    """An integer constant expression built from literals, casts and other macros."""
    if not body:
        return False
    for tok in re.findall(r"[A-Za-z_]\w*|\d\w*", body):
        if tok[0].isdigit():
            if not re.fullmatch(r"(0[xX][0-9a-fA-F]+|\d+)[uUlL]*", tok):
                return False
        elif not re.fullmatch(r"[A-Z][A-Z0-9_]*", tok):
            return False
    return re.fullmatch(r"[\w\s()<>|&^~+\-*/]+", body) is not None


# --- EDK2 ----------------------------------------------------------------------------------


def read_dec_guids(tree):
    """name -> list of (16 bytes, 'Pkg/Pkg.dec:line') over every package's .dec."""
    num = r"\s*(0x[0-9A-Fa-f]+|\d+)\s*"
    entry = re.compile(rf"^\s*(g\w+)\s*=\s*\{{{num},{num},{num},\s*\{{([^}}]*)\}}\s*\}}")
    guids = {}
    for dec in sorted(tree.rglob("*.dec")):
        rel = dec.relative_to(tree).as_posix()
        for n, line in enumerate(dec.read_text(errors="replace").splitlines(), 1):
            m = entry.match(line.split("#", 1)[0])
            if not m:
                continue
            tail = [int(x, 0) for x in m.group(5).split(",")]
            if len(tail) != 8:
                raise CheckError(f"{rel}:{n}: a GUID with {len(tail)} trailing bytes")
            value = (int(m.group(2), 0).to_bytes(4, "little") + int(m.group(3), 0).to_bytes(2, "little")
                     + int(m.group(4), 0).to_bytes(2, "little") + bytes(tail))
            guids.setdefault(m.group(1), []).append((value, f"{rel}:{n}"))
    return guids


def edk2_locations(tree):
    """Where EDK2's include folders define each structure, type and macro."""
    index = {}
    pattern = re.compile(r"^\s*#\s*define\s+(\w+)|^\}\s*(\w+)\s*;|^typedef\s[^;(]*?\b(\w+)\s*;|^\s*(\w+)\s*(?:=[^,]*)?,?\s*$",
                         flags=re.M)
    for inc in EDK2_INCLUDE_DIRS[::-1]:
        for path in (tree / inc).rglob("*.h"):
            text = path.read_text(errors="replace")
            for m in pattern.finditer(text):
                name = next(g for g in m.groups() if g)
                index[name] = f"{path.relative_to(tree).as_posix()}:{text.count(chr(10), 0, m.start()) + 1}"
    return index


def guid_text(b):
    return (f"{int.from_bytes(b[0:4], 'little'):08X}-{int.from_bytes(b[4:6], 'little'):04X}-"
            f"{int.from_bytes(b[6:8], 'little'):04X}-{b[8:10].hex().upper()}-{b[10:16].hex().upper()}")


# --- the probes ----------------------------------------------------------------------------


@dataclass
class Item:
    key: str  # what the report names: "offset EFI_SYSTEM_TABLE.BootServices"
    ours: str  # the expression over our headers
    edk2: str  # the same over EDK2's
    where: str  # our definition
    edk2_name: str  # EDK2's definition, for its location
    compare: str = "equal"  # or "at-most": our value may be smaller (a prefix structure)
    numeric: bool = True  # also computed by the firmware target's compiler


def build_items(defs):
    items = []
    for d in defs:
        if d.name in OURS_ONLY:
            continue
        e = EDK2_NAME.get(d.name, d.name)
        if d.kind == "struct":
            bound = "at-most" if d.name in PREFIX_OF_EDK2 else "equal"
            items.append(Item(f"size {d.name}", f"sizeof({d.name})", f"sizeof({e})", d.where, e, bound))
            for m, at in d.members:
                items.append(Item(f"offset {d.name}.{m}", f"__builtin_offsetof({d.name}, {m})",
                                  f"__builtin_offsetof({e}, {m})", at, e))
                items.append(Item(f"size {d.name}.{m}", f"sizeof((({d.name} *)0)->{m})",
                                  f"sizeof((({e} *)0)->{m})", at, e))
        elif d.kind == "typedef":
            if d.name in TYPES_WITHOUT_SIZE:
                continue
            items.append(Item(f"size {d.name}", f"sizeof({d.name})", f"sizeof({e})", d.where, e))
            # 1 integer or enumeration, 5 pointer, 12 union, ...: C and C++ agree but for enums
            kind = "(__builtin_classify_type(({0})0) == 3 ? 1 : __builtin_classify_type(({0})0))"
            items.append(Item(f"kind {d.name}", kind.format(d.name), kind.format(e), d.where, e,
                              numeric=False))
            signed = "(__builtin_classify_type(({0})0) == 1 && ({0})-1 < ({0})0)"
            items.append(Item(f"signed {d.name}", signed.format(d.name), signed.format(e), d.where, e,
                              numeric=False))
        elif d.kind == "enum":
            items.append(Item(f"value {d.name}", f"{d.name}", f"{e}", d.where, e))
        elif d.kind == "define":
            if d.name in NOT_VALUES:
                continue
            if not is_integer_expression(d.body):
                raise CheckError(f"{d.where}: #define {d.name} {d.body}: neither an integer constant "
                                 f"nor listed in NOT_VALUES of {Path(__file__).name}")
            items.append(Item(f"value {d.name}", d.name, e, d.where, e))
        elif d.kind == "macro":
            if d.name in MACROS_WITHOUT_VALUE:
                continue
            if d.name not in MACRO_SAMPLES:
                raise CheckError(f"{d.where}: the macro {d.name}() has no sample arguments in "
                                 f"MACRO_SAMPLES of {Path(__file__).name}")
            for sample in MACRO_SAMPLES[d.name]:
                items.append(Item(f"value {sample}", sample, sample, d.where, e))
    return items


PROBE_HEAD = """\
#pragma GCC visibility push(default)
#ifdef __cplusplus
extern "C"
#endif
int printf(const char *, ...);
#pragma GCC visibility pop
"""


def probe_source(includes, items, side, guids=()):
    lines = [f"#include {h}" for h in includes] + PROBE_HEAD.splitlines() + ["int main(void) {"]
    first = len(lines) + 1
    for it in items:
        expr = it.ours if side == "ours" else it.edk2
        lines.append(f'  printf("%s\\t%llu\\n", "{it.key}", (unsigned long long)({expr}));')
    for g in guids:
        lines.append(f'  {{ const unsigned char *b = (const unsigned char *)&{g}; printf("guid {g}\\t");'
                     f' for (int i = 0; i < 16; i++) printf("%02x", b[i]); printf("\\n"); }}')
    lines += ["  return 0;", "}", ""]
    return "\n".join(lines), first


def run(cmd):
    try:
        return subprocess.run(cmd, capture_output=True, text=True)
    except FileNotFoundError:
        raise CheckError(f"{cmd[0]} not found (scripts/deps.sh installs the compilers)") from None


def compile_probe(name, work, compiler, flags, includes, items, side, guids=()):
    """Compiles and runs one probe. Items the compiler refuses are dropped and
    returned with its message (at most a few rounds: each drops every refused line)."""
    refused = {}
    for _ in range(8):
        source, first = probe_source(includes, items, side, guids)
        src = work / name
        src.write_text(source)
        exe = work / src.stem
        r = run([compiler, *flags, str(src), "-o", str(exe)])
        if r.returncode == 0:
            out = run([str(exe)])
            if out.returncode != 0:
                raise CheckError(f"{exe} exited with status {out.returncode}")
            values = {}
            for line in out.stdout.splitlines():
                key, value = line.split("\t")
                values[key] = value
            return values, refused
        bad = set()
        for m in re.finditer(rf"^{re.escape(str(src))}:(\d+):\d+: error: (.*)$", r.stderr, flags=re.M):
            index = int(m.group(1)) - first
            if 0 <= index < len(items):
                bad.add(index)
                refused.setdefault(items[index].key, m.group(2))
        if not bad:
            raise CheckError(f"{compiler} cannot compile {src}:\n{r.stderr.strip()}")
        items = [it for i, it in enumerate(items) if i not in bad]
    raise CheckError(f"{compiler} keeps refusing {src}:\n{r.stderr.strip()}")


def firmware_values(work, compiler, source_dir, includes, items):
    """The same values as the firmware target's compiler computes them: a
    constant array compiled to assembly, read back element by element."""
    lines = [f"#include {h}" for h in includes]
    lines.append('extern "C" __attribute__((used)) const unsigned long long kora_conformance[] = {')
    lines += [f"    (unsigned long long)({it.ours}),  // {it.key}" for it in items]
    lines += ["};", ""]
    src = work / "probe_firmware.cpp"
    src.write_text("\n".join(lines))
    flags = ["--target=x86_64-unknown-windows", "-std=c++20", "-ffreestanding", "-fno-rtti",
             "-fno-exceptions", "-fshort-wchar", "-Wall", "-Wextra", "-Werror", f"-I{source_dir}",
             "-S", "-o", "-"]
    r = run([compiler, *flags, str(src)])
    if r.returncode != 0:
        raise CheckError(f"{compiler} cannot compile {src}:\n{r.stderr.strip()}")
    asm = r.stdout.splitlines()
    start = next((i for i, l in enumerate(asm) if l.startswith("kora_conformance:")), None)
    if start is None:
        raise CheckError(f"no kora_conformance array in the assembly of {src}")
    values = []
    for line in asm[start + 1:]:
        m = re.match(r"\s*\.(quad|zero)\s+(-?\d+)", line)
        if not m:
            break
        if m.group(1) == "zero":
            values += [0] * (int(m.group(2)) // 8)
        else:
            values.append(int(m.group(2)) % (1 << 64))
    if len(values) != len(items):
        raise CheckError(f"{src}: {len(values)} values in the assembly for {len(items)} items")
    return {it.key: str(v) for it, v in zip(items, values)}


def edk2_tree(source_dir, given):
    if given:
        return Path(given)
    r = subprocess.run([str(source_dir / "scripts/edk2-source.sh")], stdout=subprocess.PIPE, text=True)
    if r.returncode != 0:
        raise CheckError("scripts/edk2-source.sh failed (its messages are above)")
    return Path(r.stdout.strip())


def show(v):
    n = int(v)
    return f"{n} (0x{n:X})" if n > 9 else str(n)


def conformance(args):
    source_dir = Path(args.source_dir).resolve()
    work = Path(args.work)
    work.mkdir(parents=True, exist_ok=True)
    headers, defs = read_ours(source_dir / "uefi")
    tree = edk2_tree(source_dir, args.edk2)
    print(f"EDK2: {tree}")
    dec = read_dec_guids(tree)
    where_edk2 = edk2_locations(tree)
    failures = []
    left_out = []

    # GUIDs: ours as compiled, EDK2's as its .dec files declare them.
    our_guids = [d for d in defs if d.kind == "guid"]
    ours_includes = [f'"{h.relative_to(source_dir).as_posix()}"' for h in headers]
    items = build_items(defs)
    ours, refused = compile_probe("probe_ours.cpp", work, args.cxx,
                                  ["-std=c++20", "-Wall", "-Wextra", "-Werror", f"-I{source_dir}"],
                                  ours_includes, items, "ours", [d.name for d in our_guids])
    if refused:
        raise CheckError("our own headers refuse the probe: " + "; ".join(f"{k}: {v}" for k, v in refused.items()))
    by_value = {}
    for name, entries in dec.items():
        for value, loc in entries:
            by_value.setdefault(value, []).append((name, loc))
    checked_guids = 0
    for d in our_guids:
        value = bytes.fromhex(ours[f"guid {d.name}"])
        if d.name in OURS_ONLY:
            if d.name in dec:
                failures.append(f"{d.where}: {d.name} is left out as ours only ({OURS_ONLY[d.name]}), "
                                f"but EDK2 declares it ({dec[d.name][0][1]})")
            elif value in by_value:
                name, loc = by_value[value][0]
                failures.append(f"{d.where}: {d.name} {guid_text(value)} is EDK2's {name} ({loc}): "
                                f"use EDK2's name, and it is checked")
            else:
                left_out.append(f"{d.name} ({d.where}): {OURS_ONLY[d.name]}")
            continue
        if d.name not in dec:
            hint = (f"; its value is EDK2's {by_value[value][0][0]} ({by_value[value][0][1]})"
                    if value in by_value else "")
            failures.append(f"{d.where}: {d.name}: EDK2's .dec files declare no such GUID "
                            f"(kora {guid_text(value)}){hint}")
            continue
        values = {v for v, _ in dec[d.name]}
        if len(values) > 1:
            failures.append(f"{d.where}: {d.name}: EDK2 declares it with different values: "
                            + ", ".join(f"{guid_text(v)} ({loc})" for v, loc in dec[d.name]))
            continue
        theirs, loc = dec[d.name][0]
        checked_guids += 1
        if value != theirs:
            diff = ", ".join(f"byte {i} kora 0x{a:02X} EDK2 0x{b:02X}"
                             for i, (a, b) in enumerate(zip(value, theirs)) if a != b)
            failures.append(f"{d.where}: GUID {d.name}: kora {guid_text(value)}, EDK2 {guid_text(theirs)} "
                            f"({loc}); {diff}")

    # Layouts and values: the EDK2 probe, then the firmware target's view of ours.
    edk2_includes = [f"<{h}>" for h in EDK2_HEADERS]
    edk2_flags = ["-std=gnu11", "-fshort-wchar"] + [f"-I{tree / d}" for d in EDK2_INCLUDE_DIRS]
    theirs, missing = compile_probe("probe_edk2.c", work, args.cc, edk2_flags, edk2_includes, items, "edk2")
    firmware = firmware_values(work, args.firmware_cxx, source_dir, ours_includes,
                               [it for it in items if it.numeric])
    for it in items:
        if it.key in missing:
            failures.append(f"{it.where}: {it.key}: EDK2 has no such definition (its compiler: {missing[it.key]})")
            continue
        a, b = int(ours[it.key]), int(theirs[it.key])
        loc = where_edk2.get(it.edk2_name, "EDK2")
        ok = a <= b if it.compare == "at-most" else a == b
        if not ok:
            failures.append(f"{it.where}: {it.key}: kora {show(a)}, EDK2 {show(b)} ({loc})")
        elif it.numeric and int(firmware[it.key]) != a:
            failures.append(f"{it.where}: {it.key}: kora {show(a)} on the host, {show(firmware[it.key])} "
                            f"for the firmware target ({args.firmware_cxx}); EDK2 {show(b)}")

    for name, why in sorted(OURS_ONLY.items()):
        d = next((d for d in defs if d.name == name), None)
        if d is None:
            failures.append(f"{Path(__file__).name}: OURS_ONLY names {name}, which uefi/ no longer declares")
        elif d.kind != "guid":
            left_out.append(f"{name} ({d.where}): {why}")
    for name, why in PREFIX_OF_EDK2.items():
        left_out.append(f"size of {name} beyond our members: {why}")
    left_out.append(f"{sum(d.kind == 'funcptr' for d in defs)} function pointer types: their "
                    f"signatures (the slots that hold them are checked by offset and size)")
    for name, why in TYPES_WITHOUT_SIZE.items():
        left_out.append(f"{name}: {why}, no size to compare")
    for name, why in MACROS_WITHOUT_VALUE.items():
        left_out.append(f"{name}(): {why}, no value to compare")

    structs = [d for d in defs if d.kind == "struct" and d.name not in OURS_ONLY]
    counts = {
        "GUIDs": checked_guids,
        "structures": len(structs),
        "members": sum(len(d.members) for d in structs),
        "types": sum(d.kind == "typedef" and d.name not in OURS_ONLY and d.name not in TYPES_WITHOUT_SIZE
                     for d in defs),
        "constants": sum(it.key.startswith("value ") for it in items),
    }
    print("checked against EDK2: " + ", ".join(f"{n} {what}" for what, n in counts.items()))
    print("  GUIDs: " + " ".join(d.name for d in our_guids if d.name not in OURS_ONLY))
    print("  structures: " + " ".join(d.name for d in structs))
    print("left out (EDK2 has no such definition, or nothing to compare):")
    for line in left_out:
        print(f"  {line}")
    for line in failures:
        print(f"MISMATCH {line}")
    compared = checked_guids + len(items) - len(missing)
    print(f"conformance: {compared} values compared with EDK2's, {len(failures)} faults")
    return 1 if failures else 0


# --- one declaration -----------------------------------------------------------------------

SKIP_DIRS = {".git", "build"}
# Files whose copies are the point: the planted faults of the check's own test.
COPIES_ALLOWED = {"tests/uefi/test_check_uefi.py"}
TEXT_SUFFIXES = {".h", ".c", ".cpp", ".hpp", ".py", ".sh", ".md", ".json", ".txt", ".cmake", ".asl",
                 ".dec", ".inf", ".dsc", ".fdf", ".dict", ".in", ""}


def guid_literals(text):
    """(offset, 16 bytes) of every GUID written out: as a C initializer, as
    Python's struct.pack('<IHH8B', ...), or in registry form."""
    n = r"\s*(0[xX][0-9A-Fa-f]+|\d+)\s*"
    c = re.compile(rf"\{{{n},{n},{n},\s*\{{{n},{n},{n},{n},{n},{n},{n},{n}\}}\s*\}}")
    py = re.compile(rf"\"<IHH8B\"\s*,{n},{n},{n},{n},{n},{n},{n},{n},{n},{n},{n}\)")
    reg = re.compile(r"\b([0-9A-Fa-f]{8})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{12})\b")
    for pattern in (c, py):
        for m in pattern.finditer(text):
            v = [int(x, 0) for x in m.groups()]
            if v[0] < 1 << 32 and v[1] < 1 << 16 and v[2] < 1 << 16 and all(x < 256 for x in v[3:]):
                yield m.start(), (v[0].to_bytes(4, "little") + v[1].to_bytes(2, "little")
                                  + v[2].to_bytes(2, "little") + bytes(v[3:]))
    for m in reg.finditer(text):
        g = m.groups()
        yield m.start(), (int(g[0], 16).to_bytes(4, "little") + int(g[1], 16).to_bytes(2, "little")
                          + int(g[2], 16).to_bytes(2, "little") + bytes.fromhex(g[3] + g[4]))


def one_declaration(args):
    source_dir = Path(args.source_dir).resolve()
    tree = edk2_tree(source_dir, args.edk2)
    by_value = {}
    for name, entries in read_dec_guids(tree).items():
        for value, loc in entries:
            by_value.setdefault(value, name)
    declaration = source_dir / "uefi" / "guids.h"
    copies = []
    scanned = 0
    for root, dirs, files in os.walk(source_dir):
        dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS)
        for f in sorted(files):
            path = Path(root) / f
            if (path.suffix not in TEXT_SUFFIXES or path == declaration
                    or path.relative_to(source_dir).as_posix() in COPIES_ALLOWED):
                continue
            try:
                text = path.read_text()
            except (UnicodeDecodeError, OSError):
                continue
            scanned += 1
            for pos, value in guid_literals(text):
                if value in by_value:
                    line = text.count("\n", 0, pos) + 1
                    copies.append(f"{path.relative_to(source_dir)}:{line}: a copy of {by_value[value]} "
                                  f"{guid_text(value)}: name the declaration in uefi/guids.h instead")
    print(f"scanned {scanned} files for copies of the {len(by_value)} GUID values of EDK2's .dec files")
    for c in copies:
        print(f"COPY {c}")
    print(f"one declaration: {len(copies)} copies")
    return 1 if copies else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    c = sub.add_parser("conformance", help="compare uefi/ with EDK2")
    c.add_argument("--source-dir", required=True)
    c.add_argument("--work", required=True, help="folder for the generated probes")
    c.add_argument("--cxx", required=True, help="host C++ compiler for the probe over our headers")
    c.add_argument("--cc", required=True, help="host C compiler for the probe over EDK2's headers")
    c.add_argument("--firmware-cxx", required=True, help="the firmware target's C++ compiler")
    c.add_argument("--edk2", help="an unpacked EDK2 tree (default: scripts/edk2-source.sh's)")
    o = sub.add_parser("one-declaration", help="find copies of EDK2 GUIDs outside uefi/guids.h")
    o.add_argument("--source-dir", required=True)
    o.add_argument("--edk2", help="an unpacked EDK2 tree (default: scripts/edk2-source.sh's)")
    args = parser.parse_args()
    try:
        return conformance(args) if args.command == "conformance" else one_declaration(args)
    except CheckError as e:
        print(f"check_uefi: error: {e}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())

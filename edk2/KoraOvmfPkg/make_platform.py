#!/usr/bin/env python3
# Copyright (c) 2026, the kora developers.
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Derives the KoraOvmfX64 platform from OVMF's own OvmfPkgX64.dsc and .fdf.

The platform is OvmfPkgX64 (X64 DXE, 4 MB flash image), changed only where
it has to be, each change checked against the text it replaces so that
another OVMF fails here instead of building something else:

  DSC  its name and output folder; no UEFI Shell (one of Debian's patches
       makes the Shell need a library the platform maps only with Secure
       Boot); the DXE dispatcher's dependency evaluations in the debug log
       (DEBUG_DISPATCH), which the dispatched run reports; the stand-in
       among the components.
  FDF  in FV.DXEFV, after every OVMF driver: KoraDxe (KoraPkg's fragment),
       the stand-in, the platform data file and the primitive map; KoraPkg's
       rule with the other rules; OVMF's own includes by their package path.

usage: make_platform.py OVMFPKG_DIR OUT_DIR DATA_FILE PRIMITIVE_MAP
       (DATA_FILE and PRIMITIVE_MAP: paths relative to the workspace)
"""
import os
import re
import sys

PLATFORM = "KoraOvmfX64"
PLATFORM_GUID = "6AA41632-9DFE-4186-8D00-3372177CF232"
# OVMF's DEBUG_INIT, WARN, LOAD, FS, INFO and ERROR, and DEBUG_DISPATCH.
DEBUG_LEVEL = "0x800000CF"


def fail(message):
    sys.exit(f"make_platform: {message}")


def dec_guid(name):
    """A GUID that KoraOvmfPkg.dec (beside this script) declares, in registry
    form, as an FDF names a file; the stand-in finds the file by the .dec's."""
    dec = os.path.join(os.path.dirname(os.path.abspath(__file__)), "KoraOvmfPkg.dec")
    with open(dec, encoding="utf-8") as f:
        text = f.read()
    m = re.search(rf"^\s*{name}\s*=\s*\{{\s*0x([0-9A-Fa-f]+)\s*,\s*0x([0-9A-Fa-f]+)\s*,\s*0x([0-9A-Fa-f]+)\s*,"
                  r"\s*\{([^}]*)\}\s*\}", text, re.M)
    if not m:
        fail(f"KoraOvmfPkg.dec declares no {name}")
    tail = [int(b, 16) for b in m.group(4).split(",")]
    if len(tail) != 8:
        fail(f"KoraOvmfPkg.dec's {name} has {len(tail)} trailing bytes, not 8")
    d1, d2, d3 = (int(m.group(i), 16) for i in (1, 2, 3))
    return f"{d1:08X}-{d2:04X}-{d3:04X}-{bytes(tail[:2]).hex().upper()}-{bytes(tail[2:]).hex().upper()}"


def replace_once(text, pattern, replacement, what):
    new, count = re.subn(pattern, replacement, text, count=1, flags=re.M)
    if count != 1:
        fail(f"{what}: OVMF's file no longer has {pattern!r}")
    return new


def derive_dsc(text, out_rel):
    text = replace_once(text, r"^(\s*PLATFORM_NAME\s*=\s*)Ovmf\s*$", rf"\g<1>{PLATFORM}", "DSC name")
    text = replace_once(text, r"^(\s*PLATFORM_GUID\s*=\s*)\S+\s*$", rf"\g<1>{PLATFORM_GUID}", "DSC GUID")
    text = replace_once(text, r"^(\s*OUTPUT_DIRECTORY\s*=\s*)Build/OvmfX64\s*$", rf"\g<1>Build/{PLATFORM}", "DSC output")
    text = replace_once(text, r"^(\s*FLASH_DEFINITION\s*=\s*)OvmfPkg/OvmfPkgX64\.fdf\s*$",
                        rf"\g<1>{out_rel}/{PLATFORM}.fdf", "DSC flash definition")
    text = replace_once(text, r"^(\s*DEFINE\s+BUILD_SHELL\s*=\s*)TRUE\s*$", r"\g<1>FALSE", "DSC Shell")
    text = replace_once(text, r"^(\s*gEfiMdePkgTokenSpaceGuid\.PcdDebugPrintErrorLevel\|)0x8000004F\s*$",
                        rf"\g<1>{DEBUG_LEVEL}", "DSC debug level")
    text += (
        "\n# kora: the platform stand-in, dispatched just before KoraDxe (KoraOvmfPkg.dec).\n"
        "[Components.X64]\n"
        "  KoraOvmfPkg/PlatformStandInDxe/PlatformStandInDxe.inf\n"
    )
    return text


def derive_fdf(text, data_file, primitive_map):
    # OVMF's own fragments, named relative to OvmfPkg/, by their package path.
    def package_path(match):
        name = match.group(2)
        return match.group(1) + (name if "/" in name or "$(" in name else "OvmfPkg/" + name)

    text = re.sub(r"^(\s*!include\s+)(\S+)", package_path, text, flags=re.M)

    start = text.find("\n[FV.DXEFV]")
    if start < 0:
        fail("FDF: OVMF's file has no [FV.DXEFV]")
    end = text.find("\n[", start + 1)
    if end < 0:
        fail("FDF: [FV.DXEFV] is the last section")
    ours = (
        "\n#\n# kora: KoraDxe as a platform adds it (KoraPkg), and beside it the\n"
        "# platform stand-in with its data files (KoraOvmfPkg), after every OVMF driver.\n#\n"
        "!include KoraPkg/KoraDxe.fdf.inc\n"
        "INF  KoraOvmfPkg/PlatformStandInDxe/PlatformStandInDxe.inf\n"
        f"FILE FREEFORM = {dec_guid('gKoraOvmfPlatformDataFileGuid')} {{\n"
        f"  SECTION RAW = {data_file}\n"
        "}\n"
        f"FILE FREEFORM = {dec_guid('gKoraOvmfPrimitiveMapFileGuid')} {{\n"
        f"  SECTION RAW = {primitive_map}\n"
        "}\n"
    )
    text = text[:end] + "\n" + ours + text[end:]
    if "\n[Rule.Common.DXE_DRIVER]" not in text:
        fail("FDF: OVMF's file has no DXE driver rule")
    text += "\n# kora: the rule of KoraPkg's binary module.\n!include KoraPkg/KoraRules.fdf.inc\n"
    return text


def main():
    if len(sys.argv) != 5:
        fail(__doc__.strip().splitlines()[-2])
    ovmf, out, data_file, primitive_map = sys.argv[1:]
    out_rel = os.path.basename(os.path.normpath(out))
    with open(os.path.join(ovmf, "OvmfPkgX64.dsc"), encoding="utf-8") as f:
        dsc = derive_dsc(f.read(), out_rel)
    with open(os.path.join(ovmf, "OvmfPkgX64.fdf"), encoding="utf-8") as f:
        fdf = derive_fdf(f.read(), data_file, primitive_map)
    os.makedirs(out, exist_ok=True)
    for name, text in ((f"{PLATFORM}.dsc", dsc), (f"{PLATFORM}.fdf", fdf)):
        with open(os.path.join(out, name), "w", encoding="utf-8") as f:
            f.write(text)


if __name__ == "__main__":
    main()

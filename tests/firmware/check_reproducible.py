#!/usr/bin/env python3
# Copyright (c) 2026, the kora developers.
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Builds the driver image a second time, in a fresh build tree of its own,
and checks that it is byte for byte the image the build made (and that the
primitive map beside it is too). Two builds of one commit must agree: a time
stamp, a path or anything else of the build's moment in the image fails it.

usage: check_reproducible.py CMAKE SOURCE_DIR TOOLCHAIN_FILE BUILT_IMAGE
"""
import filecmp
import os
import subprocess
import sys
import tempfile


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__.strip().splitlines()[-1])
    cmake, source, toolchain, built = sys.argv[1:]
    built_map = os.path.join(os.path.dirname(built), "KoraDxe.prims")
    with tempfile.TemporaryDirectory(prefix="kora-repro-") as tree:
        subprocess.run([cmake, "-S", source, "-B", tree, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                        f"-DCMAKE_TOOLCHAIN_FILE={toolchain}", "-DKORA_FIRMWARE=ON"],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run([cmake, "--build", tree, "--target", "kora_dxe", "-j", "2"],
                       check=True, stdout=subprocess.DEVNULL)
        again = os.path.join(tree, "firmware", "KoraDxe.efi")
        again_map = os.path.join(tree, "firmware", "KoraDxe.prims")
        failures = []
        for first, second in ((built, again), (built_map, again_map)):
            if not filecmp.cmp(first, second, shallow=False):
                a, b = open(first, "rb").read(), open(second, "rb").read()
                at = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
                failures.append(f"{os.path.basename(first)}: the second build differs "
                                f"(sizes {len(a)} and {len(b)}, first difference at byte {at:#x})")
        if failures:
            sys.exit("\n".join(failures))
    print("two builds gave byte-identical KoraDxe.efi and KoraDxe.prims")


if __name__ == "__main__":
    main()

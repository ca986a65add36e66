#!/usr/bin/env bash
# Copyright (c) 2026, the kora developers.
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Builds and runs every test: the host build, the same under AddressSanitizer
# and UndefinedBehaviorSanitizer, the firmware image with its header check,
# a bounded run of each fuzz target, and the VM stage: the firmware image on
# OVMF in QEMU compared with the simulation, and Linux on its table (one
# virtual machine per processor); then the dispatched stage: OVMF built with
# the driver in its DXE firmware volume (the first build takes minutes and
# is cached in ~/.cache/kora), each shipped platform it can express compared
# with the simulation.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

jobs=$(nproc)
for preset in host asan firmware fuzz; do
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== $preset: test"
  ctest --preset "$preset" -j "$jobs"
done

echo "=== vm: the firmware image on OVMF in QEMU, and Linux on its table"
ctest --preset vm -j "$jobs"

echo "=== dispatched: OVMF built from Debian's edk2 source with the driver in its firmware volume"
ctest --preset dispatched -j "$jobs"

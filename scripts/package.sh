#!/usr/bin/env bash
# Copyright (c) 2026, the kora developers.
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Builds the firmware image and kora, then the Debian package of kora with
# everything an install holds, the firmware image included:
# build/package/kora_VERSION_amd64.deb. Install it with
#   sudo apt install ./build/package/kora_*_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)
cmake --preset firmware >/dev/null
cmake --build --preset firmware -j "$jobs"
cmake --preset host >/dev/null
cmake --build --preset host -j "$jobs" --target kora
cpack -G DEB --config build/host/CPackConfig.cmake -B build/package

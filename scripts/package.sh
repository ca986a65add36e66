#!/usr/bin/env bash
# Copyright (c) 2026, the kora developers.
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Builds the firmware image and kora, then the Debian package of kora with
# everything an install holds, the firmware image included, and checks it
# with lintian: build/package/kora_VERSION_amd64.deb.
#   scripts/package.sh [-j N]
# -j N (or --jobs N) builds with N jobs, all processors by default. Install
# the package with
#   sudo apt install ./build/package/kora_*_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh
if ((${#args[@]})); then
  echo "scripts/package.sh: unexpected argument \"${args[0]}\"; it takes only -j N" >&2
  exit 2
fi
scripts/deps.sh
cmake --preset firmware >/dev/null
cmake --build --preset firmware -j "$jobs"
cmake --preset host >/dev/null
cmake --build --preset host -j "$jobs" --target kora
cpack -G DEB --config build/host/CPackConfig.cmake -B build/package
# No error and no warning but the overrides the package carries (the
# README says why each is there).
lintian --fail-on error,warning build/package/kora_*_amd64.deb

#!/usr/bin/env bash
# Copyright (c) 2026, the kora developers.
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Builds the host configuration and boots the driver on the built-in default
# platform.
#   scripts/boot.sh [-j N] [KORA BOOT OPTIONS ...]
# -j N (or --jobs N) builds with N jobs, all processors by default; the
# other arguments go to `kora boot`.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh
scripts/deps.sh
cmake --preset host >/dev/null
cmake --build --preset host -j "$jobs" --target kora
exec build/host/tools/kora/kora boot "${args[@]}"

#!/usr/bin/env bash
# Copyright (c) 2026, the kora developers.
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Builds the host configuration and boots the driver on the built-in default
# platform. Extra arguments go to `kora boot`.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset host >/dev/null
cmake --build --preset host -j "$(nproc)" --target kora
exec build/host/tools/kora/kora boot "$@"

#!/usr/bin/env bash
# Builds and runs every test: the host build, the same under AddressSanitizer
# and UndefinedBehaviorSanitizer, and the firmware image with its header
# check.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

jobs=$(nproc)
for preset in host asan firmware; do
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== $preset: test"
  ctest --preset "$preset" -j "$jobs"
done

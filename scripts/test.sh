#!/usr/bin/env bash
# Builds and runs every test: the host build, the same under AddressSanitizer
# and UndefinedBehaviorSanitizer, the firmware image with its header check,
# and a bounded run of each fuzz target.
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

#!/usr/bin/env bash
# Copyright (c) 2026, the kora developers.
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Runs the tests that drive acpiexec many times over, many copies at once, to
# show that their results do not depend on how the scheduler interleaves
# acpiexec's threads. Not part of CI: run it by hand after changing the
# harness.
#
#   scripts/stress-harness.sh [-c COPIES] [-r REPEATS] [-p CPUS] [-b BUILD] [-f FILTER]
#
#   -c  copies of the test programs run at the same time (default: nproc)
#   -r  repeats of the filtered tests in each copy (default: 20)
#   -p  CPUs to run on, as taskset takes them, e.g. 0,1 (default: all)
#   -b  build folder (default: build/host)
#   -f  gtest filter of the acpiexec tests
#       (default: Harness*:Process*:Catalogue*:Fanout*:Port*:Entry*)
#
# Every copy runs the acpiexec tests and the `kora call` command tests. The
# script prints the runs and failures, lists the failing tests and the test
# programs that did not end well (one that crashed lists no failed test), and
# exits 1 if there is any.
set -euo pipefail
cd "$(dirname "$0")/.."

copies=$(nproc)
repeats=20
cpus=""
build=build/host
filter='Harness*:Process*:Catalogue*:Fanout*:Port*:Entry*'
while getopts "c:r:p:b:f:" option; do
  case "$option" in
    c) copies=$OPTARG ;;
    r) repeats=$OPTARG ;;
    p) cpus=$OPTARG ;;
    b) build=$OPTARG ;;
    f) filter=$OPTARG ;;
    *) sed -n '4,21p' "$0" >&2; exit 2 ;;
  esac
done

acpi_tests=$build/tests/acpi/kora_acpi_tests
command_tests=$build/tests/kora/kora_command_tests
for program in "$acpi_tests" "$command_tests"; do
  [[ -x $program ]] || { echo "stress-harness: $program is not built" >&2; exit 2; }
done

pin=()
[[ -n $cpus ]] && pin=(taskset -c "$cpus")

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
echo "stress-harness: $copies copies x $repeats repeats on CPUs ${cpus:-all}"
start=$SECONDS
for ((copy = 0; copy < copies; ++copy)); do
  (
    "${pin[@]}" "$acpi_tests" --gtest_filter="$filter" --gtest_repeat="$repeats" >"$logs/acpi.$copy" 2>&1 ||
      echo "$acpi_tests, copy $copy: exit status $?" >>"$logs/exits"
    "${pin[@]}" "$command_tests" --gtest_filter='Call*' --gtest_repeat="$repeats" >"$logs/call.$copy" 2>&1 ||
      echo "$command_tests, copy $copy: exit status $?" >>"$logs/exits"
  ) &
done
wait

runs=$(cat "$logs"/* | grep -c '^\[       OK \]' || true)
failures=$(cat "$logs"/* | grep -c '^\[  FAILED  \] [A-Za-z].*(' || true)
echo "stress-harness: $runs passed runs, $failures failed runs in $((SECONDS - start)) s"
if ((failures > 0)) || [[ -s $logs/exits ]]; then
  cat "$logs"/* | grep '^\[  FAILED  \] [A-Za-z].*(' | sed 's/ (.*//' | sort | uniq -c || true
  sort "$logs/exits" 2>/dev/null || true
  exit 1
fi

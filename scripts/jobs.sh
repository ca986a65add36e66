# Copyright (c) 2026, the kora developers.
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Sourced by the build scripts: takes -j N, --jobs N, -jN or --jobs=N off
# the front of the script's arguments into $jobs (all processors when none
# is given) and leaves the rest in the array args.
jobs=$(nproc)
args=("$@")
case "${args[0]:-}" in
  -j | --jobs)
    jobs=${args[1]:-}
    args=("${args[@]:2}")
    ;;
  -j* | --jobs=*)
    jobs=${args[0]#-j}
    jobs=${jobs#--jobs=}
    args=("${args[@]:1}")
    ;;
esac
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "$(basename "$0"): -j takes a number of jobs (1 or more), found \"$jobs\"" >&2
  exit 2
fi

#!/bin/sh
# Copyright (c) 2026, the kora developers.
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Builds the initramfs kora vm --linux boots: a static busybox and the init
# script, as a newc cpio archive whose bytes depend only on its inputs.
# Usage: build_initramfs.sh BUSYBOX INIT OUTPUT
set -eu
busybox=$1 init=$2 output=$3
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/bin" "$root/dev" "$root/proc" "$root/sys"
cp "$busybox" "$root/bin/busybox"
cp "$init" "$root/init"
chmod 0755 "$root/bin/busybox" "$root/init"
find "$root" -exec touch -h -d @0 {} +
(cd "$root" && find . | LC_ALL=C sort | cpio --quiet -o -H newc -R 0:0 --reproducible) > "$output.tmp"
mv "$output.tmp" "$output"

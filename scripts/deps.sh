#!/usr/bin/env bash
# Copyright (c) 2026, the kora developers.
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Installs the Debian packages the build and the tests need, when missing
# (with sudo when not run as root):
#   scripts/deps.sh              all of them, and the headers of the guest's kernel
#   scripts/deps.sh PACKAGE ...  these alone: what a build script needs, for
#                                a run outside the test command
set -euo pipefail

packages=(
  cmake ninja-build g++ python3
  clang-14 lld-14 lld libclang-rt-14-dev
  acpica-tools
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libcli11-dev
  # the Debian package: dpkg-deb, dpkg-shlibdeps and the file command CPack runs,
  # help2man for its man pages, lintian to check it, bash-completion to try
  # its completion as a shell loads it
  dpkg dpkg-dev file help2man lintian bash-completion
  # the VM stage: OVMF in QEMU, a Debian kernel and its busybox initramfs, and
  # make for the kbuild of the guest's call module (its headers follow below)
  qemu-system-x86 ovmf linux-image-amd64 busybox-static cpio make
  # the dispatched stage: OVMF built from Debian's edk2 source
  # (scripts/ovmf-dispatched.sh; dpkg-dev above fetches it)
  nasm uuid-dev
)
(($#)) && packages=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
updated=""
install() {
  echo "kora: installing $*" >&2
  [ -n "$updated" ] || $sudo apt-get update -qq
  updated=1
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$@"
}

if ((${#missing[@]})); then
  install "${missing[@]}"
fi
(($#)) && exit 0

# The guest's call module builds against the headers of the kernel kora vm
# --linux boots (the newest /boot/vmlinuz-*, as vm/linux/CMakeLists.txt
# picks it), whatever kernel this machine runs.
kernel=$(find /boot -maxdepth 1 -name 'vmlinuz-*' -printf '%f\n' | LC_ALL=C sort | tail -n 1)
if [ -z "$kernel" ]; then
  echo "kora: no /boot/vmlinuz-* after installing linux-image-amd64" >&2
  exit 1
fi
headers="linux-headers-${kernel#vmlinuz-}"
if ! dpkg-query -W -f='${Status}' "$headers" 2>/dev/null | grep -q "install ok installed"; then
  install "$headers" || {
    echo "kora: cannot install $headers, the headers of /boot/$kernel, which kora vm --linux boots;" \
      "apt-get install linux-image-amd64 brings the newest kernel, whose headers the archive has" >&2
    exit 1
  }
fi

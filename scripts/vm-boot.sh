#!/usr/bin/env bash
# Copyright (c) 2026, the kora developers.
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Boots one platform data file on OVMF in QEMU: lays out the ESP with the
# test application, the driver image and its primitive map, runs the VM
# with a time-out and leaves the logs. The dump (vm/vm_format.h) is in
# OUTDIR/debugcon.log; the firmware's console in OUTDIR/serial.log.
#
# usage: scripts/vm-boot.sh DATA.BIN OUTDIR [SECONDS]
#   FIRMWARE_BUILD  the firmware preset's build folder (default build/firmware)
#   OVMF_CODE, OVMF_VARS  the firmware images (default Debian's OVMF_*_4M.fd)
#   PRIMITIVE_MAP   the primitive map to put beside the driver (default the build's)
#   VM_SMM=1        boot the SMM build of OVMF (OVMF_CODE_4M.secboot.fd) with SMM on
set -euo pipefail
if [[ $# -lt 2 ]]; then
  sed -n '2,12p' "$0" >&2
  exit 2
fi
data=$1
out=$2
seconds=${3:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FIRMWARE_BUILD:-$root/build/firmware}
machine=q35,accel=tcg
smm=()
if [[ ${VM_SMM:-0} == 1 ]]; then
  code=${OVMF_CODE:-/usr/share/OVMF/OVMF_CODE_4M.secboot.fd}
  machine=q35,accel=tcg,smm=on
  smm=(-global driver=cfi.pflash01,property=secure,value=on)
else
  code=${OVMF_CODE:-/usr/share/OVMF/OVMF_CODE_4M.fd}
fi
vars=${OVMF_VARS:-/usr/share/OVMF/OVMF_VARS_4M.fd}
prims=${PRIMITIVE_MAP:-$build/firmware/KoraDxe.prims}

for f in "$data" "$build/vm/app/KoraVmTest.efi" "$build/firmware/KoraDxe.efi" \
         "$prims" "$code" "$vars"; do
  [[ -f $f ]] || { echo "vm-boot: missing $f" >&2; exit 2; }
done
command -v qemu-system-x86_64 >/dev/null || { echo "vm-boot: qemu-system-x86_64 missing (apt-get install qemu-system-x86)" >&2; exit 2; }

mkdir -p "$out/esp/EFI/BOOT" "$out/esp/EFI/KORA"
cp "$build/vm/app/KoraVmTest.efi" "$out/esp/EFI/BOOT/BOOTX64.EFI"
cp "$build/firmware/KoraDxe.efi" "$out/esp/EFI/KORA/KORADXE.EFI"
cp "$prims" "$out/esp/EFI/KORA/KORADXE.PRIMS"
cp "$data" "$out/esp/EFI/KORA/PLATFORM.BIN"
cp "$vars" "$out/OVMF_VARS.fd"
rm -f "$out/debugcon.log" "$out/serial.log"

status=0
timeout --foreground -k 5 "$seconds" qemu-system-x86_64 \
  -machine "$machine" "${smm[@]}" -m 256 -nographic -no-reboot -nic none \
  -drive if=pflash,format=raw,unit=0,readonly=on,file="$code" \
  -drive if=pflash,format=raw,unit=1,file="$out/OVMF_VARS.fd" \
  -drive format=raw,file=fat:rw:"$out/esp" \
  -debugcon file:"$out/debugcon.log" -global isa-debugcon.iobase=0x402 \
  -serial file:"$out/serial.log" -monitor none </dev/null || status=$?
if [[ $status -eq 124 ]]; then
  echo "vm-boot: the VM did not power off within ${seconds}s" >&2
fi
grep -q '^KORAVM END_ ' "$out/debugcon.log" 2>/dev/null || { echo "vm-boot: the dump has no END_ record" >&2; exit 1; }
exit "$status"

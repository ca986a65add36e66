#!/bin/bash
# Copyright (c) 2026, the kora developers.
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Boots one platform data file (kora vm-data writes one; the formats are in
# vm/vm_format.h) on OVMF in QEMU: lays out the ESP with the test
# application, the driver image and its primitive map, runs the VM with a
# time-out and leaves the ESP and the logs. The dump is in
# OUTDIR/debugcon.log, the firmware's console in OUTDIR/serial.log.
# Installed as lib/kora/vm-boot.sh, it boots the installed image and
# application; in the source tree, the firmware preset's build.
#
# usage: vm-boot.sh DATA.BIN OUTDIR [SECONDS]
#   OVMF_CODE, OVMF_VARS  the firmware images (default Debian's OVMF_*_4M.fd), as for kora vm
#   KORA_FIRMWARE_IMAGE, KORA_VM_APP  the driver image and the application, as for kora vm
#   FIRMWARE_BUILD  the firmware preset's build folder (default build/firmware; not for an install)
#   PRIMITIVE_MAP   the primitive map to put beside the driver (default the image's)
#   VM_SMM=1        boot the SMM build of OVMF (OVMF_CODE_4M.secboot.fd) with SMM on
set -euo pipefail
if [[ $# -lt 2 ]]; then
  sed -n '/^# usage:/,/^set /p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
  exit 2
fi
data=$1
out=$2
seconds=${3:-60}
here=$(cd "$(dirname "$0")" && pwd)
if [[ -z ${FIRMWARE_BUILD:-} && -f $here/kora.aml ]]; then
  # The install's lib/kora, with the table template and the images.
  image=$here/KoraDxe.efi
  app=$here/vm/KoraVmTest.efi
else
  build=${FIRMWARE_BUILD:-$here/../build/firmware}
  image=$build/firmware/KoraDxe.efi
  app=$build/vm/app/KoraVmTest.efi
fi
image=${KORA_FIRMWARE_IMAGE:-$image}
app=${KORA_VM_APP:-$app}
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
prims=${PRIMITIVE_MAP:-${image%.*}.prims}

for f in "$data" "$app" "$image" "$prims" "$code" "$vars"; do
  [[ -f $f ]] || { echo "vm-boot: missing $f" >&2; exit 2; }
done
command -v qemu-system-x86_64 >/dev/null || { echo "vm-boot: qemu-system-x86_64 missing (apt-get install qemu-system-x86)" >&2; exit 2; }

mkdir -p "$out/esp/EFI/BOOT" "$out/esp/EFI/KORA"
cp "$app" "$out/esp/EFI/BOOT/BOOTX64.EFI"
cp "$image" "$out/esp/EFI/KORA/KORADXE.EFI"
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

// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// KoraVmTest.efi: the EFI application that runs the shipped driver image on
// OVMF in QEMU. It reads a platform data file from the ESP, supplies what
// OVMF lacks (debug print, PCIe services and SMM communication protocols,
// PCD tokens 455/456 over OVMF's PCD protocol, the processor's MSR, CPUID
// and port answers through breakpoints on the image's primitives), carries
// out the data file's actions and dumps what the driver did to the debug
// console. vm/vm_format.h holds every byte format it shares with the host;
// vm/core/ the work it shares with the platform shim of the dispatched
// firmware build (the dump, the data file, the processor's answers).
#pragma once
#include "uefi/acpi.h"
#include "uefi/guids.h"
#include "uefi/protocols/cpu_arch.h"
#include "uefi/protocols/pcd.h"
#include "uefi/system_table.h"
#include "vm/core/vm_core.h"

namespace vmapp {

extern EFI_HANDLE gImage;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;

// A boot service whose slot EFI_BOOT_SERVICES keeps opaque, at its type.
template <typename Function>
Function Service(VOID *Slot) {
  return reinterpret_cast<Function>(Slot);
}

VOID *AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size);  // null on failure

// The breakpoint handler on the CPU architectural protocol (emulation.cpp);
// the answers are the shared core's.
BOOLEAN InstallBreakpointHandler(VOID);
// Runs the end dump and never returns (main.cpp).
[[noreturn]] VOID FinishRun(UINT32 Result);

// --- The protocols the application supplies (protocols.cpp).
BOOLEAN PreparePlatform(VOID);       // PCD values, topology copy, HOB list entry; before any action
VOID WithdrawFirmwareProtocols(VOID);
EFI_STATUS InstallPlatformProtocol(UINT32 Protocol);
VOID RestoreHobList(VOID);          // OVMF's own HOB list entry back

}  // namespace vmapp

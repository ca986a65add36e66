// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// KoraVmTest.efi: the EFI application that runs the shipped driver image on
// OVMF in QEMU. It reads a platform data file from the ESP, supplies what
// OVMF lacks (debug print, PCIe services and SMM communication protocols,
// PCD tokens 455/456 over OVMF's PCD protocol, the processor's MSR, CPUID
// and port answers through breakpoints on the image's primitives), carries
// out the data file's actions and dumps what the driver did to the debug
// console. vm/vm_format.h holds every byte format it shares with the host.
#pragma once
#include "uefi/acpi.h"
#include "uefi/guids.h"
#include "uefi/protocols/cpu_arch.h"
#include "uefi/protocols/pcd.h"
#include "uefi/system_table.h"
#include "vm/vm_format.h"

namespace vmapp {

extern EFI_HANDLE gImage;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;

// A boot service whose slot EFI_BOOT_SERVICES keeps opaque, at its type.
template <typename Function>
Function Service(VOID *Slot) {
  return reinterpret_cast<Function>(Slot);
}

// --- Small helpers (helpers.cpp).
VOID CopyBytes(VOID *Destination, const VOID *Source, UINTN Length);
VOID ZeroBytes(VOID *Buffer, UINTN Length);
BOOLEAN SameBytes(const VOID *A, const VOID *B, UINTN Length);
UINTN AsciiLength(const CHAR8 *Text, UINTN Max);
VOID *AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size);  // null on failure
// One sequence number for every event of the run, from 1.
UINT64 NextSeq(VOID);
UINT64 CurrentSeq(VOID);

// --- The debug console dump (dump.cpp). A record is written as one line:
// DumpStart, any number of DumpBytes, DumpFinish.
VOID DumpStart(const CHAR8 Tag[4]);
VOID DumpBytes(const VOID *Bytes, UINTN Length);
VOID DumpFinish(VOID);
VOID DumpRecord(const CHAR8 Tag[4], const VOID *Bytes, UINTN Length);
// NOTE and FAIL: a text, with an optional value printed in hex after it.
VOID DumpText(const CHAR8 Tag[4], const CHAR8 *Text);
VOID DumpTextValue(const CHAR8 Tag[4], const CHAR8 *Text, UINT64 Value);

// --- The platform data file (data.cpp), parsed once at start.
struct PlatformData {
  const KORA_VM_DATA_HEADER *Header;
  const KORA_VM_CPU *Cpu;                // null: all defaults
  const KORA_VM_TOPOLOGY *Topology;      // null: no PCIe topology record
  const UINT8 *TopologyBytes;
  const KORA_VM_HOB_LIST *HobList;       // null: no HOB list entry
  const UINT8 *HobListBytes;
  const KORA_VM_PCD *Pcd;                // null: both tokens 0
  const KORA_VM_LINUX *Linux;            // null: power off after the dump
  const UINT8 *LinuxCommandLine;
  UINT32 ActionCount;
};
extern PlatformData gData;
// Checks the whole file; on a fault writes FAIL and returns FALSE.
BOOLEAN ParseData(const UINT8 *File, UINTN Size);
// Iteration over the records of one type; Index counts from 0. Returns
// null past the last one.
const KORA_VM_RECORD_HEADER *FindRecord(UINT32 Type, UINT32 Index);
inline const UINT8 *RecordPayload(const KORA_VM_RECORD_HEADER *Record) {
  return reinterpret_cast<const UINT8 *>(Record + 1);
}

// --- The emulated processor (emulation.cpp).
BOOLEAN InstallBreakpointHandler(VOID);
// Checks the primitive map against the loaded image and patches INT3 at
// every primitive; on a mismatch writes FAIL and returns FALSE.
BOOLEAN PatchImage(const UINT8 *Map, UINTN MapSize, UINT8 *ImageBase, UINT64 ImageSize);
// Where a cut fatal-error stop resumes: the caller's stack pointer is kept
// before each action so that the dump can run on it after the cut.
extern UINT64 gCutStack;
extern UINT32 gCurrentAction;
// Runs the end dump and never returns (main.cpp).
[[noreturn]] VOID FinishRun(UINT32 Result);

// --- The protocols the application supplies (protocols.cpp).
BOOLEAN PreparePlatform(VOID);       // PCD values, topology copy, HOB list entry; before any action
VOID WithdrawFirmwareProtocols(VOID);
EFI_STATUS InstallPlatformProtocol(UINT32 Protocol);
UINT64 PcdToken(UINTN Token);        // the wrapper's value of token 455 or 456
// The RECORD_S3_TABLE action: EFI_NOT_FOUND when token 455 is 0.
EFI_STATUS RecordS3Table(const UINT8 *Bytes, UINTN Size);
const UINT8 *RecordedS3Table(UINTN *Size);
VOID RestoreHobList(VOID);          // OVMF's own HOB list entry back

}  // namespace vmapp

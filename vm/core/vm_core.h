// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The VM's shared core: what the VM test application (vm/app, on stock
// OVMF) and the platform shim (edk2/KoraOvmfPkg, dispatched by an OVMF
// built with the driver in it) do alike, in C so that EDK2's build
// compiles the same files. It holds the dump channel, the platform data
// file, the processor primitives answered through breakpoints on the
// driver image, and the recorders behind the platform's protocols. Every
// byte format is vm/vm_format.h's.
//
// A host (the application or the shim) supplies the platform's services
// (pool, protocol installation, the breakpoint registration) and the end
// of a run (VmHostFinish); the core calls no firmware service itself.
#pragma once
#include "core_base.h"
#include "data_reader.h"
#include "../vm_format.h"

#ifdef __cplusplus
extern "C" {
#endif

// --- Memory helpers and the run's sequence counter (helpers.c).
VOID CopyBytes(VOID *Destination, const VOID *Source, UINTN Length);
VOID ZeroBytes(VOID *Buffer, UINTN Length);
BOOLEAN SameBytes(const VOID *A, const VOID *B, UINTN Length);
UINTN AsciiLength(const CHAR8 *Text, UINTN Max);
// One sequence number for every event of the run, from 1.
UINT64 NextSeq(VOID);
UINT64 CurrentSeq(VOID);

// --- The debug console dump (dump.c). A record is written as one line:
// DumpStart, any number of DumpBytes, DumpFinish; interrupts stay off in
// between, so that no firmware output lands inside the line.
VOID DumpStart(const CHAR8 Tag[4]);
VOID DumpBytes(const VOID *Bytes, UINTN Length);
VOID DumpFinish(VOID);
VOID DumpRecord(const CHAR8 Tag[4], const VOID *Bytes, UINTN Length);
// NOTE and FAIL: a text, with an optional value printed in hex after it.
VOID DumpText(const CHAR8 Tag[4], const CHAR8 *Text);
VOID DumpTextValue(const CHAR8 Tag[4], const CHAR8 *Text, UINT64 Value);

// --- The platform data file (data.c), read once at start by the format's
// one reader (data_reader.h).
typedef KORA_VM_DATA PlatformData;
extern PlatformData gData;
// BEGN, the run's first record: the dump's version, and the file's version
// and record count when File starts with a data file's header (0 when it
// does not: ParseData then says why).
VOID DumpBegin(const UINT8 *File, UINTN Size);
// Checks the whole file; on a fault writes FAIL and returns FALSE.
BOOLEAN ParseData(const UINT8 *File, UINTN Size);
// Iteration over the records of one type; Index counts from 0. Returns
// null past the last one.
const KORA_VM_RECORD_HEADER *FindRecord(UINT32 Type, UINT32 Index);
static inline const UINT8 *RecordPayload(const KORA_VM_RECORD_HEADER *Record) { return KoraVmRecordPayload(Record); }

// --- The platform's services (platform.c): the state and the records
// behind the debug print, PCIe services, SMM communication and PCD
// protocols a host installs, whose functions only call these.
//
// The token presets and the topology copy from the data file; with a HOB
// list record, its copy (EfiEndOfHobList set), which the host puts in the
// configuration table. FALSE (and FAIL) when pool runs out.
BOOLEAN PreparePlatformData(VOID **HobList);
// One call of the debug print protocol's Print: DMSG with the argument
// slots the format's grammar takes.
VOID RecordMessage(UINT64 Level, const CHAR8 *Format, const UINT64 *Slots);
// GetPcieTopology: the data's status and the copy of its topology.
EFI_STATUS AnswerTopology(VOID **Topology);
// One call of Communicate: SMMC with the S3 table as SMM would read it.
EFI_STATUS RecordCommunicate(const VOID *Buffer, const UINTN *Size);
// PCD tokens 455 and 456: served here (PCD_ records); other tokens are the
// firmware's.
BOOLEAN PcdTokenServed(UINTN Token);
UINT64 PcdServedGet64(UINTN Token);
VOID PcdServedSet64(UINTN Token, UINT64 Value);
UINT64 PcdToken(UINTN Token);  // the value, without a record
// RECORD_S3_TABLE: the table another driver's save routine built, placed
// in pool and named by the private data token 455 names; EFI_NOT_FOUND when
// the token is 0.
EFI_STATUS RecordS3Table(const UINT8 *Bytes, UINTN Size);
const UINT8 *RecordedS3Table(UINTN *Size);
// Pool of the host's firmware; null when there is none.
VOID *VmHostAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size);

// --- The end of a run (end_dump.c).
//
// Rsdp: the host's ACPI 2.0 configuration table entry (null: none yet).
//
// The XSDT's tables now: those that appear later are the run's. FALSE
// when there is no XSDT yet.
BOOLEAN SnapshotTables(const VOID *Rsdp);
// The XSDT's tables now that were not there at the snapshot: the ones the
// end dump names (the host takes this when nothing but the driver could
// have added a table since).
VOID TakeRunTables(const VOID *Rsdp);
// TABL (the run's tables), HEAP (the list Heap heads, or a NOTE when null),
// S3PD and END_ with Result.
VOID DumpEndOfRun(const VOID *Rsdp, const HEAP_BUFFER_PROTOCOL *Heap, UINT32 Result);
// END_ of a run that failed before its first action: nothing to dump.
VOID DumpEarlyEnd(VOID);

// --- The emulated processor (processor.c). QEMU's TCG processor reads the
// driver's MSRs as 0, so every primitive of the driver image starts with
// INT3 and the breakpoint handler answers it from the data file.
//
// Loads the data's MSR file and time-stamp counter; once, before the
// first breakpoint.
VOID LoadProcessor(VOID);
// Checks the primitive map against the loaded image and patches INT3 at
// every primitive; on a mismatch writes FAIL and returns FALSE.
BOOLEAN PatchImage(const UINT8 *Map, UINTN MapSize, UINT8 *ImageBase, UINT64 ImageSize);
// Writes one byte of an image's code, also where the firmware mapped it
// read-only.
VOID WriteCodeByte(UINT8 *Address, UINT8 Value);
// The body of the breakpoint handler: answers the primitive the context
// stopped at and returns to its caller, or cuts the run (a fatal-error
// stop that holds, a wait that never ends, a breakpoint of no primitive).
VOID AnswerBreakpoint(EFI_SYSTEM_CONTEXT_X64 *Context);
// Where a cut resumes: VmHostFinish runs on a stack below this address.
extern UINT64 gCutStack;
// The action (0-based) in whose course a cut fatal-error stop happened.
extern UINT32 gCurrentAction;
// The end of a run, supplied by the host: the end dump; never returns.
// Result: 0 done, 1 failed, 2 cut at a fatal-error stop (END_).
__attribute__((noreturn)) VOID VmHostFinish(UINT32 Result);

#ifdef __cplusplus
}
#endif

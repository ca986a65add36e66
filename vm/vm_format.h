// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The two byte formats between the host and the VM test application
// (KoraVmTest.efi), and the primitive map the firmware build emits for it.
//
//  (a) The platform data file, written by the host from a platform
//      description and read by the application from the ESP: a header and
//      a sequence of records (type, length, payload), every one 8-byte
//      aligned. The set-up records (MSRs, CPUID, topology, HOB list, PCD)
//      are applied before anything runs; the action records are then
//      carried out in file order (install a protocol, start an image,
//      record the S3 table, signal ready-to-boot), the order the simulation
//      runs the same description in.
//  (b) The dump, written by the application to the debug console (I/O port
//      0x402) as text lines "KORAVM TAG HEX\n": a four-character tag and
//      the record's payload, a packed little-endian structure below, as
//      lower-case hex digits. Every other line of the log (the firmware's
//      own output) is ignored. The dump opens with BEGN and closes with
//      END_; a log without END_ was cut (the VM died or timed out).
//  (c) The primitive map (KoraDxe.prims next to KoraDxe.efi): the image
//      addresses of the driver's processor primitives and the bytes each
//      one starts with, so that the application can check them and put a
//      breakpoint there.
//
// Everything is little-endian and packed; the static_asserts pin every
// offset. A reader refuses a magic or a version it does not know.
#pragma once
// EDK2's build of the platform stand-in brings EDK2's own base types.
#if !defined(__BASE_H__)
#include "uefi/uefi_types.h"
#endif

// Where the host puts the files on the ESP (FAT, case-insensitive).
#define KORA_VM_DATA_PATH u"\\EFI\\KORA\\PLATFORM.BIN"
#define KORA_VM_DRIVER_PATH u"\\EFI\\KORA\\KORADXE.EFI"
#define KORA_VM_PRIMITIVES_PATH u"\\EFI\\KORA\\KORADXE.PRIMS"
#define KORA_VM_KERNEL_PATH u"\\EFI\\KORA\\VMLINUZ.EFI"  // with a LINUX record only

#pragma pack(push, 1)

// ---------------------------------------------------------------------------
// (a) Platform data file
// ---------------------------------------------------------------------------

#define KORA_VM_DATA_MAGIC 0x31444D5641524F4Bull  // "KORAVMD1"
#define KORA_VM_DATA_VERSION 1u

typedef struct {
  UINT64 Magic;           // KORA_VM_DATA_MAGIC
  UINT32 Version;         // KORA_VM_DATA_VERSION
  UINT32 HeaderSize;      // sizeof(KORA_VM_DATA_HEADER); records start here
  UINT32 TotalSize;       // the whole file, header included
  UINT32 RecordCount;
  UINT32 StopCutSteps;    // display writes of a fatal-error stop before it is cut (0: 6, one cycle)
  UINT32 Reserved;
} KORA_VM_DATA_HEADER;
static_assert(sizeof(KORA_VM_DATA_HEADER) == 32, "data header size");
static_assert(OFFSET_OF(KORA_VM_DATA_HEADER, Version) == 8, "Version offset");
static_assert(OFFSET_OF(KORA_VM_DATA_HEADER, TotalSize) == 16, "TotalSize offset");
static_assert(OFFSET_OF(KORA_VM_DATA_HEADER, StopCutSteps) == 24, "StopCutSteps offset");

// Every record: this header, Length payload bytes, then zero bytes up to
// the next multiple of 8.
typedef struct {
  UINT32 Type;    // KORA_VM_REC_*
  UINT32 Length;  // payload bytes after this header
} KORA_VM_RECORD_HEADER;
static_assert(sizeof(KORA_VM_RECORD_HEADER) == 8, "record header size");

#define KORA_VM_REC_MSR 1       // KORA_VM_MSR; one per MSR; unlisted MSRs read 0
#define KORA_VM_REC_CPUID 2     // KORA_VM_CPUID; one per leaf; unlisted leaves give zeros
#define KORA_VM_REC_CPU 3       // KORA_VM_CPU; at most one (absent: all zero, default steps)
#define KORA_VM_REC_TOPOLOGY 4  // KORA_VM_TOPOLOGY + the topology record bytes
#define KORA_VM_REC_HOB_LIST 5  // KORA_VM_HOB_LIST + the HOB list bytes
#define KORA_VM_REC_PCD 6       // KORA_VM_PCD; at most one
#define KORA_VM_REC_ACTION 7    // KORA_VM_ACTION (+ payload for some kinds)
#define KORA_VM_REC_LINUX 8     // KORA_VM_LINUX; at most one: boot Linux after the dump

typedef struct {
  UINT32 Index;
  UINT32 Reserved;
  UINT64 Value;
} KORA_VM_MSR;
static_assert(sizeof(KORA_VM_MSR) == 16, "MSR record size");
static_assert(OFFSET_OF(KORA_VM_MSR, Value) == 8, "MSR value offset");

#define KORA_VM_CPUID_ANY_SUBLEAF 1u  // Flags bit 0: the answer holds for every ECX

typedef struct {
  UINT32 Leaf;
  UINT32 Subleaf;  // ignored with KORA_VM_CPUID_ANY_SUBLEAF
  UINT32 Flags;
  UINT32 Eax;
  UINT32 Ebx;
  UINT32 Ecx;
  UINT32 Edx;
  UINT32 Reserved;
} KORA_VM_CPUID;
static_assert(sizeof(KORA_VM_CPUID) == 32, "CPUID record size");
static_assert(OFFSET_OF(KORA_VM_CPUID, Eax) == 12, "CPUID Eax offset");

// The probe leaf (EAX = 0xBACCD00B) answers ProbeSi in SI whatever its
// record says. The time-stamp counter is virtual: it starts at TscStart,
// every read returns it and then adds RdtscStep, every PAUSE adds PauseStep
// (0 for either step: the simulation's defaults, 16 and 1 << 24).
typedef struct {
  UINT16 ProbeSi;
  UINT16 Reserved[3];
  UINT64 TscStart;
  UINT64 RdtscStep;
  UINT64 PauseStep;
} KORA_VM_CPU;
static_assert(sizeof(KORA_VM_CPU) == 32, "CPU record size");
static_assert(OFFSET_OF(KORA_VM_CPU, TscStart) == 8, "TscStart offset");
static_assert(OFFSET_OF(KORA_VM_CPU, PauseStep) == 24, "PauseStep offset");

// The PCIe services protocol's GetPcieTopology returns Status and hands
// out the address of a copy of the bytes that follow, or null when
// KORA_VM_TOPOLOGY_NONE is set (then no bytes follow).
#define KORA_VM_TOPOLOGY_NONE 1u

typedef struct {
  UINT64 Status;
  UINT32 Flags;
  UINT32 Size;  // topology bytes that follow
  // UINT8 Bytes[Size];
} KORA_VM_TOPOLOGY;
static_assert(sizeof(KORA_VM_TOPOLOGY) == 16, "topology record size");

// The HOB list the driver finds in the configuration table: a copy of the
// bytes that follow (placed 8-byte aligned) replaces OVMF's HOB list entry
// while the actions run; the application then writes the address of the
// copy's byte EndOffset into the hand-off table's EfiEndOfHobList (offset
// 48), as the previous boot phase would. Without this record the
// configuration table holds no HOB list entry while the actions run.
typedef struct {
  UINT32 EndOffset;  // of the end-of-list HOB; ~0u: leave EfiEndOfHobList as given
  UINT32 Size;       // HOB list bytes that follow
  // UINT8 Bytes[Size];
} KORA_VM_HOB_LIST;
static_assert(sizeof(KORA_VM_HOB_LIST) == 8, "HOB list record size");

// PCD tokens 455 and 456 as the platform sets them before the images run.
// With KORA_VM_PCD_PRESET_PRIVATE_DATA token 455 holds the address of 16
// zero bytes of EfiRuntimeServicesData pool (private data an earlier driver
// created); otherwise 0. SmmCommBufferSize bytes of zeroed
// EfiRuntimeServicesData pool back token 456; 0 leaves the token 0.
#define KORA_VM_PCD_PRESET_PRIVATE_DATA 1u

typedef struct {
  UINT32 Flags;
  UINT32 SmmCommBufferSize;
} KORA_VM_PCD;
static_assert(sizeof(KORA_VM_PCD) == 8, "PCD record size");

// Actions, carried out in file order.
#define KORA_VM_ACTION_INSTALL 1          // Argument: KORA_VM_PROTOCOL_*
#define KORA_VM_ACTION_START_IMAGE 2      // Argument: image number, 1-based (a fresh LoadImage each)
#define KORA_VM_ACTION_RECORD_S3_TABLE 3  // payload: the S3 table bytes (see below)
#define KORA_VM_ACTION_READY_TO_BOOT 4    // signal the ready-to-boot event group once

// Protocols an action can install. Those OVMF has of its own (PCD, S3
// save state, ready-to-lock, ACPI table, SMM communication on an SMM
// image) are withdrawn before the first action and come back only through
// their install action: OVMF's own interface for the S3 save state, the
// ready-to-lock and the ACPI table protocols (the application's own when
// OVMF has none), the application's PCD wrapper (tokens 455 and 456
// served, every other call forwarded to OVMF's), and the application's
// debug print, PCIe services and SMM communication recorders. A protocol
// without an install action stays absent.
#define KORA_VM_PROTOCOL_DEBUG_PRINT 1
#define KORA_VM_PROTOCOL_PCD 2
#define KORA_VM_PROTOCOL_S3_SAVE_STATE 3
#define KORA_VM_PROTOCOL_PCIE_SERVICES 4
#define KORA_VM_PROTOCOL_SMM_COMMUNICATION 5
#define KORA_VM_PROTOCOL_READY_TO_LOCK 6
#define KORA_VM_PROTOCOL_ACPI_TABLE 7
#define KORA_VM_PROTOCOL_COUNT 8  // one more than the last number

// RECORD_S3_TABLE: what another driver's save routine does once it has
// built the table: the bytes after the action header are copied into a
// pool block of their size (EfiBootServicesData) whose address goes into
// the TableBase of the private data token 455 names. With token 455 at 0
// nothing is recorded (dump: STEP with Status EFI_NOT_FOUND).
typedef struct {
  UINT32 Kind;      // KORA_VM_ACTION_*
  UINT32 Argument;
  // UINT8 Payload[record Length - 8];
} KORA_VM_ACTION;
static_assert(sizeof(KORA_VM_ACTION) == 8, "action record size");

// LINUX: after END_ the application puts OVMF's HOB list entry back and
// starts the kernel's EFI stub (KORA_VM_KERNEL_PATH, loaded from the ESP by
// its device path so that the stub finds files next to it) with the
// command line that follows, instead of powering off. The command line is
// UTF-16LE with its NUL (for example
// u"initrd=\\EFI\\KORA\\INITRD.IMG console=ttyS0"). The dump then holds
// an "LNUX" record (KORA_VM_DUMP_LINUX) before the kernel runs, and a
// second one if StartImage returns.
typedef struct {
  UINT32 CommandLineBytes;  // bytes that follow, the NUL included
  UINT32 Reserved;
  // CHAR16 CommandLine[CommandLineBytes / 2];
} KORA_VM_LINUX;
static_assert(sizeof(KORA_VM_LINUX) == 8, "Linux record size");

// ---------------------------------------------------------------------------
// (b) Dump records: "KORAVM " TAG " " hex(payload) "\n"
// ---------------------------------------------------------------------------
// Seq numbers every event of the run in one order (messages, port, MSR,
// CPUID and PCD accesses, SMM messages, steps), from 1.

#define KORA_VM_DUMP_PREFIX "KORAVM "
#define KORA_VM_DUMP_VERSION 1u

// "BEGN": the application started; the first record. DataVersion and
// RecordCount as the data file's header states them (0 when the file could
// not be read or has a bad magic); a FAIL follows when it is unusable.
typedef struct {
  UINT32 Version;        // KORA_VM_DUMP_VERSION
  UINT32 DataVersion;
  UINT32 RecordCount;
  UINT32 Reserved;
} KORA_VM_DUMP_BEGIN;
static_assert(sizeof(KORA_VM_DUMP_BEGIN) == 16, "BEGN size");

// "WDRW": an OVMF protocol withdrawn before the first action. Status is
// UninstallProtocolInterface's; Present 0 when OVMF had none.
typedef struct {
  UINT32 Protocol;  // KORA_VM_PROTOCOL_*
  UINT32 Present;
  UINT64 Status;
} KORA_VM_DUMP_WITHDRAW;
static_assert(sizeof(KORA_VM_DUMP_WITHDRAW) == 16, "WDRW size");

// "STEP": an action was carried out. Status: InstallProtocolInterface's for
// INSTALL, the driver entry's result (StartImage's status) for START_IMAGE
// (LoadStatus says whether it loaded), EFI_SUCCESS or EFI_NOT_FOUND for
// RECORD_S3_TABLE, SignalEvent's for READY_TO_BOOT. Written after the
// action returned; everything it caused has smaller Seq numbers than the
// step's EndSeq and greater than its StartSeq.
typedef struct {
  UINT64 StartSeq;
  UINT64 EndSeq;
  UINT32 Index;     // 0-based position among the actions
  UINT32 Kind;      // KORA_VM_ACTION_*
  UINT32 Argument;
  UINT32 Reserved;
  UINT64 Status;
  UINT64 LoadStatus;  // START_IMAGE: LoadImage's status; else 0
  UINT64 ImageBase;   // START_IMAGE: where the image was loaded; else 0
} KORA_VM_DUMP_STEP;
static_assert(sizeof(KORA_VM_DUMP_STEP) == 56, "STEP size");
static_assert(OFFSET_OF(KORA_VM_DUMP_STEP, Status) == 32, "STEP Status offset");

// "DMSG": one call of the debug print protocol's Print. The host formats
// Format with the argument slots (UEFI x64 list: the 8-byte slots the
// grammar of lib/diag/debug_format.h gives the format, at most 16) exactly
// as the simulated protocol does.
typedef struct {
  UINT64 Seq;
  UINT64 Level;
  UINT32 SlotCount;
  UINT32 FormatLength;  // bytes of Format, without its NUL
  // UINT64 Slots[SlotCount];
  // CHAR8 Format[FormatLength];
} KORA_VM_DUMP_MESSAGE;
static_assert(sizeof(KORA_VM_DUMP_MESSAGE) == 24, "DMSG fixed part");
#define KORA_VM_MAX_SLOTS 16u
#define KORA_VM_MAX_FORMAT 4096u  // a longer format is cut there

// "PORT": a port access of the driver (emulated; every port, reads too).
typedef struct {
  UINT64 Seq;
  UINT64 Tsc;    // the virtual counter at the access
  UINT16 Port;
  UINT8 Width;   // bytes: 1, 2 or 4
  UINT8 Write;   // 1 write, 0 read
  UINT32 Value;  // written, or returned by the read
} KORA_VM_DUMP_PORT;
static_assert(sizeof(KORA_VM_DUMP_PORT) == 24, "PORT size");
static_assert(OFFSET_OF(KORA_VM_DUMP_PORT, Port) == 16, "PORT Port offset");

// "MSR_": an MSR access of the driver (emulated).
typedef struct {
  UINT64 Seq;
  UINT64 Tsc;
  UINT32 Index;
  UINT32 Write;
  UINT64 Value;  // written, or returned by the read
} KORA_VM_DUMP_MSR;
static_assert(sizeof(KORA_VM_DUMP_MSR) == 32, "MSR_ size");

// "CPID": a CPUID of the driver (emulated); Si is the probe's answer (0
// for the plain CPUID primitive, which leaves SI alone).
typedef struct {
  UINT64 Seq;
  UINT32 Leaf;
  UINT32 Ebx;  // EBX and ECX as the caller set them
  UINT32 Ecx;
  UINT32 OutEax;
  UINT32 OutEbx;
  UINT32 OutEcx;
  UINT32 OutEdx;
  UINT16 Si;
  UINT8 Probe;  // 1: the SI probe primitive
  UINT8 Reserved;
} KORA_VM_DUMP_CPUID;
static_assert(sizeof(KORA_VM_DUMP_CPUID) == 40, "CPID size");

// "PCD_": a Get64 or Set64 of token 455 or 456 through the wrapper.
typedef struct {
  UINT64 Seq;
  UINT32 Token;
  UINT32 Set;  // 1 Set64, 0 Get64
  UINT64 Value;
} KORA_VM_DUMP_PCD;
static_assert(sizeof(KORA_VM_DUMP_PCD) == 24, "PCD_ size");

// "SMMC": a Communicate call on the application's SMM communication
// protocol. Size is *CommSize as passed (~0 when CommSize was null);
// the bytes are the buffer's first min(Size, 4096) bytes (none for a null
// buffer). S3Table holds the S3 table at that moment (its TableBase
// address, the bytes follow the buffer bytes; size as recorded).
typedef struct {
  UINT64 Seq;
  UINT64 Size;
  UINT64 Buffer;        // address of the communication buffer
  UINT32 BufferBytes;   // buffer bytes that follow
  UINT32 S3TableBytes;  // S3 table bytes after them (0 when none was recorded)
  // UINT8 BufferData[BufferBytes];
  // UINT8 S3TableData[S3TableBytes];
} KORA_VM_DUMP_SMM;
static_assert(sizeof(KORA_VM_DUMP_SMM) == 32, "SMMC fixed part");

// "STOP": a fatal-error stop whose probe answered 0 (it never returns on a
// real processor), cut after StepsShown display steps. The run ends here:
// the dump records after it describe the platform at the cut.
typedef struct {
  UINT64 Seq;
  UINT32 Code;        // written to port 0x80 after 0xDEAD to port 0xE0
  UINT32 StepsShown;  // display writes to port 0x80 before the cut
  UINT32 Action;      // index of the action during which it stopped
  UINT32 Reserved;
} KORA_VM_DUMP_STOP;
static_assert(sizeof(KORA_VM_DUMP_STOP) == 24, "STOP size");

// "TABL": a table that appeared in the XSDT (found through the ACPI 2.0
// configuration table, RSDP -> XSDT) since the application started, in
// XSDT order; Length bytes of it follow (at most 1 MiB).
typedef struct {
  UINT32 Index;     // position among the new tables
  UINT32 Length;    // table bytes that follow
  UINT64 Address;
} KORA_VM_DUMP_TABLE;
static_assert(sizeof(KORA_VM_DUMP_TABLE) == 16, "TABL fixed part");

// "HEAP": one node of the shared heap buffer list (HEAP_BUFFER_PROTOCOL),
// in list order, with its data bytes (BufferSize of them, at most 1 MiB).
typedef struct {
  UINT64 Address;     // of the node
  UINT32 Signature;
  UINT32 BufferHandle;
  UINT32 BufferSize;
  UINT8 Persist;
  UINT8 InUse;
  UINT16 Reserved;
  UINT32 DataBytes;   // data bytes that follow
  UINT32 Reserved2;
} KORA_VM_DUMP_HEAP;
static_assert(sizeof(KORA_VM_DUMP_HEAP) == 32, "HEAP fixed part");

// "S3PD": the S3 private data token 455 names at the end (absent when the
// token is 0), and the S3 table the RECORD_S3_TABLE action placed, when it
// was not released (TableClosed 0).
typedef struct {
  UINT64 Address;   // token 455
  UINT8 Data[16];   // QelS3LibPrivateData
  UINT64 RecordedTable;  // the table the application placed, 0 if none
  UINT32 TableBytes;     // table bytes that follow (0 when none or released)
  UINT32 Reserved;
} KORA_VM_DUMP_S3;
static_assert(sizeof(KORA_VM_DUMP_S3) == 40, "S3PD fixed part");
static_assert(OFFSET_OF(KORA_VM_DUMP_S3, RecordedTable) == 24, "S3PD RecordedTable offset");

// "NOTE": a text of the application (what it could not do, e.g. "OVMF
// refused to withdraw ..."); the bytes are ASCII without NUL.
// "FAIL": the same for a fault that ends the run (bad data file, primitive
// map mismatch, LoadImage failure...).

// "LNUX": the kernel is about to start (Started 0; Status is LoadImage's)
// or StartImage returned (Started 1; Status is its result).
typedef struct {
  UINT32 Started;
  UINT32 Reserved;
  UINT64 Status;
} KORA_VM_DUMP_LINUX;
static_assert(sizeof(KORA_VM_DUMP_LINUX) == 16, "LNUX size");

// "END_": the last record of the driver's run. Result 0: every action ran; otherwise the
// application stopped early (FAIL says why, or STOP).
typedef struct {
  UINT32 Result;  // 0 done, 1 failed, 2 cut at a fatal-error stop
  UINT32 Reserved;
  UINT64 LastSeq;
} KORA_VM_DUMP_END;
static_assert(sizeof(KORA_VM_DUMP_END) == 16, "END_ size");

// ---------------------------------------------------------------------------
// (c) Primitive map
// ---------------------------------------------------------------------------

#define KORA_VM_PRIMS_MAGIC 0x534D495250414B4Bull  // "KKAPRIMS"
#define KORA_VM_PRIMS_VERSION 1u

#define KORA_VM_PRIM_READ_MSR 1    // UINT64 AsmReadMsr64(UINT32)
#define KORA_VM_PRIM_WRITE_MSR 2   // VOID AsmWriteMsr64(UINT32, UINT64)
#define KORA_VM_PRIM_IO_WRITE8 3   // VOID IoWrite8(UINT16, UINT8)
#define KORA_VM_PRIM_IO_WRITE16 4  // VOID IoWrite16(UINT16, UINT16)
#define KORA_VM_PRIM_IO_WRITE32 5  // VOID IoWrite32(UINT16, UINT32)
#define KORA_VM_PRIM_IO_READ32 6   // UINT32 IoRead32(UINT16)
#define KORA_VM_PRIM_CPUID 7       // VOID AsmCpuid(UINT32, UINT32, CPUID_REGISTERS *)
#define KORA_VM_PRIM_PROBE_SI 8    // UINT16 AsmCpuidProbeSi(UINT32, UINT32, UINT32)
#define KORA_VM_PRIM_READ_TSC 9    // UINT64 AsmReadTsc(VOID)
#define KORA_VM_PRIM_PAUSE 10      // VOID AsmPause(VOID)
#define KORA_VM_PRIM_COUNT 11      // one more than the last kind

typedef struct {
  UINT64 Magic;       // KORA_VM_PRIMS_MAGIC
  UINT32 Version;     // KORA_VM_PRIMS_VERSION
  UINT32 Count;       // entries that follow
  UINT32 SizeOfImage; // of the image the map was made from (its optional header)
  UINT32 TimeDateStamp;
} KORA_VM_PRIMS_HEADER;
static_assert(sizeof(KORA_VM_PRIMS_HEADER) == 24, "primitive map header size");

typedef struct {
  UINT32 Kind;     // KORA_VM_PRIM_*
  UINT32 Rva;      // of the function's first byte
  UINT8 Length;    // bytes of Bytes that are the function's start (1..16)
  UINT8 Reserved[7];
  UINT8 Bytes[16]; // the image's bytes at Rva
} KORA_VM_PRIM;
static_assert(sizeof(KORA_VM_PRIM) == 32, "primitive map entry size");
static_assert(OFFSET_OF(KORA_VM_PRIM, Bytes) == 16, "primitive bytes offset");

#pragma pack(pop)

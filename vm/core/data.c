// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform data file: checked in full before anything runs, so that a
// short or inconsistent file ends the run with a FAIL naming the fault
// instead of leading a read past the file.
#include "vm_core.h"

PlatformData gData;

static const UINT8 *mFile;
static UINTN mSize;

static UINTN Align8(UINTN Value) { return (Value + 7) & ~(UINTN)7; }

static BOOLEAN Fail(const CHAR8 *Text, UINT64 Value) {
  DumpTextValue("FAIL", Text, Value);
  return FALSE;
}

static BOOLEAN CheckRecord(const KORA_VM_RECORD_HEADER *Record, UINT32 Index) {
  const UINT8 *Payload = RecordPayload(Record);
  const UINT32 Length = Record->Length;
  switch (Record->Type) {
    case KORA_VM_REC_MSR:
      if (Length != sizeof(KORA_VM_MSR)) return Fail("data file: MSR record of wrong size, record", Index);
      return TRUE;
    case KORA_VM_REC_CPUID:
      if (Length != sizeof(KORA_VM_CPUID)) return Fail("data file: CPUID record of wrong size, record", Index);
      return TRUE;
    case KORA_VM_REC_CPU:
      if (Length != sizeof(KORA_VM_CPU)) return Fail("data file: CPU record of wrong size, record", Index);
      if (gData.Cpu != NULL) return Fail("data file: a second CPU record, record", Index);
      gData.Cpu = (const KORA_VM_CPU *)(Payload);
      return TRUE;
    case KORA_VM_REC_TOPOLOGY: {
      if (Length < sizeof(KORA_VM_TOPOLOGY)) return Fail("data file: topology record too short, record", Index);
      const KORA_VM_TOPOLOGY *T = (const KORA_VM_TOPOLOGY *)(Payload);
      if (T->Size > Length - sizeof(KORA_VM_TOPOLOGY)) {
        return Fail("data file: topology bytes beyond their record, record", Index);
      }
      if (gData.Topology != NULL) return Fail("data file: a second topology record, record", Index);
      gData.Topology = T;
      gData.TopologyBytes = Payload + sizeof(KORA_VM_TOPOLOGY);
      return TRUE;
    }
    case KORA_VM_REC_HOB_LIST: {
      if (Length < sizeof(KORA_VM_HOB_LIST)) return Fail("data file: HOB list record too short, record", Index);
      const KORA_VM_HOB_LIST *H = (const KORA_VM_HOB_LIST *)(Payload);
      if (H->Size > Length - sizeof(KORA_VM_HOB_LIST)) {
        return Fail("data file: HOB list bytes beyond their record, record", Index);
      }
      if (H->EndOffset != ~0u && (UINT64)H->EndOffset + 8 > H->Size) {
        return Fail("data file: HOB list end beyond the list, record", Index);
      }
      if (H->EndOffset != ~0u && H->Size < 56) {
        return Fail("data file: HOB list without a hand-off table to patch, record", Index);
      }
      if (gData.HobList != NULL) return Fail("data file: a second HOB list record, record", Index);
      gData.HobList = H;
      gData.HobListBytes = Payload + sizeof(KORA_VM_HOB_LIST);
      return TRUE;
    }
    case KORA_VM_REC_PCD:
      if (Length != sizeof(KORA_VM_PCD)) return Fail("data file: PCD record of wrong size, record", Index);
      if (gData.Pcd != NULL) return Fail("data file: a second PCD record, record", Index);
      gData.Pcd = (const KORA_VM_PCD *)(Payload);
      return TRUE;
    case KORA_VM_REC_ACTION: {
      if (Length < sizeof(KORA_VM_ACTION)) return Fail("data file: action record too short, record", Index);
      const KORA_VM_ACTION *A = (const KORA_VM_ACTION *)(Payload);
      switch (A->Kind) {
        case KORA_VM_ACTION_INSTALL:
          if (A->Argument == 0 || A->Argument >= KORA_VM_PROTOCOL_COUNT) {
            return Fail("data file: install action of an unknown protocol, record", Index);
          }
          break;
        case KORA_VM_ACTION_START_IMAGE:
          if (A->Argument == 0) return Fail("data file: image number 0, record", Index);
          break;
        case KORA_VM_ACTION_RECORD_S3_TABLE:
          if (Length - sizeof(KORA_VM_ACTION) < 48) {
            return Fail("data file: S3 table shorter than its header, record", Index);
          }
          break;
        case KORA_VM_ACTION_READY_TO_BOOT:
          break;
        default:
          return Fail("data file: unknown action kind, record", Index);
      }
      gData.ActionCount++;
      return TRUE;
    }
    case KORA_VM_REC_LINUX: {
      if (Length < sizeof(KORA_VM_LINUX)) return Fail("data file: Linux record too short, record", Index);
      const KORA_VM_LINUX *L = (const KORA_VM_LINUX *)(Payload);
      const UINT8 *Line = Payload + sizeof(KORA_VM_LINUX);
      if (L->CommandLineBytes > Length - sizeof(KORA_VM_LINUX) || L->CommandLineBytes < 2 ||
          (L->CommandLineBytes & 1) != 0 || Line[L->CommandLineBytes - 1] != 0 || Line[L->CommandLineBytes - 2] != 0) {
        return Fail("data file: Linux command line not a NUL-terminated UTF-16 string, record", Index);
      }
      if (gData.Linux != NULL) return Fail("data file: a second Linux record, record", Index);
      gData.Linux = L;
      gData.LinuxCommandLine = Line;
      return TRUE;
    }
    default:
      return Fail("data file: unknown record type, record", Index);
  }
}

BOOLEAN ParseData(const UINT8 *File, UINTN Size) {
  ZeroBytes(&gData, sizeof gData);
  mFile = File;
  mSize = Size;
  if (Size < sizeof(KORA_VM_DATA_HEADER)) return Fail("data file shorter than its header:", Size);
  const KORA_VM_DATA_HEADER *Header = (const KORA_VM_DATA_HEADER *)(File);
  if (Header->Magic != KORA_VM_DATA_MAGIC) return Fail("data file: bad magic", Header->Magic);
  if (Header->Version != KORA_VM_DATA_VERSION) return Fail("data file: unknown version", Header->Version);
  if (Header->HeaderSize < sizeof(KORA_VM_DATA_HEADER) || Header->HeaderSize > Size ||
      (Header->HeaderSize & 7) != 0) {
    return Fail("data file: bad header size", Header->HeaderSize);
  }
  if (Header->TotalSize != Size) return Fail("data file: TotalSize differs from the file size", Header->TotalSize);
  gData.Header = Header;
  UINTN Offset = Header->HeaderSize;
  UINT32 Count = 0;
  while (Offset < Size) {
    if (Size - Offset < sizeof(KORA_VM_RECORD_HEADER)) return Fail("data file: record header cut at", Offset);
    const KORA_VM_RECORD_HEADER *Record = (const KORA_VM_RECORD_HEADER *)(File + Offset);
    if (Record->Length > Size - Offset - sizeof(KORA_VM_RECORD_HEADER)) {
      return Fail("data file: record beyond the file at", Offset);
    }
    if (!CheckRecord(Record, Count)) return FALSE;
    Count++;
    const UINTN Next = Align8(Offset + sizeof(KORA_VM_RECORD_HEADER) + Record->Length);
    if (Next > Size) return Fail("data file: record padding beyond the file at", Offset);
    Offset = Next;
  }
  if (Count != Header->RecordCount) return Fail("data file: RecordCount differs from the records found:", Count);
  return TRUE;
}

const KORA_VM_RECORD_HEADER *FindRecord(UINT32 Type, UINT32 Index) {
  if (gData.Header == NULL) return NULL;
  UINTN Offset = gData.Header->HeaderSize;
  while (Offset < mSize) {
    const KORA_VM_RECORD_HEADER *Record = (const KORA_VM_RECORD_HEADER *)(mFile + Offset);
    if (Record->Type == Type) {
      if (Index == 0) return Record;
      Index--;
    }
    Offset = Align8(Offset + sizeof(KORA_VM_RECORD_HEADER) + Record->Length);
  }
  return NULL;
}

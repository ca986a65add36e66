// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "data_reader.h"

static UINTN Align8(UINTN Value) { return (Value + 7) & ~(UINTN)7; }

static VOID Clear(VOID *Buffer, UINTN Length) {
  for (UINTN I = 0; I < Length; I++) ((UINT8 *)Buffer)[I] = 0;
}

static BOOLEAN Refuse(KORA_VM_DATA_FAULT *Fault, const CHAR8 *Text, UINT64 Value) {
  Fault->Text = Text;
  Fault->Value = Value;
  return FALSE;
}

static BOOLEAN CheckRecord(KORA_VM_DATA *Data, const KORA_VM_RECORD_HEADER *Record, UINT32 Index,
                           KORA_VM_DATA_FAULT *Fault) {
  const UINT8 *Payload = KoraVmRecordPayload(Record);
  const UINT32 Length = Record->Length;
  switch (Record->Type) {
    case KORA_VM_REC_MSR:
      if (Length != sizeof(KORA_VM_MSR)) return Refuse(Fault, "data file: MSR record of wrong size, record", Index);
      return TRUE;
    case KORA_VM_REC_CPUID:
      if (Length != sizeof(KORA_VM_CPUID)) return Refuse(Fault, "data file: CPUID record of wrong size, record", Index);
      return TRUE;
    case KORA_VM_REC_CPU:
      if (Length != sizeof(KORA_VM_CPU)) return Refuse(Fault, "data file: CPU record of wrong size, record", Index);
      if (Data->Cpu != NULL) return Refuse(Fault, "data file: a second CPU record, record", Index);
      Data->Cpu = (const KORA_VM_CPU *)(Payload);
      return TRUE;
    case KORA_VM_REC_TOPOLOGY: {
      if (Length < sizeof(KORA_VM_TOPOLOGY)) return Refuse(Fault, "data file: topology record too short, record", Index);
      const KORA_VM_TOPOLOGY *T = (const KORA_VM_TOPOLOGY *)(Payload);
      if (T->Size > Length - sizeof(KORA_VM_TOPOLOGY)) {
        return Refuse(Fault, "data file: topology bytes beyond their record, record", Index);
      }
      if (Data->Topology != NULL) return Refuse(Fault, "data file: a second topology record, record", Index);
      Data->Topology = T;
      Data->TopologyBytes = Payload + sizeof(KORA_VM_TOPOLOGY);
      return TRUE;
    }
    case KORA_VM_REC_HOB_LIST: {
      if (Length < sizeof(KORA_VM_HOB_LIST)) return Refuse(Fault, "data file: HOB list record too short, record", Index);
      const KORA_VM_HOB_LIST *H = (const KORA_VM_HOB_LIST *)(Payload);
      if (H->Size > Length - sizeof(KORA_VM_HOB_LIST)) {
        return Refuse(Fault, "data file: HOB list bytes beyond their record, record", Index);
      }
      if (H->EndOffset != ~0u && (UINT64)H->EndOffset + 8 > H->Size) {
        return Refuse(Fault, "data file: HOB list end beyond the list, record", Index);
      }
      if (H->EndOffset != ~0u && H->Size < 56) {
        return Refuse(Fault, "data file: HOB list without a hand-off table to patch, record", Index);
      }
      if (Data->HobList != NULL) return Refuse(Fault, "data file: a second HOB list record, record", Index);
      Data->HobList = H;
      Data->HobListBytes = Payload + sizeof(KORA_VM_HOB_LIST);
      return TRUE;
    }
    case KORA_VM_REC_PCD:
      if (Length != sizeof(KORA_VM_PCD)) return Refuse(Fault, "data file: PCD record of wrong size, record", Index);
      if (Data->Pcd != NULL) return Refuse(Fault, "data file: a second PCD record, record", Index);
      Data->Pcd = (const KORA_VM_PCD *)(Payload);
      return TRUE;
    case KORA_VM_REC_ACTION: {
      if (Length < sizeof(KORA_VM_ACTION)) return Refuse(Fault, "data file: action record too short, record", Index);
      const KORA_VM_ACTION *A = (const KORA_VM_ACTION *)(Payload);
      switch (A->Kind) {
        case KORA_VM_ACTION_INSTALL:
          if (A->Argument == 0 || A->Argument >= KORA_VM_PROTOCOL_COUNT) {
            return Refuse(Fault, "data file: install action of an unknown protocol, record", Index);
          }
          break;
        case KORA_VM_ACTION_START_IMAGE:
          if (A->Argument == 0) return Refuse(Fault, "data file: image number 0, record", Index);
          break;
        case KORA_VM_ACTION_RECORD_S3_TABLE:
          if (Length - sizeof(KORA_VM_ACTION) < 48) {
            return Refuse(Fault, "data file: S3 table shorter than its header, record", Index);
          }
          break;
        case KORA_VM_ACTION_READY_TO_BOOT:
          break;
        default:
          return Refuse(Fault, "data file: unknown action kind, record", Index);
      }
      Data->ActionCount++;
      return TRUE;
    }
    case KORA_VM_REC_LINUX: {
      if (Length < sizeof(KORA_VM_LINUX)) return Refuse(Fault, "data file: Linux record too short, record", Index);
      const KORA_VM_LINUX *L = (const KORA_VM_LINUX *)(Payload);
      const UINT8 *Line = Payload + sizeof(KORA_VM_LINUX);
      if (L->CommandLineBytes > Length - sizeof(KORA_VM_LINUX) || L->CommandLineBytes < 2 ||
          (L->CommandLineBytes & 1) != 0 || Line[L->CommandLineBytes - 1] != 0 || Line[L->CommandLineBytes - 2] != 0) {
        return Refuse(Fault, "data file: Linux command line not a NUL-terminated UTF-16 string, record", Index);
      }
      if (Data->Linux != NULL) return Refuse(Fault, "data file: a second Linux record, record", Index);
      Data->Linux = L;
      Data->LinuxCommandLine = Line;
      return TRUE;
    }
    default:
      return Refuse(Fault, "data file: unknown record type, record", Index);
  }
}

static BOOLEAN ReadRecords(const UINT8 *File, UINTN Size, KORA_VM_DATA *Data, KORA_VM_DATA_FAULT *Fault) {
  if (Size < sizeof(KORA_VM_DATA_HEADER)) return Refuse(Fault, "data file shorter than its header:", Size);
  const KORA_VM_DATA_HEADER *Header = (const KORA_VM_DATA_HEADER *)(File);
  if (Header->Magic != KORA_VM_DATA_MAGIC) return Refuse(Fault, "data file: bad magic", Header->Magic);
  if (Header->Version != KORA_VM_DATA_VERSION) return Refuse(Fault, "data file: unknown version", Header->Version);
  if (Header->HeaderSize < sizeof(KORA_VM_DATA_HEADER) || Header->HeaderSize > Size || (Header->HeaderSize & 7) != 0) {
    return Refuse(Fault, "data file: bad header size", Header->HeaderSize);
  }
  if (Header->TotalSize != Size) return Refuse(Fault, "data file: TotalSize differs from the file size", Header->TotalSize);
  Data->File = File;
  Data->Size = Size;
  Data->Header = Header;
  UINTN Offset = Header->HeaderSize;
  UINT32 Count = 0;
  while (Offset < Size) {
    if (Size - Offset < sizeof(KORA_VM_RECORD_HEADER)) return Refuse(Fault, "data file: record header cut at", Offset);
    const KORA_VM_RECORD_HEADER *Record = (const KORA_VM_RECORD_HEADER *)(File + Offset);
    if (Record->Length > Size - Offset - sizeof(KORA_VM_RECORD_HEADER)) {
      return Refuse(Fault, "data file: record beyond the file at", Offset);
    }
    if (!CheckRecord(Data, Record, Count, Fault)) return FALSE;
    Count++;
    const UINTN Next = Align8(Offset + sizeof(KORA_VM_RECORD_HEADER) + Record->Length);
    if (Next > Size) return Refuse(Fault, "data file: record padding beyond the file at", Offset);
    Offset = Next;
  }
  if (Count != Header->RecordCount) return Refuse(Fault, "data file: RecordCount differs from the records found:", Count);
  return TRUE;
}

BOOLEAN KoraVmReadData(const UINT8 *File, UINTN Size, KORA_VM_DATA *Data, KORA_VM_DATA_FAULT *Fault) {
  Clear(Data, sizeof *Data);
  Clear(Fault, sizeof *Fault);
  if (File == NULL) return Refuse(Fault, "data file shorter than its header:", 0);
  if (ReadRecords(File, Size, Data, Fault)) return TRUE;
  Clear(Data, sizeof *Data);
  return FALSE;
}

const KORA_VM_RECORD_HEADER *KoraVmNextRecord(const KORA_VM_DATA *Data, const KORA_VM_RECORD_HEADER *Previous) {
  if (Data->Header == NULL) return NULL;
  UINTN Offset = Data->Header->HeaderSize;
  if (Previous != NULL) {
    Offset = Align8((UINTN)((const UINT8 *)(Previous) - Data->File) + sizeof(KORA_VM_RECORD_HEADER) +
                    Previous->Length);
  }
  // KoraVmReadData saw every record whole; the walk checks again all the
  // same, so that it never rests on a length it has not checked itself.
  if (Offset >= Data->Size || Data->Size - Offset < sizeof(KORA_VM_RECORD_HEADER)) return NULL;
  const KORA_VM_RECORD_HEADER *Record = (const KORA_VM_RECORD_HEADER *)(Data->File + Offset);
  if (Record->Length > Data->Size - Offset - sizeof(KORA_VM_RECORD_HEADER)) return NULL;
  return Record;
}

const KORA_VM_RECORD_HEADER *KoraVmFindRecord(const KORA_VM_DATA *Data, UINT32 Type, UINT32 Index) {
  for (const KORA_VM_RECORD_HEADER *Record = KoraVmNextRecord(Data, NULL); Record != NULL;
       Record = KoraVmNextRecord(Data, Record)) {
    if (Record->Type != Type) continue;
    if (Index == 0) return Record;
    Index--;
  }
  return NULL;
}

// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform's services behind the protocols the hosts install: what the
// data file gives (the topology, the PCD presets, the HOB list) and what
// the driver's calls leave (DMSG, SMMC and PCD_ records, tokens 455 and
// 456, the recorded S3 table).
#include "vm_core.h"
#include "../../lib/diag/debug_format.h"

#define MAX_SMM_BYTES 4096u

static UINT64 mToken455;
static UINT64 mToken456;
static VOID *mTopology;
static UINT8 *mS3Table;
static UINTN mS3TableSize;

static VOID *AllocateZeroed(EFI_MEMORY_TYPE Type, UINTN Size) {
  VOID *Buffer = VmHostAllocatePool(Type, Size != 0 ? Size : 1);
  if (Buffer != NULL) ZeroBytes(Buffer, Size);
  return Buffer;
}

BOOLEAN PreparePlatformData(VOID **HobList) {
  *HobList = NULL;
  if (gData.Pcd != NULL && (gData.Pcd->Flags & KORA_VM_PCD_PRESET_PRIVATE_DATA) != 0) {
    VOID *Data = AllocateZeroed(EfiRuntimeServicesData, sizeof(QelS3LibPrivateData));
    if (Data == NULL) return DumpText("FAIL", "no pool for the preset S3 private data"), FALSE;
    mToken455 = (UINT64)(UINTN)Data;
  }
  if (gData.Pcd != NULL && gData.Pcd->SmmCommBufferSize != 0) {
    VOID *Buffer = AllocateZeroed(EfiRuntimeServicesData, gData.Pcd->SmmCommBufferSize);
    if (Buffer == NULL) return DumpText("FAIL", "no pool for the SMM communication buffer"), FALSE;
    mToken456 = (UINT64)(UINTN)Buffer;
  }
  if (gData.Topology != NULL && (gData.Topology->Flags & KORA_VM_TOPOLOGY_NONE) == 0 && gData.Topology->Size != 0) {
    mTopology = AllocateZeroed(EfiBootServicesData, gData.Topology->Size);
    if (mTopology == NULL) return DumpText("FAIL", "no pool for the PCIe topology"), FALSE;
    CopyBytes(mTopology, gData.TopologyBytes, gData.Topology->Size);
  }
  if (gData.HobList != NULL) {
    UINT8 *List = (UINT8 *)AllocateZeroed(EfiBootServicesData, gData.HobList->Size + 8);
    if (List == NULL) return DumpText("FAIL", "no pool for the HOB list"), FALSE;
    CopyBytes(List, gData.HobListBytes, gData.HobList->Size);
    if (gData.HobList->EndOffset != ~0u) {
      // As the previous boot phase would: the hand-off table names the end.
      const UINT64 End = (UINT64)(UINTN)List + gData.HobList->EndOffset;
      CopyBytes(List + OFFSET_OF(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList), &End, sizeof End);
    }
    *HobList = List;
  }
  return TRUE;
}

VOID RecordMessage(UINT64 Level, const CHAR8 *Format, const UINT64 *Slots) {
  KORA_VM_DUMP_MESSAGE M;
  ZeroBytes(&M, sizeof M);
  M.Seq = NextSeq();
  M.Level = Level;
  const UINTN Length = Format != NULL ? AsciiLength(Format, KORA_VM_MAX_FORMAT) : 0;
  M.FormatLength = (UINT32)Length;
  if (Format != NULL) {
    const UINTN Count = DebugFormatSlotCount(Format, Length);
    M.SlotCount = (UINT32)(Count < KORA_VM_MAX_SLOTS ? Count : KORA_VM_MAX_SLOTS);
  }
  DumpStart("DMSG");
  DumpBytes(&M, sizeof M);
  DumpBytes(Slots, M.SlotCount * sizeof(UINT64));
  DumpBytes(Format, Length);
  DumpFinish();
}

EFI_STATUS AnswerTopology(VOID **Topology) {
  if (Topology == NULL) return EFI_INVALID_PARAMETER;
  *Topology = mTopology;
  return gData.Topology != NULL ? (EFI_STATUS)gData.Topology->Status : EFI_SUCCESS;
}

EFI_STATUS RecordCommunicate(const VOID *Buffer, const UINTN *Size) {
  KORA_VM_DUMP_SMM M;
  ZeroBytes(&M, sizeof M);
  M.Seq = NextSeq();
  M.Size = Size != NULL ? *Size : ~(UINT64)0;
  M.Buffer = (UINT64)(UINTN)Buffer;
  if (Buffer != NULL && Size != NULL) M.BufferBytes = (UINT32)(*Size < MAX_SMM_BYTES ? *Size : MAX_SMM_BYTES);
  M.S3TableBytes = (UINT32)mS3TableSize;
  DumpStart("SMMC");
  DumpBytes(&M, sizeof M);
  DumpBytes(Buffer, M.BufferBytes);
  DumpBytes(mS3Table, mS3TableSize);
  DumpFinish();
  return EFI_SUCCESS;
}

BOOLEAN PcdTokenServed(UINTN Token) {
  return Token == PCD_TOKEN_S3_LIB_PRIVATE_DATA || Token == PCD_TOKEN_S3_LIB_SMM_COMM_BUFFER;
}

static VOID LogPcd(UINTN Token, BOOLEAN Set, UINT64 Value) {
  KORA_VM_DUMP_PCD P;
  ZeroBytes(&P, sizeof P);
  P.Seq = NextSeq();
  P.Token = (UINT32)Token;
  P.Set = Set ? 1u : 0u;
  P.Value = Value;
  DumpRecord("PCD_", &P, sizeof P);
}

UINT64 PcdServedGet64(UINTN Token) {
  const UINT64 Value = PcdToken(Token);
  LogPcd(Token, FALSE, Value);
  return Value;
}

VOID PcdServedSet64(UINTN Token, UINT64 Value) {
  if (Token == PCD_TOKEN_S3_LIB_PRIVATE_DATA) {
    mToken455 = Value;
  } else {
    mToken456 = Value;
  }
  LogPcd(Token, TRUE, Value);
}

UINT64 PcdToken(UINTN Token) { return Token == PCD_TOKEN_S3_LIB_PRIVATE_DATA ? mToken455 : mToken456; }

EFI_STATUS RecordS3Table(const UINT8 *Bytes, UINTN Size) {
  if (mToken455 == 0) return EFI_NOT_FOUND;
  mS3Table = (UINT8 *)VmHostAllocatePool(EfiBootServicesData, Size);
  if (mS3Table == NULL) return EFI_OUT_OF_RESOURCES;
  CopyBytes(mS3Table, Bytes, Size);
  mS3TableSize = Size;
  ((QelS3LibPrivateData *)(UINTN)mToken455)->TableBase = (UINT64)(UINTN)mS3Table;
  return EFI_SUCCESS;
}

const UINT8 *RecordedS3Table(UINTN *Size) {
  *Size = mS3TableSize;
  return mS3Table;
}

// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The records of the end of a run: the ACPI tables the run added to the
// XSDT (RSDP -> XSDT, the host naming the ACPI 2.0 configuration table), the
// shared heap buffer list, the S3 private data, and END_.
#include "vm_core.h"

#define MAX_TABLE_BYTES (1u << 20)
#define MAX_TABLES 128
#define MAX_HEAP_NODES 4096

static UINT64 mTablesBefore[MAX_TABLES];
static UINTN mTablesBeforeCount;
static UINT64 mRunTables[MAX_TABLES];
static UINTN mRunTablesCount;
static BOOLEAN mRunTablesTaken;

static const EFI_ACPI_DESCRIPTION_HEADER *FindXsdt(const VOID *Entry) {
  const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER *Rsdp = (const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER *)Entry;
  if (Rsdp == NULL || !SameBytes(&Rsdp->Signature, "RSD PTR ", 8) || Rsdp->Revision < 2) return NULL;
  const EFI_ACPI_DESCRIPTION_HEADER *Xsdt = (const EFI_ACPI_DESCRIPTION_HEADER *)(UINTN)Rsdp->XsdtAddress;
  if (Xsdt == NULL || Xsdt->Signature != EFI_ACPI_XSDT_SIGNATURE || Xsdt->Length < 36 || Xsdt->Length > 0x10000) {
    return NULL;
  }
  return Xsdt;
}

static UINTN XsdtEntries(const EFI_ACPI_DESCRIPTION_HEADER *Xsdt) { return (Xsdt->Length - 36) / 8; }

static UINT64 XsdtEntry(const EFI_ACPI_DESCRIPTION_HEADER *Xsdt, UINTN I) {
  UINT64 Address;
  CopyBytes(&Address, (const UINT8 *)Xsdt + 36 + 8 * I, sizeof Address);
  return Address;
}

static BOOLEAN Listed(const UINT64 *List, UINTN Count, UINT64 Address) {
  for (UINTN I = 0; I < Count; I++) {
    if (List[I] == Address) return TRUE;
  }
  return FALSE;
}

BOOLEAN SnapshotTables(const VOID *Rsdp) {
  const EFI_ACPI_DESCRIPTION_HEADER *Xsdt = FindXsdt(Rsdp);
  mTablesBeforeCount = 0;
  for (UINTN I = 0; Xsdt != NULL && I < XsdtEntries(Xsdt) && mTablesBeforeCount < MAX_TABLES; I++) {
    mTablesBefore[mTablesBeforeCount++] = XsdtEntry(Xsdt, I);
  }
  return Xsdt != NULL;
}

VOID TakeRunTables(const VOID *Rsdp) {
  const EFI_ACPI_DESCRIPTION_HEADER *Xsdt = FindXsdt(Rsdp);
  mRunTablesTaken = TRUE;
  mRunTablesCount = 0;
  for (UINTN I = 0; Xsdt != NULL && I < XsdtEntries(Xsdt) && mRunTablesCount < MAX_TABLES; I++) {
    const UINT64 Address = XsdtEntry(Xsdt, I);
    if (Address != 0 && !Listed(mTablesBefore, mTablesBeforeCount, Address)) mRunTables[mRunTablesCount++] = Address;
  }
}

static VOID DumpRunTables(const VOID *Rsdp) {
  const EFI_ACPI_DESCRIPTION_HEADER *Xsdt = FindXsdt(Rsdp);
  if (Xsdt == NULL) {
    DumpText("NOTE", "no XSDT at the end");
    return;
  }
  UINT32 Index = 0;
  for (UINTN I = 0; I < XsdtEntries(Xsdt); I++) {
    const UINT64 Address = XsdtEntry(Xsdt, I);
    if (Address == 0 || Listed(mTablesBefore, mTablesBeforeCount, Address)) continue;
    if (mRunTablesTaken && !Listed(mRunTables, mRunTablesCount, Address)) continue;
    const EFI_ACPI_DESCRIPTION_HEADER *Acpi = (const EFI_ACPI_DESCRIPTION_HEADER *)(UINTN)Address;
    KORA_VM_DUMP_TABLE T;
    ZeroBytes(&T, sizeof T);
    T.Index = Index++;
    T.Length = Acpi->Length < MAX_TABLE_BYTES ? Acpi->Length : MAX_TABLE_BYTES;
    T.Address = Address;
    DumpStart("TABL");
    DumpBytes(&T, sizeof T);
    DumpBytes(Acpi, T.Length);
    DumpFinish();
  }
}

static VOID DumpHeapList(const HEAP_BUFFER_PROTOCOL *Heap) {
  if (Heap == NULL) {
    DumpText("NOTE", "no heap buffer protocol at the end");
    return;
  }
  const LIST_ENTRY *Head = &Heap->BufferList;
  const LIST_ENTRY *Link = Head->ForwardLink;
  for (UINTN N = 0; Link != NULL && Link != Head; N++, Link = Link->ForwardLink) {
    if (N == MAX_HEAP_NODES) {
      DumpText("NOTE", "heap buffer list longer than the dump takes: cut");
      return;
    }
    const HEAP_BUFFER_NODE *Node = (const HEAP_BUFFER_NODE *)Link;
    KORA_VM_DUMP_HEAP H;
    ZeroBytes(&H, sizeof H);
    H.Address = (UINT64)(UINTN)Node;
    H.Signature = Node->Header.Signature;
    H.BufferHandle = Node->Header.BufferHandle;
    H.BufferSize = Node->Header.BufferSize;
    H.Persist = Node->Header.Persist;
    H.InUse = Node->Header.InUse;
    H.Reserved = Node->Header.Reserved;
    H.DataBytes = H.BufferSize < MAX_TABLE_BYTES ? H.BufferSize : MAX_TABLE_BYTES;
    DumpStart("HEAP");
    DumpBytes(&H, sizeof H);
    DumpBytes((const UINT8 *)Node + sizeof(HEAP_BUFFER_NODE), H.DataBytes);
    DumpFinish();
  }
}

static VOID DumpS3(VOID) {
  const UINT64 Address = PcdToken(PCD_TOKEN_S3_LIB_PRIVATE_DATA);
  if (Address == 0) return;
  KORA_VM_DUMP_S3 S;
  ZeroBytes(&S, sizeof S);
  S.Address = Address;
  CopyBytes(S.Data, (const VOID *)(UINTN)Address, sizeof S.Data);
  UINTN Size = 0;
  const UINT8 *Table = RecordedS3Table(&Size);
  S.RecordedTable = (UINT64)(UINTN)Table;
  const QelS3LibPrivateData *Data = (const QelS3LibPrivateData *)(UINTN)Address;
  // A closed table was released by the library: its bytes are gone.
  S.TableBytes = Table != NULL && Data->TableClosed == 0 ? (UINT32)Size : 0;
  DumpStart("S3PD");
  DumpBytes(&S, sizeof S);
  DumpBytes(Table, S.TableBytes);
  DumpFinish();
}

static VOID DumpEnd(UINT32 Result) {
  KORA_VM_DUMP_END End;
  ZeroBytes(&End, sizeof End);
  End.Result = Result;
  End.LastSeq = CurrentSeq();
  DumpRecord("END_", &End, sizeof End);
}

VOID DumpEndOfRun(const VOID *Rsdp, const HEAP_BUFFER_PROTOCOL *Heap, UINT32 Result) {
  DumpRunTables(Rsdp);
  DumpHeapList(Heap);
  DumpS3();
  DumpEnd(Result);
}

VOID DumpEarlyEnd(VOID) { DumpEnd(1); }

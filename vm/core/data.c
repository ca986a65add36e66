// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform data file, checked in full by the format's one reader before
// anything runs; a fault ends the run with a FAIL naming it.
#include "vm_core.h"

PlatformData gData;

VOID DumpBegin(const UINT8 *File, UINTN Size) {
  KORA_VM_DUMP_BEGIN Begin;
  ZeroBytes(&Begin, sizeof Begin);
  Begin.Version = KORA_VM_DUMP_VERSION;
  if (File != NULL && Size >= sizeof(KORA_VM_DATA_HEADER)) {
    const KORA_VM_DATA_HEADER *Header = (const KORA_VM_DATA_HEADER *)File;
    if (Header->Magic == KORA_VM_DATA_MAGIC) {
      Begin.DataVersion = Header->Version;
      Begin.RecordCount = Header->RecordCount;
    }
  }
  DumpRecord("BEGN", &Begin, sizeof Begin);
}

BOOLEAN ParseData(const UINT8 *File, UINTN Size) {
  KORA_VM_DATA_FAULT Fault;
  if (KoraVmReadData(File, Size, &gData, &Fault)) return TRUE;
  DumpTextValue("FAIL", Fault.Text, Fault.Value);
  return FALSE;
}

const KORA_VM_RECORD_HEADER *FindRecord(UINT32 Type, UINT32 Index) { return KoraVmFindRecord(&gData, Type, Index); }

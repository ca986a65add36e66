// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform data file, checked in full by the format's one reader before
// anything runs; a fault ends the run with a FAIL naming it.
#include "vm_core.h"

PlatformData gData;

BOOLEAN ParseData(const UINT8 *File, UINTN Size) {
  KORA_VM_DATA_FAULT Fault;
  if (KoraVmReadData(File, Size, &gData, &Fault)) return TRUE;
  DumpTextValue("FAIL", Fault.Text, Fault.Value);
  return FALSE;
}

const KORA_VM_RECORD_HEADER *FindRecord(UINT32 Type, UINT32 Index) { return KoraVmFindRecord(&gData, Type, Index); }

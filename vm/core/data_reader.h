// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The one reader of the platform data file (vm/vm_format.h, part a): the
// shared core reads its data with it (data.c), and the host checks with it
// that the file it writes is one the core takes, so that both sides read
// the file with the same code. It calls nothing and keeps no state: C for
// the core's builds, compiled as C++ by the host. The whole file is checked
// before anything uses it, so that a short or inconsistent file ends in a
// fault naming the record instead of a read past the file.
#pragma once
#include "core_base.h"
#include "../vm_format.h"

#ifdef __cplusplus
extern "C" {
#endif

// The file as read: pointers into the file's own bytes (null where the
// file has no such record).
typedef struct {
  const UINT8 *File;
  UINTN Size;
  const KORA_VM_DATA_HEADER *Header;
  const KORA_VM_CPU *Cpu;            // null: all defaults
  const KORA_VM_TOPOLOGY *Topology;  // null: no PCIe topology record
  const UINT8 *TopologyBytes;
  const KORA_VM_HOB_LIST *HobList;   // null: no HOB list entry
  const UINT8 *HobListBytes;
  const KORA_VM_PCD *Pcd;            // null: both tokens 0
  const KORA_VM_LINUX *Linux;        // null: power off after the dump
  const UINT8 *LinuxCommandLine;
  UINT32 ActionCount;
} KORA_VM_DATA;

// Why a file was refused: a text and the value it names (a record's index
// or offset, a field's value).
typedef struct {
  const CHAR8 *Text;
  UINT64 Value;
} KORA_VM_DATA_FAULT;

// Checks the whole file. TRUE: *Data describes it. FALSE: *Fault says why,
// and *Data holds no pointer into the file.
BOOLEAN KoraVmReadData(const UINT8 *File, UINTN Size, KORA_VM_DATA *Data, KORA_VM_DATA_FAULT *Fault);

// The records of a file KoraVmReadData took, in file order: the first with
// Previous null, null after the last.
const KORA_VM_RECORD_HEADER *KoraVmNextRecord(const KORA_VM_DATA *Data, const KORA_VM_RECORD_HEADER *Previous);
// The Index-th record (from 0) of one type; null past the last one.
const KORA_VM_RECORD_HEADER *KoraVmFindRecord(const KORA_VM_DATA *Data, UINT32 Type, UINT32 Index);

static inline const UINT8 *KoraVmRecordPayload(const KORA_VM_RECORD_HEADER *Record) {
  return (const UINT8 *)(Record + 1);
}

#ifdef __cplusplus
}
#endif

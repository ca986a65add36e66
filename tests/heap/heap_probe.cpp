// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Built into a copy of the driver module for the two-image tests: exports
// the heap buffer service's requests of that copy, so that a test can ask
// either of two loaded images to allocate or locate.
#include "lib/heap/heap_service.h"

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

PROBE_EXPORT UINT32 KoraProbeHeapAllocate(UINT32 Handle, UINT32 Size, UINT8 Persist, UINT64 *Pointer) {
  HEAP_ALLOCATE_PARAMS Request = {Size, Handle, Persist, 0};
  UINT32 Result = HeapAllocateBuffer(&Request, NULL);
  *Pointer = Request.BufferPointer;
  return Result;
}

PROBE_EXPORT UINT32 KoraProbeHeapLocate(UINT32 Handle, UINT32 *Size, UINT64 *Pointer) {
  HEAP_LOCATE_PARAMS Request = {Handle, 0, 0};
  UINT32 Result = HeapLocateBuffer(&Request, NULL);
  *Size = Request.BufferSize;
  *Pointer = Request.BufferPointer;
  return Result;
}

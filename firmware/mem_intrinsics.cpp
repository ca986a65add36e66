// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The compiler may turn structure copies and clears into calls to memcpy
// and memset; the image has no C library, so these come from the
// firmware's own copy and fill routines.
#include "lib/heap/heap_memory.h"

extern "C" void *memcpy(void *Destination, const void *Source, UINTN Length) {
  return HeapCopyMem(Destination, Source, Length);
}

extern "C" void *memmove(void *Destination, const void *Source, UINTN Length) {
  return HeapCopyMem(Destination, Source, Length);
}

extern "C" void *memset(void *Buffer, int Value, UINTN Length) {
  return HeapSetMem(Buffer, Length, (UINT8)Value);
}

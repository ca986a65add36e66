// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "lib/heap/heap_memory.h"

#include "lib/services/services.h"

VOID *HeapCopyMem(VOID *Destination, const VOID *Source, UINTN Length) {
  UINT8 *Dst = static_cast<UINT8 *>(Destination);
  const UINT8 *Src = static_cast<const UINT8 *>(Source);
  if (Length == 0 || Dst == Src) {
    return Destination;
  }
  // Length is at least 1 here, so Length - 1 cannot wrap.
  if (Src < Dst && Dst <= Src + (Length - 1)) {
    // The destination starts inside the source: copy from the last byte down.
    for (UINTN Index = Length; Index > 0; Index--) {
      Dst[Index - 1] = Src[Index - 1];
    }
    return Destination;
  }
  UINTN Index = 0;
  // Index never passes Length, so the subtraction cannot wrap; 19 bytes go as two words and three
  // single bytes. Each word is read whole before it is stored, which keeps a destination
  // overlapping just below the source correct.
  for (; Length - Index >= 8; Index += 8) {
    UINT64 Word;
    __builtin_memcpy(&Word, Src + Index, 8);
    __builtin_memcpy(Dst + Index, &Word, 8);
  }
  for (; Index < Length; Index++) {
    Dst[Index] = Src[Index];
  }
  return Destination;
}

VOID *HeapSetMem(VOID *Buffer, UINTN Length, UINT8 Value) {
  // Volatile keeps the compiler from replacing the loop with memset, which would call back into
  // this function without end.
  volatile UINT8 *Bytes = static_cast<volatile UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Length; Index++) {
    Bytes[Index] = Value;
  }
  return Buffer;
}

VOID *HeapZeroMem(VOID *Buffer, UINTN Length) {
  UINT8 *Bytes = static_cast<UINT8 *>(Buffer);
  UINTN Index = 0;
  const UINT64 Zero = 0;
  for (; Length - Index >= 8; Index += 8) {
    // Any alignment: callers clear buffers that others placed.
    __builtin_memcpy(Bytes + Index, &Zero, 8);
  }
  for (; Index < Length; Index++) {
    reinterpret_cast<volatile UINT8 *>(Bytes)[Index] = 0;
  }
  return Buffer;
}

static VOID *AllocatePoolOfType(EFI_MEMORY_TYPE Type, UINTN Size) {
  VOID *Buffer = NULL;
  if (EFI_ERROR(gBS->AllocatePool(Type, Size, &Buffer))) {
    return NULL;
  }
  return Buffer;
}

VOID *HeapAllocateBootServicesPool(UINTN Size) { return AllocatePoolOfType(EfiBootServicesData, Size); }

VOID *HeapAllocateRuntimeServicesPool(UINTN Size) {
  return AllocatePoolOfType(EfiRuntimeServicesData, Size);
}

VOID *HeapAllocateZeroRuntimeServicesPool(UINTN Size) {
  VOID *Buffer = HeapAllocateRuntimeServicesPool(Size);
  if (Buffer != NULL) {
    HeapZeroMem(Buffer, Size);
  }
  return Buffer;
}

// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Memory helpers and the run's sequence counter. The compiler may also
// emit calls to memcpy and memset; the application has no C library.
#include "vm/app/app.h"

namespace vmapp {

EFI_HANDLE gImage;
EFI_SYSTEM_TABLE *gST;
EFI_BOOT_SERVICES *gBS;

namespace {
UINT64 mSeq;
}

VOID CopyBytes(VOID *Destination, const VOID *Source, UINTN Length) {
  UINT8 *D = static_cast<UINT8 *>(Destination);
  const UINT8 *S = static_cast<const UINT8 *>(Source);
  if (D < S) {
    for (UINTN I = 0; I < Length; I++) D[I] = S[I];
  } else {
    for (UINTN I = Length; I > 0; I--) D[I - 1] = S[I - 1];
  }
}

VOID ZeroBytes(VOID *Buffer, UINTN Length) {
  volatile UINT8 *B = static_cast<volatile UINT8 *>(Buffer);
  for (UINTN I = 0; I < Length; I++) B[I] = 0;
}

BOOLEAN SameBytes(const VOID *A, const VOID *B, UINTN Length) {
  const UINT8 *X = static_cast<const UINT8 *>(A);
  const UINT8 *Y = static_cast<const UINT8 *>(B);
  for (UINTN I = 0; I < Length; I++) {
    if (X[I] != Y[I]) return FALSE;
  }
  return TRUE;
}

UINTN AsciiLength(const CHAR8 *Text, UINTN Max) {
  UINTN N = 0;
  while (N < Max && Text[N] != 0) N++;
  return N;
}

VOID *AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(Type, Size, &Buffer))) return nullptr;
  return Buffer;
}

UINT64 NextSeq(VOID) { return ++mSeq; }
UINT64 CurrentSeq(VOID) { return mSeq; }

}  // namespace vmapp

extern "C" void *memcpy(void *Destination, const void *Source, UINTN Length) {
  vmapp::CopyBytes(Destination, Source, Length);
  return Destination;
}

extern "C" void *memmove(void *Destination, const void *Source, UINTN Length) {
  vmapp::CopyBytes(Destination, Source, Length);
  return Destination;
}

extern "C" void *memset(void *Buffer, int Value, UINTN Length) {
  volatile UINT8 *B = static_cast<volatile UINT8 *>(Buffer);
  for (UINTN I = 0; I < Length; I++) B[I] = (UINT8)Value;
  return Buffer;
}

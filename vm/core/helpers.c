// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// Memory helpers and the run's sequence counter.
#include "vm_core.h"

static UINT64 mSeq;

VOID CopyBytes(VOID *Destination, const VOID *Source, UINTN Length) {
  UINT8 *D = (UINT8 *)Destination;
  const UINT8 *S = (const UINT8 *)Source;
  if (D < S) {
    for (UINTN I = 0; I < Length; I++) D[I] = S[I];
  } else {
    for (UINTN I = Length; I > 0; I--) D[I - 1] = S[I - 1];
  }
}

VOID ZeroBytes(VOID *Buffer, UINTN Length) {
  volatile UINT8 *B = (volatile UINT8 *)Buffer;
  for (UINTN I = 0; I < Length; I++) B[I] = 0;
}

BOOLEAN SameBytes(const VOID *A, const VOID *B, UINTN Length) {
  const UINT8 *X = (const UINT8 *)A;
  const UINT8 *Y = (const UINT8 *)B;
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

UINT64 NextSeq(VOID) { return ++mSeq; }
UINT64 CurrentSeq(VOID) { return mSeq; }

// Copyright (c) 2026, the kora developers.
// SPDX-License-Identifier: BSD-2-Clause-Patent
// The dump channel: QEMU's debug console on I/O port 0x402. Records are
// text lines "KORAVM TAG HEX\n" so that the log stays readable and the
// firmware's own output around them does no harm. Port writes need no
// firmware service, so the breakpoint handler dumps through here too.
#include "vm/app/app.h"

namespace vmapp {
namespace {

constexpr UINT16 kDebugConsolePort = 0x402;
constexpr UINTN kChunk = 256;

VOID WriteConsole(const CHAR8 *Bytes, UINTN Length) {
  if (Length == 0) return;
  const CHAR8 *From = Bytes;
  UINTN Count = Length;
  __asm__ __volatile__("cld; rep outsb" : "+S"(From), "+c"(Count) : "d"(kDebugConsolePort) : "memory");
}

}  // namespace

VOID DumpStart(const CHAR8 Tag[4]) {
  WriteConsole(KORA_VM_DUMP_PREFIX, sizeof(KORA_VM_DUMP_PREFIX) - 1);
  WriteConsole(Tag, 4);
  WriteConsole(" ", 1);
}

VOID DumpBytes(const VOID *Bytes, UINTN Length) {
  static const CHAR8 kDigits[] = "0123456789abcdef";
  const UINT8 *B = static_cast<const UINT8 *>(Bytes);
  CHAR8 Line[2 * kChunk];
  while (Length > 0) {
    const UINTN N = Length < kChunk ? Length : kChunk;
    for (UINTN I = 0; I < N; I++) {
      Line[2 * I] = kDigits[B[I] >> 4];
      Line[2 * I + 1] = kDigits[B[I] & 0xF];
    }
    WriteConsole(Line, 2 * N);
    B += N;
    Length -= N;
  }
}

VOID DumpFinish(VOID) { WriteConsole("\n", 1); }

VOID DumpRecord(const CHAR8 Tag[4], const VOID *Bytes, UINTN Length) {
  DumpStart(Tag);
  DumpBytes(Bytes, Length);
  DumpFinish();
}

VOID DumpText(const CHAR8 Tag[4], const CHAR8 *Text) {
  DumpRecord(Tag, Text, AsciiLength(Text, 1024));
}

VOID DumpTextValue(const CHAR8 Tag[4], const CHAR8 *Text, UINT64 Value) {
  static const CHAR8 kDigits[] = "0123456789ABCDEF";
  CHAR8 Number[20] = {' ', '0', 'x'};
  UINTN N = 3;
  BOOLEAN Started = FALSE;
  for (INTN Shift = 60; Shift >= 0; Shift -= 4) {
    const UINT8 Digit = (UINT8)((Value >> Shift) & 0xF);
    if (Digit != 0 || Started || Shift == 0) {
      Number[N++] = kDigits[Digit];
      Started = TRUE;
    }
  }
  DumpStart(Tag);
  DumpBytes(Text, AsciiLength(Text, 1024));
  DumpBytes(Number, N);
  DumpFinish();
}

}  // namespace vmapp
